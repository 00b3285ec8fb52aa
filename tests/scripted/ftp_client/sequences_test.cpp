// The sequence engine against the scripted server: dropped steps, the reply kept over
// QUIT, a failing step, refusals before and inside a sequence, one OnRequestDone per
// request reporting the kind current when it is handled, and escaped exceptions.
#include "scripted/ftp_client/scripted_client.hpp"

#include <stdexcept>

namespace vt::test {
namespace {

using Sequences = ScriptedClient;

TEST_F(Sequences, PassIsDroppedAfter230) {
    ftp_script s;
    s.greet("220 Ready");
    s.on("USER test").reply("230 No password needed");
    serve(std::move(s));

    run([&] { client().BeginLogin(); });

    EXPECT_EQ(log_.last_kind, TFtpRequest::rqLogin);
    EXPECT_EQ(log_.last_error, 0);
    EXPECT_EQ(server_->commands(), strings{"USER test"});
}

TEST_F(Sequences, RefusedCallDuringUserLeavesTheStepRulesAlone) {
    ftp_script s;
    s.greet("220 Ready");
    s.on("USER test").reply("230 No password needed");
    s.on_any().hang();
    serve(std::move(s));
    // A call refused while USER waits must not make the engine forget that USER ran.
    client().OnCommand = [&](ftp::TCustomFtpCli& c, std::string& cmd) {
        if (cmd == "USER test") {
            c.SendCwd();
        }
    };
    client().HostDirName = "dir";

    run([&] { client().BeginLogin(); });

    EXPECT_EQ(log_.only({"error", "done"}),
              (strings{"error FTP component not ready", done_entry(TFtpRequest::rqLogin, 0)}));
    EXPECT_EQ(server_->commands(), strings{"USER test"});
}

TEST_F(Sequences, WholeSessionWithoutDirectoryKeepsTheReplyBeforeQuit) {
    ftp_script s = login_script();
    s.on("MKD new").reply("257 \"/new\" created");
    s.on("QUIT").reply("221 Bye");
    serve(std::move(s));
    client().HostFileName = "new";

    run([&] { client().BeginSessionMkd(); });
    log_.drain();

    EXPECT_EQ(log_.last_kind, TFtpRequest::rqSessionMkd);
    EXPECT_EQ(log_.last_error, 0);
    // No CWD without a directory name; the MKD reply survives QUIT.
    EXPECT_EQ(server_->commands(), (strings{"USER test", "PASS secret", "MKD new", "QUIT"}));
    EXPECT_EQ(client().reply_line(), "257 \"/new\" created");
    EXPECT_EQ(client().reply_code(), 257);
    EXPECT_EQ(client().reply_path(), "/new");
    EXPECT_FALSE(client().control_up());
    EXPECT_EQ(log_.done_count, 1);
}

TEST_F(Sequences, FailingStepEndsTheRequestWithoutQuit) {
    ftp_script s = login_script();
    s.on("CWD missing").reply("550 No such directory");
    serve(std::move(s));
    client().HostDirName = "missing";
    client().HostFileName = "f";

    run([&] { client().BeginSessionDelete(); });

    EXPECT_EQ(log_.last_kind, TFtpRequest::rqSessionDelete);
    EXPECT_EQ(log_.last_error, 550);
    EXPECT_EQ(client().ErrorMessage(), "550 No such directory");
    EXPECT_EQ(server_->commands(), (strings{"USER test", "PASS secret", "CWD missing"}));
    // Still connected and logged in: a second whole session is refused.
    EXPECT_TRUE(client().control_up());
    log_.clear();
    log_.call([&] { client().BeginSessionDelete(); });
    log_.drain();
    EXPECT_EQ(log_.entries, strings{"error FTP component already connected"});
}

TEST_F(Sequences, RefusedQuitStillClosesAndKeepsTheReplyBefore) {
    ftp_script s = login_script();
    s.on("SYST").reply("215 UNIX Type: L8");
    s.on("QUIT").reply("500 Not now");
    serve(std::move(s));

    run([&] { client().BeginSessionSyst(); });

    EXPECT_EQ(log_.last_error, 500);
    EXPECT_EQ(client().reply_line(), "215 UNIX Type: L8");
    EXPECT_FALSE(client().control_up());
}

TEST_F(Sequences, SequenceWhileBusyIsRefused) {
    ftp_script s = login_script();
    s.on("PWD").hang();
    serve(std::move(s));
    log_in();
    log_.call([&] { client().SendPwd(); });

    client().OnError = nullptr;
    try {
        client().BeginRename();
        ADD_FAILURE() << "no FtpException";
    } catch (const ftp::FtpException& e) {
        EXPECT_STREQ(e.what(), "FTP component not ready");
    }
    EXPECT_EQ(client().client_state(), TFtpClientState::stAwaitingReply);
}

// A step that refuses to start after the first one, in the middle of a sequence, ends
// the sequence with a failure code, whether OnError is assigned or not.
TEST_F(Sequences, StepRefusedInsideTheSequenceEndsIt) {
    for (bool with_on_error : {true, false}) {
        SCOPED_TRACE(with_on_error ? "OnError assigned" : "OnError unassigned");
        ftp::TCustomFtpCli c;
        event_log log(c);
        if (!with_on_error) {
            c.OnError = nullptr;
        }
        ftp_script s;
        s.greet("220 Ready");
        s.on("USER test").reply("331 Password required");
        s.on_any().hang();
        scripted_server server(std::move(s));
        c.HostName = server.address();
        c.Port = std::to_string(server.port());
        c.UserName = "test"; // and no password

        log.call([&] { c.BeginSessionMkd(); });
        ASSERT_TRUE(log.wait_done()) << server.report();

        EXPECT_EQ(log.last_kind, TFtpRequest::rqSessionMkd);
        EXPECT_EQ(log.last_error, 500);
        EXPECT_EQ(c.reply_line(), "500 Password empty");
        EXPECT_EQ(c.ErrorMessage(), "500 Password empty");
        EXPECT_EQ(c.client_state(), TFtpClientState::stIdle);
        EXPECT_EQ(log.only("error"), with_on_error ? strings{"error Password empty"} : strings{});
        // The connection stays up and usable; only USER went out.
        EXPECT_TRUE(c.control_up());
        EXPECT_EQ(server.commands(), strings{"USER test"});
    }
}

// A sequence whose first step refuses is the caller's error: nothing starts, nothing is
// posted, and the client is ready for the next request.
TEST_F(Sequences, FirstStepRefusedLeavesNothingBehind) {
    log_.call([&] { client().BeginRename(); }); // not connected
    log_.drain();
    EXPECT_EQ(log_.entries, strings{"error FTP component not connected"});

    client().OnError = nullptr;
    client().HostName.clear();
    EXPECT_THROW(client().BeginLogin(), std::exception); // the lookup refuses an empty name
    EXPECT_EQ(client().client_state(), TFtpClientState::stIdle);

    // A later request is a whole request of its own kind.
    serve(login_script());
    run([&] { client().BeginLogin(); });
    EXPECT_EQ(log_.last_kind, TFtpRequest::rqLogin);
    EXPECT_EQ(log_.last_error, 0);
    EXPECT_EQ(log_.done_count, 1);
}

TEST_F(Sequences, RequestDoneReportsTheKindWhenHandled) {
    ftp_script s = login_script();
    s.on("PWD").reply("257 \"/\"");
    s.on("SYST").reply("215 UNIX");
    serve(std::move(s));
    log_in();
    // SYST starts the moment PWD has ended, before PWD's message is handled.
    client().OnStateChange = [&](ftp::TCustomFtpCli& c) {
        if (c.client_state() == TFtpClientState::stIdle && c.request_kind() == TFtpRequest::rqPwd) {
            c.SendSyst();
        }
    };
    log_.call([&] { client().SendPwd(); });
    ASSERT_TRUE(log_.run_until([&] { return log_.only("done").size() >= 2; }));
    log_.drain();

    EXPECT_EQ(log_.only("done"),
              (strings{done_entry(TFtpRequest::rqSyst, 0), done_entry(TFtpRequest::rqSyst, 0)}));
    EXPECT_EQ(server_->commands(), (strings{"USER test", "PASS secret", "PWD", "SYST"}));
}

TEST_F(Sequences, RestWithNothingToResumeEndsFromTheQueue) {
    ftp_script s = login_script();
    s.on_any().hang();
    serve(std::move(s));
    log_in();
    client().LocalFileName("/nonexistent/local/file");

    const int before = log_.done_count;
    log_.call([&] { client().SendRest(); });
    // Ended inside the call, reported only from the queue.
    EXPECT_EQ(log_.done_count, before);
    ASSERT_TRUE(log_.wait_done());
    EXPECT_EQ(log_.done_inside_call, 0);
    EXPECT_EQ(log_.last_error, 0);
    EXPECT_EQ(server_->commands(), (strings{"USER test", "PASS secret"}));
}

TEST_F(Sequences, ExceptionEscapingRequestDoneGoesToOnBgException) {
    for (bool can_close : {true, false}) {
        SCOPED_TRACE(can_close ? "CanClose left true" : "CanClose cleared");
        ftp::TCustomFtpCli c;
        event_log log(c);
        scripted_server server(login_script());
        c.HostName = server.address();
        c.Port = std::to_string(server.port());
        c.UserName = "test";
        c.PassWord = "secret";
        std::string caught;
        bool done = false;
        c.OnRequestDone = [&](ftp::TCustomFtpCli&, TFtpRequest, std::uint16_t) {
            done = true;
            throw std::runtime_error("handler failed");
        };
        c.OnBgException = [&](ftp::TCustomFtpCli&, const std::exception& e, bool& CanClose) {
            caught = e.what();
            CanClose = can_close;
        };
        c.BeginLogin();
        ASSERT_TRUE(log.run_until([&] { return done; }));
        EXPECT_EQ(caught, "handler failed");
        // Left true, the client aborts: the connection is gone.
        EXPECT_EQ(c.control_up(), !can_close);
    }
}

} // namespace
} // namespace vt::test
