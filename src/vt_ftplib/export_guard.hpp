// The one guard every export runs inside: it clears the thread's last error message,
// refuses calls made from inside a transfer (the host's progress callback), runs the
// export's body, and turns any error raised on the way into the export's failure
// result, keeping the message for GetLastFTPError. Nothing escapes it.
#pragma once

#include "vt_ftplib/backend.hpp"

#include <exception>
#include <string>
#include <utility>

namespace vt::session {

// The calling thread's last error message; empty when the last export raised none.
const std::string& last_error_message();
void set_last_error_message(std::string message);
void clear_last_error_message();

// True while a transfer export runs on this thread. The only host code that runs then
// is its progress callback, and a call into the library from there could release or
// reuse the very session the transfer is running on.
bool transfer_running() noexcept;

// Marks a transfer as running for its lifetime.
class transfer_scope {
public:
    transfer_scope() noexcept;
    ~transfer_scope();
    transfer_scope(const transfer_scope&) = delete;
    transfer_scope& operator=(const transfer_scope&) = delete;
};

template <class Result, class Body> Result guarded(Result failure, Body&& body) noexcept {
    try {
        clear_last_error_message();
        if (transfer_running())
            throw library_error("The FTP library cannot be called from a progress callback.");
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        try {
            set_last_error_message(e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            set_last_error_message("Unexpected error inside the FTP library");
        } catch (...) {
        }
    }
    return failure;
}

} // namespace vt::session
