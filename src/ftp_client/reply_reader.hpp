// The control connection's reply reader: received bytes go in, whole lines come out.
// It owns no socket and knows nothing of commands; the client asks it for one line at
// a time, so that a handler run for one line may change how the next is treated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vt::ftp {

class reply_reader {
public:
    // The longest line, line end included, that the reader can hold.
    static constexpr std::size_t capacity = 4096;

    enum class outcome : std::uint8_t {
        line,      // a line was split off
        need_more, // no line end among the pending bytes yet
        too_long,  // the buffer is full and holds no line end: the line cannot fit
    };

    // Room after the pending bytes for the next receive; empty when the buffer is full.
    std::span<char> free_space() noexcept;
    // Counts n bytes written into free_space() as pending (n is capped at its size).
    void commit(std::size_t n) noexcept;
    // Copies as much of bytes as fits after the pending bytes; returns how much did.
    std::size_t append(std::string_view bytes) noexcept;

    // Splits off the first pending line. With accept_lf a lone LF ends a line, otherwise
    // only CR LF does. The line is given without its line end and without any CR or LF
    // left at its end; NUL and other bytes inside it are kept as they are.
    outcome next_line(bool accept_lf, std::string& line);

    std::size_t pending() const noexcept { return fill_; }
    std::string_view pending_bytes() const noexcept { return {bytes_.data(), fill_}; }
    void clear() noexcept { fill_ = 0; }

private:
    std::array<char, capacity> bytes_{};
    std::size_t fill_ = 0;
};

// A reply line is the last of its reply when it starts with a digit and the character
// right after its leading digits is not '-'. "230-Welcome", text lines and empty lines
// are not; "230 OK", "230" and "230OK" are.
bool is_final_reply_line(std::string_view line) noexcept;

} // namespace vt::ftp
