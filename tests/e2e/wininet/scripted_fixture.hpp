// The scripted server's side of the engine tests: a script that has logged in and a
// connection's options for it.
#pragma once

#include "engine_fixture.hpp"
#include "support/scripted_server.hpp"

namespace vt::test {

// Short enough to keep the tests quick, long enough for a loaded machine to answer in time.
inline constexpr DWORD short_timeout_ms = 1000;

// A script that has logged in "u"/"p" and answered the feature query.
inline ftp_script logged_in() {
    ftp_script s;
    s.greet("220 Scripted");
    s.on("USER u").reply("331 Password please");
    s.on("PASS p").reply("230 Welcome");
    s.on("FEAT").reply("500 Unknown");
    return s;
}

inline engine_connection::options scripted_login(bool passive = true) {
    return {
        .passive = passive, .user = "u", .password = "p", .receive_timeout_ms = short_timeout_ms};
}

} // namespace vt::test
