// The transfer progress display of get and put: one line on a terminal's standard
// error, redrawn in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::tool {

// "999 B", "1.5 KiB", "12.0 MiB", "1.00 GiB": binary units, three significant digits.
std::string format_bytes(std::int64_t bytes);

// "0:07", "12:34", "1:02:03".
std::string format_duration(std::int64_t seconds);

// One progress line, at most width characters: the label, a bar of fixed width and the
// percent when total is known (above 0), the bytes, the rate and, with a known total,
// the time left. The figures keep their width as they change, so the line does not
// jump. elapsed is the time since the transfer started at byte start; rate and time
// left show once a second of data backs them.
std::string format_progress(std::string_view label, std::int64_t done, std::int64_t total,
                            std::chrono::milliseconds elapsed, std::size_t width,
                            std::int64_t start = 0);

// Draws format_progress on standard error when it is a terminal and the display is
// not silenced; does nothing otherwise. Redraws at most ten times a second.
class progress_meter {
public:
    progress_meter(std::string label, bool enabled);
    ~progress_meter();
    progress_meter(const progress_meter&) = delete;
    progress_meter& operator=(const progress_meter&) = delete;

    void update(std::int64_t done, std::int64_t total);
    // Draws the last state and ends the line.
    void finish();

private:
    void draw();

    std::string FLabel;
    bool FEnabled;
    bool FDrawn = false;
    bool FStarted = false;
    std::int64_t FFirst = 0;
    std::int64_t FDone = 0;
    std::int64_t FTotal = 0;
    std::chrono::steady_clock::time_point FStart;
    std::chrono::steady_clock::time_point FLastDraw;
};

} // namespace vt::tool
