// AbortRequest in each state: idle and disconnected, idle and connected, while a name is
// looked up, while a single command awaits its reply, and inside a sequence.
#include "scripted/ftp_client/scripted_client.hpp"

namespace vt::test {
namespace {

using Abort = ScriptedClient;

TEST_F(Abort, IdleAndDisconnectedOnlyPassesThroughAborting) {
    log_.call([&] { client().AbortRequest(); });
    log_.drain();
    EXPECT_EQ(log_.entries, (strings{"state stAborting", "state stIdle"}));
}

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
    ASSERT_EQ(client().client_state(), TFtpClientState::stResolving);

    log_.call([&] { client().AbortRequest(); });
    ASSERT_TRUE(log_.wait_done());

    EXPECT_EQ(log_.done_inside_call, 0);
    EXPECT_EQ(log_.last_error, 10004);
    EXPECT_EQ(client().reply_line(), "500 Interrupted system call (Winsock error #10004)");
    EXPECT_EQ(client().client_state(), TFtpClientState::stIdle);
    log_.drain();
    EXPECT_EQ(log_.done_count, 1);
}

TEST_F(Abort, SingleCommandEndsWithThePreviousResult) {
    ftp_script s = login_script();
    s.on("PWD").hang();
    serve(std::move(s));
    log_in();
    log_.call([&] { client().SendPwd(); });
    ASSERT_TRUE(server_->wait_commands(3));

    log_.call([&] { client().AbortRequest(); });
    ASSERT_TRUE(log_.wait_done());

    // Posted, never fired inside the call; PASS succeeded, so the code is 0.
    EXPECT_EQ(log_.done_inside_call, 0);
    EXPECT_EQ(log_.only({"state", "closed", "done"}),
              (strings{"state stAwaitingReply", "state stAborting", "closed 0", "state stIdle",
                       done_entry(TFtpRequest::rqPwd, 0)}));
    EXPECT_FALSE(client().control_up());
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
    ASSERT_TRUE(server_->wait_commands(2));

    log_.call([&] { client().AbortRequest(); });
    ASSERT_TRUE(log_.wait_done());

    EXPECT_EQ(log_.done_inside_call, 0);
    EXPECT_EQ(log_.last_kind, TFtpRequest::rqSessionSyst);
    EXPECT_EQ(log_.last_error, 426);
    EXPECT_EQ(client().ErrorMessage(), "426 Operation aborted.");
    EXPECT_EQ(client().client_state(), TFtpClientState::stIdle);
    // Neither SYST nor QUIT went out after the abort.
    EXPECT_EQ(server_->commands(), (strings{"USER test", "PASS secret"}));
}

} // namespace
} // namespace vt::test
