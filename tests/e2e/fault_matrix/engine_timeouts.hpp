// The two engines' own timeout settings, shortened for tests that make servers go
// silent. The matrix links the exports statically, so these reach the very engines
// the exports drive.
#pragma once

#include "socket_backend/sockftp.hpp"
#include "system_engine/wininet.hpp"
#include "vt_ftplib/library/session.hpp"

#include <chrono>
#include <cstdint>

namespace vt::test {

// Connect, send and receive timeouts of every system session opened from now on.
inline bool set_system_engine_timeouts(std::chrono::milliseconds t) {
    namespace wi = vt::platform::wininet;
    wi::DWORD ms = static_cast<wi::DWORD>(t.count());
    bool ok = true;
    for (wi::DWORD option :
         {wi::INTERNET_OPTION_CONNECT_TIMEOUT, wi::INTERNET_OPTION_SEND_TIMEOUT,
          wi::INTERNET_OPTION_RECEIVE_TIMEOUT, wi::INTERNET_OPTION_DATA_SEND_TIMEOUT,
          wi::INTERNET_OPTION_DATA_RECEIVE_TIMEOUT}) {
        ok = wi::InternetSetOptionA(0, option, &ms, sizeof ms) && ok;
    }
    return ok;
}

// The open socket session's no-progress timeout; false when no socket session is open.
// Its login always runs with the client's default of 15 s.
inline bool set_socket_session_timeout(std::int32_t seconds) {
    try {
        auto* socket = dynamic_cast<vt::socket_backend::sockftp_backend*>(
            vt::session::session::instance().selected());
        if (!socket) {
            return false;
        }
        socket->SessionClient().Timeout = seconds;
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace vt::test
