// The protocol trace: one whole line per event, "> " for a command sent (a password shown
// as "PASS ****"), "< " for a reply line received, "* " for a note of the library's own.
// Both FTP engines report here; where the line goes is decided per thread (a session
// that has its own destination sets it for the calls it makes) and otherwise by the
// environment variable VT_FTPLIB_TRACE ("" off, "-" standard error, else a file path),
// read once per process.
#pragma once

#include "platform/unique_fd.hpp"

#include <string_view>

namespace vt::platform {

// A destination for trace lines. Each line goes out in one write() to a descriptor
// opened for appending, so lines of sessions that share a file never mix.
class trace_sink {
public:
    // Opens what `value` names: "" nothing, "-" standard error, else a file (created,
    // appended to). False, and nothing open, when the file cannot be opened.
    bool open(std::string_view value);
    bool active() const noexcept { return to_stderr_ || static_cast<bool>(fd_); }
    // Writes prefix, text and a line feed as one line; failures are ignored.
    void write_line(std::string_view prefix, std::string_view text) const noexcept;

private:
    detail::unique_fd fd_;
    bool to_stderr_ = false;
};

namespace trace {

// A command line as it is sent (without CR LF).
void sent(std::string_view command_line) noexcept;
// A reply line as it was received (without CR LF).
void received(std::string_view reply_line) noexcept;
// A note of our own: connecting, connected, data connection opened or closed.
void note(std::string_view text) noexcept;
// True when a line written now would go anywhere (saves building notes for nothing).
bool enabled() noexcept;

// Makes `sink` the calling thread's destination while the scope lives; an inactive or
// null sink falls back to VT_FTPLIB_TRACE. Scopes nest.
class thread_scope {
public:
    explicit thread_scope(const trace_sink* sink) noexcept;
    ~thread_scope();
    thread_scope(const thread_scope&) = delete;
    thread_scope& operator=(const thread_scope&) = delete;

private:
    const trace_sink* previous_;
};

} // namespace trace
} // namespace vt::platform
