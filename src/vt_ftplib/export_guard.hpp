// The one guard every export runs inside: it clears the thread's last error message,
// runs the export's body, and turns any error raised on the way into the export's
// failure result, keeping the message for GetLastFTPError. Nothing escapes it.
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

template <class Result, class Body>
Result guarded(Result failure, Body&& body) noexcept {
    try {
        clear_last_error_message();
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
