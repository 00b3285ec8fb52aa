// Where trace lines go, and how each is written whole.
#include "platform/protocol_trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vt::platform {

namespace {

// Borrowed, not owned: the sink a thread_scope installs must outlive that scope, since each line
// written on this thread reads through this pointer.
thread_local const trace_sink* thread_sink = nullptr;

// The static is built on the first call, so a later change of the variable has no effect. The
// result of open() is not checked: a file that cannot be opened leaves the sink inactive.
const trace_sink& process_sink() {
    static const trace_sink sink = [] {
        trace_sink s;
        if (const char* value = std::getenv("VT_FTPLIB_TRACE"); value != nullptr) {
            s.open(value);
        }
        return s;
    }();
    return sink;
}

// An inactive thread sink does not silence the thread; it falls through to the process sink. Null
// means the line has nowhere to go.
const trace_sink* current_sink() noexcept {
    if (thread_sink != nullptr && thread_sink->active()) {
        return thread_sink;
    }
    const trace_sink& p = process_sink();
    return p.active() ? &p : nullptr;
}

// Only text is folded to upper case, so prefix must already be upper case: "pass x" matches "PASS
// ", but a prefix of "pass " would match nothing.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

void emit(std::string_view prefix, std::string_view text) noexcept {
    if (const trace_sink* sink = current_sink(); sink != nullptr) {
        sink->write_line(prefix, text);
    }
}

} // namespace

bool trace_sink::open(std::string_view value) {
    // The old destination goes first, so a failed open leaves the sink inactive rather than still
    // writing to the previous file.
    fd_.reset();
    to_stderr_ = false;
    if (value.empty()) {
        return true;
    }
    if (value == "-") {
        to_stderr_ = true;
        return true;
    }
    const std::string path(value);
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    return static_cast<bool>(fd_);
}

void trace_sink::write_line(std::string_view prefix, std::string_view text) const noexcept {
    const int fd = to_stderr_ ? STDERR_FILENO : fd_.get();
    if (fd < 0) {
        return;
    }
    try {
        std::string line;
        line.reserve(prefix.size() + text.size() + 1);
        line.append(prefix).append(text).push_back('\n');
        // One write per line: with O_APPEND the kernel places it whole at the end, so
        // lines of other sessions (and other processes) land before or after, not inside.
        const char* p = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            // A short write goes on with the rest: 10 of 30 bytes taken leaves 20 for the next
            // round.
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    } catch (...) {
        // No memory for the line: the trace loses it, the session goes on.
    }
}

namespace trace {

void sent(std::string_view command_line) noexcept {
    // The password never reaches a trace.
    if (starts_with_nocase(command_line, "PASS ") ||
        (command_line.size() == 4 && starts_with_nocase(command_line, "PASS"))) {
        emit("> ", "PASS ****");
        return;
    }
    emit("> ", command_line);
}

void received(std::string_view reply_line) noexcept {
    emit("< ", reply_line);
}

void note(std::string_view text) noexcept {
    emit("* ", text);
}

bool enabled() noexcept {
    return current_sink() != nullptr;
}

// A null sink hides an enclosing scope's sink too. Scopes must end in reverse order on the thread
// that made them, or the wrong pointer is restored.
thread_scope::thread_scope(const trace_sink* sink) noexcept : previous_(thread_sink) {
    thread_sink = sink;
}

thread_scope::~thread_scope() {
    thread_sink = previous_;
}

} // namespace trace
} // namespace vt::platform
