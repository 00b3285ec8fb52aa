// AbortRequest in each state: idle and disconnected, idle and connected, while a name is
// looked up, while a command, an open or a QUIT is running, and inside a sequence.
#include "ftp_client/ftp_client.hpp"
#include "scripted/ftp_client/scripted_client.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace vt::test {
namespace {

using Abort = ScriptedClient;

// The whole log is compared, so this also proves what stays silent: without a connection or a
// running request, AbortRequest fires neither OnSessionClosed nor OnRequestDone. It still goes
// through stAborting before it returns to stIdle.
TEST_F(Abort, IdleAndDisconnectedOnlyPassesThroughAborting) {
    log_.call([&] { client().AbortRequest(); });
    log_.drain();
    EXPECT_EQ(log_.entries, (strings{"state stAborting", "state stIdle"}));
}

// With a connection up but nothing running, the abort drops the connection and reports that
// through OnSessionClosed with error 0. No "done" entry may appear, because there is no request to
// end.
TEST_F(Abort, IdleAndConnectedClosesWithoutARequestEnding) {
    ftp_script s = login_script();
    s.on_any().hang();
    serve(std::move(s));
    log_in();

    log_.call([&] { client().AbortRequest(); });
    log_.drain();

    EXPECT_EQ(log_.entries, (strings{"state stAborting", "closed 0", "state stIdle"}));
    EXPECT_FALSE(client().control_up());
    EXPECT_TRUE(server_->wait_client_closed());
}

TEST_F(Abort, LookupIsCancelled) {
    client().HostName = "abort-me.invalid";
    log_.call([&] { client().OpenControl(); });
    // The abort must hit the lookup itself, so the test stops here if the client has already moved
    // past stResolving.
    ASSERT_EQ(client().client_state(), TFtpClientState::stResolving);

    log_.call([&] { client().AbortRequest(); });
    ASSERT_TRUE(log_.wait_done());

    // The abort may not finish the request from inside AbortRequest. OnRequestDone has to come
    // later, from the loop, so a caller never sees its handler run before the call returns.
    EXPECT_EQ(log_.done_inside_call, 0);
    // An aborted lookup ends with the socket error 10004, unlike the aborted commands below, which
    // end with 426.
    EXPECT_EQ(log_.last_error, 10004);
    EXPECT_EQ(client().reply_line(), "500 Interrupted system call (Winsock error #10004)");
    EXPECT_EQ(client().client_state(), TFtpClientState::stIdle);
    // Handles whatever is still queued, so that a late lookup result firing a second OnRequestDone
    // would show in the count.
    log_.drain();
    EXPECT_EQ(log_.done_count, 1);
}

// A command, an open or a QUIT that never got its answer ends as aborted, not with the
// result of the command before it (PASS's 0, which would read as success).
TEST_F(Abort, RunningCommandEndsWith426) {
    using start_fn = std::function<void(ftp::TCustomFtpCli&, event_log&, scripted_server&)>;
    struct row {
        const char* name;
        TFtpRequest kind;
        std::function<ftp_script()> script;
        start_fn start; // leaves the command running
    };
    const auto log_in = [](ftp::TCustomFtpCli& c, event_log& log, scripted_server& server) {
        log.call([&] { c.BeginLogin(); });
        // wait_done counts from the moment it is called, so this relies on BeginLogin not firing
        // OnRequestDone before it returns.
        ASSERT_TRUE(log.wait_done()) << server.report();
        ASSERT_EQ(log.last_error, 0);
    };
    const std::vector<row> rows = {
        {"command awaiting its reply", TFtpRequest::rqPwd,
         [] {
             ftp_script s = login_script();
             s.on("PWD").hang();
             return s;
         },
         [&](ftp::TCustomFtpCli& c, event_log& log, scripted_server& server) {
             log_in(c, log, server);
             log.call([&] { c.SendPwd(); });
             // USER and PASS from the login are the first two commands, so the third is PWD.
             // Waiting for it ensures that the command is really out when the abort comes.
             ASSERT_TRUE(server.wait_commands(3));
         }},
        {"open awaiting the greeting", TFtpRequest::rqOpen, [] { return ftp_script{}; },
         [](ftp::TCustomFtpCli& c, event_log& log, scripted_server&) {
             log.call([&] { c.OpenControl(); });
             // The empty script sends no greeting. The connection being up while the open has not
             // ended is the state this row needs.
             ASSERT_TRUE(log.run_until([&] { return c.control_up(); }));
         }},
        // Shown but not sent: only an abort ends it.
        {"QUIT after the server closed", TFtpRequest::rqQuit,
         [] {
             ftp_script s = login_script();
             s.on("PWD").close();
             return s;
         },
         [&](ftp::TCustomFtpCli& c, event_log& log, scripted_server& server) {
             log_in(c, log, server);
             log.call([&] { c.SendPwd(); });
             ASSERT_TRUE(log.wait_done()) << server.report();
             ASSERT_FALSE(c.control_up());
             log.call([&] { c.SendQuit(); });
             // Although the connection is gone, QUIT leaves the client waiting as if it had been
             // sent. No reply can come to end it, so the abort has to.
             ASSERT_EQ(c.client_state(), TFtpClientState::stAwaitingReply);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ftp::TCustomFtpCli c;
        event_log log(c);
        scripted_server server(r.script());
        c.HostName = server.address();
        c.Port = std::to_string(server.port());
        c.UserName = "test";
        c.PassWord = "secret";
        r.start(c, log, server);
        // A failed ASSERT inside a lambda leaves only that lambda. This check stops the test
        // before it aborts a client that never reached the wanted state.
        if (HasFatalFailure())
            return;
        log.clear();
        // clear() empties only the entries and done_count keeps running, so a login already
        // counted must be taken into account. The count is read before the abort, so a done fired
        // inside the call ends the wait too and is then reported by done_inside_call instead of as
        // a timeout.
        const int before = log.done_count;

        log.call([&] { c.AbortRequest(); });
        ASSERT_TRUE(log.run_until([&] { return log.done_count > before; }));
        log.drain();

        EXPECT_EQ(log.done_inside_call, 0);
        // Compared after the drain as a full list, so it checks the kind, the code and that the
        // request ended exactly once.
        EXPECT_EQ(log.only("done"), strings{done_entry(r.kind, 426)});
        EXPECT_EQ(c.command_result(), 426);
        EXPECT_EQ(c.ErrorMessage(), "426 Operation aborted.");
        EXPECT_EQ(c.client_state(), TFtpClientState::stIdle);
        EXPECT_FALSE(c.control_up());
    }
}

// The same through a blocking call: a handler that aborts while DELE waits for its reply
// makes DeleteSync fail.
TEST(AbortBlocking, HandlerAbortFailsTheCall) {
    ftp_script s;
    s.greet("220 Ready");
    s.on("USER test").reply("331 Password required");
    s.on("PASS secret").reply("230 Logged in");
    s.on("DELE f").hang();
    scripted_server server(std::move(s));
    ftp::TFtpClient client;
    client.HostName = server.address();
    client.Port = std::to_string(server.port());
    client.UserName = "test";
    client.PassWord = "secret";
    ASSERT_TRUE(client.LoginSync()) << server.report();
    platform::message_loop& loop = platform::message_loop::current();
    const platform::window_handle window =
        loop.create_window([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
            // Runs when the loop delivers the posted message, which happens inside DeleteSync
            // while it waits for the reply.
            client.AbortRequest();
            return std::intptr_t{0};
        });
    client.HostFileName = "f";
    // Posting instead of aborting here lets the handler return first, so the abort arrives once
    // DELE is under way. The comparison keeps other commands from posting the message.
    client.OnCommand = [&](ftp::TCustomFtpCli&, std::string& cmd) {
        if (cmd == "DELE f")
            platform::PostMessage(window, platform::WM_USER + 7, 0, 0);
    };
    EXPECT_FALSE(client.DeleteSync());
    loop.destroy_window(window);
    EXPECT_EQ(client.command_result(), 426);
    EXPECT_EQ(client.ErrorMessage(), "426 Operation aborted.");
    // The handler holds a reference to the local window handle, so it is unbound before the last
    // messages are handled.
    client.OnCommand = nullptr;
    loop.process_messages();
}

TEST_F(Abort, SequenceEndsWith426) {
    ftp_script s;
    s.greet("220 Ready");
    s.on("USER test").reply("331 Password required");
    s.on("PASS secret").hang();
    serve(std::move(s));
    log_.call([&] { client().BeginSessionSyst(); });
    // Run until PASS has gone out; then the server has it, or will have it shortly.
    ASSERT_TRUE(log_.run_until([&] { return !log_.only("display > PASS").empty(); }));
    // OnDisplay only shows that the client issued PASS. Waiting for both commands at the server
    // settles the list compared at the end.
    ASSERT_TRUE(server_->wait_commands(2));

    log_.call([&] { client().AbortRequest(); });
    ASSERT_TRUE(log_.wait_done());

    EXPECT_EQ(log_.done_inside_call, 0);
    // The sequence is reported under its own kind, not as the PASS step that was running when the
    // abort came.
    EXPECT_EQ(log_.last_kind, TFtpRequest::rqSessionSyst);
    EXPECT_EQ(log_.last_error, 426);
    EXPECT_EQ(client().ErrorMessage(), "426 Operation aborted.");
    EXPECT_EQ(client().client_state(), TFtpClientState::stIdle);
    // Neither SYST nor QUIT went out after the abort.
    EXPECT_EQ(server_->commands(), (strings{"USER test", "PASS secret"}));
}

} // namespace
} // namespace vt::test
