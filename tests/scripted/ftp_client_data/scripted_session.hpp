// A TFtpClient logged in to a scripted server: the script's login part, the data-port
// step for either mode, and the client aimed at the server.
#pragma once

#include "ftp_client/ftp_client.hpp"
#include "scripted/ftp_client_data/client_setup.hpp"
#include "support/files.hpp"
#include "support/scripted_server.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vt::test {

// Greeting, USER and PASS.
inline ftp_script login_script() {
    ftp_script s;
    s.greet("220 Scripted server ready");
    s.on("USER test").reply("331 Password required");
    s.on("PASS secret").reply("230 Logged in");
    return s;
}

// The data-port step of one transfer: PASV answered by a listener of the server's, or
// PORT answered 200 (data actions then connect to the client).
inline script_step& data_port(ftp_script& s, data_mode mode) {
    if (mode == data_mode::passive)
        return s.on("PASV").pasv();
    return s.on_prefix("PORT ").reply("200 PORT command successful");
}

// A client with a short timeout, logged in to a server playing script.
class scripted_session {
public:
    scripted_session(ftp_script script, data_mode mode) : server(std::move(script)) {
        aim(client, server.address(), server.port());
        use_mode(client, mode);
        client.Timeout = 5;
    }
    // Logs in; false (with the reason in the test's output) when that fails.
    ::testing::AssertionResult login() {
        if (client.LoginSync())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << client.ErrorMessage() << "\n" << server.report();
    }
    std::string why() const {
        return client.ErrorMessage() + " | " + client.reply_line() + "\n" + record.transcript() +
               server.report();
    }

    scripted_server server;
    ftp::TFtpClient client;
    client_record record{client};
    temp_dir local{"vt_data_scripted"};
};

} // namespace vt::test
