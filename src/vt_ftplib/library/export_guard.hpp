// The one guard every export runs inside: it clears the thread's last error message,
// enters the session (which refuses calls from inside a transfer and from a thread that
// may not use the session now), runs the export's body on the session, and turns any
// error raised on the way into the export's failure result, keeping the message for
// GetLastFTPError. Nothing escapes it.
#pragma once

#include "vt_ftplib/library/session.hpp"

#include <exception>
#include <utility>

namespace vt::session {

template <class Result, class Body> Result guarded(Result failure, Body&& body) noexcept {
    try {
        session::clear_last_error_message();
        session& s = session::instance();
        const session::call entered = s.enter();
        return std::forward<Body>(body)(s);
    } catch (const std::exception& e) {
        try {
            session::set_last_error_message(e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            session::set_last_error_message("Unexpected error inside the FTP library");
        } catch (...) {
        }
    }
    return failure;
}

} // namespace vt::session
