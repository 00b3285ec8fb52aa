// The fixture of the scripted-server tests: a client with its event log, a scripted
// server on 127.0.0.1, and a check at the end that the client left no socket open.
#pragma once

#include "ftp_client/custom_ftp_cli.hpp"
#include "platform/message_queue.hpp"
#include "scripted/ftp_client/event_log.hpp"
#include "support/scripted_server.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vt::test {

using ftp::TFtpClientState;
using ftp::TFtpRequest;
using strings = std::vector<std::string>;

class ScriptedClient : public ::testing::Test {
protected:
    ScriptedClient() : client_(std::make_unique<ftp::TCustomFtpCli>()), log_(*client_) {
        client_->UserName = "test";
        client_->PassWord = "secret";
    }

    void TearDown() override {
        log_.drain();
        client_.reset();
        EXPECT_EQ(platform::message_loop::current().live_socket_count(), 0u);
    }

    // Starts the server with the script and points the client at it.
    void serve(ftp_script script) {
        server_ = std::make_unique<scripted_server>(std::move(script));
        client_->HostName = server_->address();
        client_->Port = std::to_string(server_->port());
    }

    // The greeting, USER test and PASS secret, answered 331 and 230.
    static ftp_script login_script() {
        ftp_script s;
        s.greet("220 Scripted ready");
        s.on("USER test").reply("331 Password required");
        s.on("PASS secret").reply("230 Logged in");
        return s;
    }

    // Runs an operation and waits for its OnRequestDone.
    template <class Operation> void run(Operation&& operation) {
        log_.call(operation);
        ASSERT_TRUE(log_.wait_done()) << (server_ ? server_->report() : std::string());
    }

    // Opens and logs in with login_script() played by the server.
    void log_in() {
        run([&] { client_->BeginLogin(); });
        ASSERT_EQ(log_.last_error, 0) << client_->reply_line();
        log_.clear();
    }

    ftp::TCustomFtpCli& client() { return *client_; }

    std::unique_ptr<ftp::TCustomFtpCli> client_;
    event_log log_;
    std::unique_ptr<scripted_server> server_;
};

} // namespace vt::test
