// The control connection against the scripted server: the order of events of an open
// and of QUIT, line ends, replies split over reads or sharing one, multi-line replies,
// refused greetings, lookup and connect failures, and closes while a reply is awaited.
#include "scripted/ftp_client/scripted_client.hpp"
#include "support/net.hpp"

namespace vt::test {
namespace {

using ControlConnection = ScriptedClient;

TEST_F(ControlConnection, OpenFiresItsEventsInOrder) {
    ftp_script s;
    // The hyphen after the code marks a reply that continues, so the open may finish only at "220
    // Ready", although both lines carry 220.
    s.greet("220-Welcome").reply("220 Ready");
    serve(std::move(s));
    strings traces;
    client().trace = [&](const std::string& line) { traces.push_back(line); };

    run([&] { client().OpenControl(); });

    // Every line fires OnResponse before OnDisplay. OnSessionConnected waits for the complete
    // greeting, and OnRequestDone comes last, once the client is idle and could take a new
    // command.
    EXPECT_EQ(log_.entries, (strings{
                                "state stResolving",
                                "state stAwaitingGreeting",
                                "response 220-Welcome",
                                "display < 220-Welcome",
                                "response 220 Ready",
                                "display < 220 Ready",
                                "state stGreeted",
                                "connected 0",
                                "state stIdle",
                                done_entry(TFtpRequest::rqOpen, 0),
                            }));
    EXPECT_EQ(log_.done_inside_call, 0);
    EXPECT_EQ(client().reply_code(), 220);
    EXPECT_TRUE(client().control_up());
    EXPECT_EQ(traces.front(), "state stIdle -> stResolving");
    // One trace per state change: to stResolving, stAwaitingGreeting, stGreeted and stIdle. The
    // response, display and connected events add none.
    EXPECT_EQ(traces.size(), 4u);
}

TEST_F(ControlConnection, QuitClosesAndEndsOnce) {
    ftp_script s = login_script();
    // After its 221 the server waits for the other side, so it is the client that has to close the
    // connection.
    s.on("QUIT").reply("221 Bye").wait_closed();
    serve(std::move(s));
    log_in();

    run([&] { client().SendQuit(); });
    // Lets any queued events through, so that a second "closed" or "done" would break the exact
    // list below.
    log_.drain();

    // The connection is reported closed before the request ends. A handler for OnRequestDone
    // therefore already finds the control connection down.
    EXPECT_EQ(log_.entries, (strings{
                                "state stAwaitingReply",
                                "display > QUIT",
                                "response 221 Bye",
                                "display < 221 Bye",
                                "state stDisconnected",
                                "closed 0",
                                "state stBetweenSteps",
                                "state stIdle",
                                done_entry(TFtpRequest::rqQuit, 0),
                            }));
    EXPECT_FALSE(client().control_up());
    EXPECT_TRUE(server_->wait_done()) << server_->report();
}

TEST_F(ControlConnection, LineEndsWithAndWithoutAcceptLF) {
    struct row {
        const char* name;
        bool accept_lf;
        const char* greeting; // raw bytes
        strings responses;
    };
    // The same bytes "220 a\nb\r\n" are two lines, "220 a" and "b", when a lone LF ends a line,
    // and the single line "220 a\nb" when only CR LF does.
    const row rows[] = {
        {"crlf, lf accepted", true, "220 ready\r\n", {"response 220 ready"}},
        {"lf, lf accepted", true, "220 ready\n", {"response 220 ready"}},
        {"crlf, lf not accepted", false, "220 ready\r\n", {"response 220 ready"}},
        // Without ftpAcceptLF a lone LF is part of the line.
        {"lone lf inside, not accepted", false, "220 a\nb\r\n", {"response 220 a\nb"}},
        {"lone lf inside, accepted", true, "220 a\nb\r\n", {"response 220 a", "response b"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Held by pointer so that the client can be destroyed at a chosen point inside the loop
        // body.
        auto c = std::make_unique<ftp::TCustomFtpCli>();
        event_log log(*c);
        ftp_script s;
        // The greeting is written as raw bytes because its line end is what is being tested.
        s.greet("").raw(r.greeting).hang();
        scripted_server server(std::move(s));
        c->HostName = server.address();
        c->Port = std::to_string(server.port());
        if (!r.accept_lf) {
            // Accepting a lone LF is the default, so only the strict rows have to change the
            // options.
            c->Options.erase(ftp::TFtpOption::ftpAcceptLF);
        }
        log.call([&] { c->OpenControl(); });
        ASSERT_TRUE(log.wait_done());
        EXPECT_EQ(log.last_error, 0);
        // The open ends at "220 a", perhaps before "b" has been handled, so this waits for the
        // remaining lines. A timeout needs no check here, as the comparison below fails with the
        // lines that did arrive.
        log.run_until([&] { return log.only("response").size() >= r.responses.size(); }, 2s);
        EXPECT_EQ(log.only("response"), r.responses);
        // Destroys the client while the log and the server still exist. Its handlers point into
        // the log, which would otherwise be destroyed first as the later declaration.
        c.reset();
    }
}

TEST_F(ControlConnection, RepliesSplitOverReadsOrSharingOne) {
    ftp_script s;
    // The greeting arrives in three pieces; a reply comes in the same read as the
    // greeting, before USER is even sent: it cannot answer USER, so it is shown and
    // left, and USER's own answer is the one taken.
    s.greet("").split("220 Rea"
                      "dy\r\n530 Too early\r\n",
                      {3, 7});
    s.on("USER test").reply("331 Password required");
    s.on("PASS secret").reply("230 Logged in");
    serve(std::move(s));

    run([&] { client().BeginLogin(); });

    EXPECT_EQ(log_.last_error, 0) << client().reply_line();
    EXPECT_EQ(server_->commands(), (strings{"USER test", "PASS secret"}));
    EXPECT_EQ(client().reply_line(), "230 Logged in");
    EXPECT_EQ(log_.only("display"),
              (strings{"display < 220 Ready", "display < 530 Too early", "display > USER test",
                       "display < 331 Password required", "display > PASS ****",
                       "display < 230 Logged in"}));
}

// A reply nobody asked for (a server that answers one command twice, say) must not be
// taken for the next command's answer, or every later answer would be one behind. Here
// the next command goes out while the extra reply is already in, whole or in part; the
// rest of it may come after the command.
TEST_F(ControlConnection, AReplyNobodyAskedForLeavesLaterAnswersInStep) {
    struct row {
        const char* name;
        const char* with_rnfr_answer; // in the same read as RNFR's answer
        const char* before_rnto_answer;
    };
    const row rows[] = {
        {"whole", "500 Second answer\r\n", ""},
        {"multi-line, ended later", "500-Second\r\n", "500 answer\r\n"},
        {"cut in its line", "500 Sec", "ond answer\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ftp_script s = login_script();
        s.on("RNFR a").raw(std::string("350 Ready for RNTO\r\n") + r.with_rnfr_answer);
        s.on("RNTO b").raw(std::string(r.before_rnto_answer) + "250 Renamed\r\n");
        s.on("PWD").reply("257 \"/here\"");
        serve(std::move(s));
        log_in();
        client().HostFileName = "a";
        client().LocalFileName("b");
        run([&] { client().BeginRename(); });
        EXPECT_EQ(log_.last_error, 0) << client().reply_line();
        EXPECT_EQ(client().reply_line(), "250 Renamed");
        run([&] { client().SendPwd(); });
        EXPECT_EQ(log_.last_error, 0) << client().reply_line();
        EXPECT_EQ(client().reply_path(), "/here");
        EXPECT_TRUE(server_->wait_done()) << server_->report();
        log_.call([&] { client().AbortRequest(); });
        log_.clear();
    }
}

TEST_F(ControlConnection, MultiLineReplyEndsOnItsLastLine) {
    ftp_script s = login_script();
    // The reply opens with "257-" and ends at the line that begins with "257 ". The line between
    // has no code and must not end the command.
    s.on("PWD").lines({"257-First line", "text line", "257 \"/here\" is current"});
    serve(std::move(s));
    log_in();
    std::vector<std::int32_t> codes_seen; // FReplyCode as each line arrives
    // This replaces the log's own OnResponse handler, so no "response" entries are recorded from
    // here on and the check below uses the display entries.
    client().OnResponse = [&](ftp::TCustomFtpCli& c) { codes_seen.push_back(c.reply_code()); };

    run([&] { client().SendPwd(); });
    log_.drain();

    EXPECT_EQ(log_.only({"display <", "done"}),
              (strings{"display < 257-First line", "display < text line",
                       "display < 257 \"/here\" is current", done_entry(TFtpRequest::rqPwd, 0)}));
    // The first line's code is taken before the reply is complete.
    EXPECT_EQ(codes_seen, (std::vector<std::int32_t>{230, 257, 257}));
    EXPECT_EQ(client().reply_path(), "/here");
}

TEST_F(ControlConnection, GreetingOtherThan220EndsTheOpen) {
    struct row {
        const char* greeting;
        std::uint16_t err_code;
        const char* error_message;
    };
    const row rows[] = {
        {"120 Service not ready", 120, "120 Service not ready"},
        // A code is three digits: a line led by more is text, not a refusal.
        {"2200 Not a code\r\n421 Too many users", 421, "421 Too many users"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.greeting);
        ftp::TCustomFtpCli c;
        event_log log(c);
        ftp_script s;
        s.greet(r.greeting).wait_closed();
        scripted_server server(std::move(s));
        c.HostName = server.address();
        c.Port = std::to_string(server.port());

        log.call([&] { c.OpenControl(); });
        ASSERT_TRUE(log.wait_done());

        EXPECT_EQ(log.last_error, r.err_code);
        EXPECT_EQ(c.ErrorMessage(), r.error_message);
        EXPECT_EQ(c.command_result(), r.err_code);
        EXPECT_FALSE(c.control_up());
        EXPECT_EQ(log.only("closed"), strings{"closed 0"});
        EXPECT_TRUE(server.wait_done()) << server.report();
    }
}

TEST_F(ControlConnection, LookupAndConnectFailuresBecomeReplyTexts) {
    // A port nobody listens on: taken from a listener that is closed again.
    std::uint16_t closed_port = 0;
    {
        // Port 0 lets the system choose a free port. The listener is closed at the end of this
        // block, so connecting to that port is refused at once.
        unique_fd l = listen_on("127.0.0.1", 0);
        closed_port = local_endpoint(l.get()).port;
    }
    struct row {
        std::string host;
        std::string port;
        std::uint16_t err_code;
        std::string reply_line;
    };
    const row rows[] = {
        {"no-such-host.invalid", "21", 11001, "500 Host not found (Winsock error #11001)"},
        {"127.0.0.1", std::to_string(closed_port), 10061,
         "500 Connection refused (Winsock error #10061)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.host);
        // A fresh client each time: ErrorMessage keeps the first error until a command
        // or sequence clears it, and an open does not.
        ftp::TCustomFtpCli c;
        event_log log(c);
        c.HostName = r.host;
        c.Port = r.port;
        log.call([&] { c.OpenControl(); });
        ASSERT_TRUE(log.wait_done());
        // The two results differ on purpose: OnRequestDone carries the socket error, such as
        // 10061, while reply_code and command_result hold the 500 that begins the made-up reply
        // line.
        EXPECT_EQ(log.last_error, r.err_code);
        EXPECT_EQ(c.reply_line(), r.reply_line);
        EXPECT_EQ(c.ErrorMessage(), r.reply_line);
        EXPECT_EQ(c.reply_code(), 500);
        EXPECT_EQ(c.command_result(), 500);
        EXPECT_EQ(c.client_state(), TFtpClientState::stIdle);
        EXPECT_FALSE(c.control_up());
    }
}

TEST_F(ControlConnection, CloseWhileAReplyIsAwaitedFailsTheCommand) {
    struct row {
        const char* name;
        bool reset;
        bool after_refusal; // the command before PWD was refused
        std::string reply_line;
    };
    // An orderly close and a reset both fail PWD with 500. Only the reset adds the system's error
    // text to the reply line.
    const row rows[] = {
        {"close", false, false, "500 Control connection closed."},
        {"reset", true, false,
         "500 Control connection closed. Connection reset by peer (Winsock error #10054)"},
        // Not the refused command's code and text: PWD's answer is what was lost.
        {"close after a refused command", false, true, "500 Control connection closed."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ftp_script s = login_script();
        if (r.after_refusal) {
            s.on("CWD gone").reply("550 No such directory");
        }
        if (r.reset) {
            s.on("PWD").reset();
        } else {
            s.on("PWD").close();
        }
        serve(std::move(s));
        // The fixture's client is used again for every row. That works because each row ends with
        // the connection down, so the next login can open a new one.
        log_in();
        if (r.after_refusal) {
            client().HostDirName = "gone";
            run([&] { client().SendCwd(); });
            // Confirms that the 550 is in place as the last result, since the row is about that
            // old result not leaking into PWD.
            ASSERT_EQ(log_.last_error, 550);
        }

        run([&] { client().SendPwd(); });

        // The last command (PASS) succeeded, but PWD never got its answer.
        EXPECT_EQ(log_.last_kind, TFtpRequest::rqPwd);
        // Neither 0 from PASS nor 550 from the refused CWD may be reported here, as both belong to
        // commands that did get their answer.
        EXPECT_EQ(log_.last_error, 500);
        EXPECT_EQ(client().reply_line(), r.reply_line);
        EXPECT_EQ(client().ErrorMessage(), r.reply_line);
        // OnSessionClosed gets the socket error itself, 10054 for a reset and 0 for an orderly
        // close, whereas the request ends with 500 in either case.
        EXPECT_EQ(log_.only("closed"), strings{std::string("closed ") + (r.reset ? "10054" : "0")});
        EXPECT_FALSE(client().control_up());
    }
}

TEST_F(ControlConnection, OverlongReplyLineEndsTheRequestAndTheConnection) {
    ftp_script s = login_script();
    // The line is 5006 bytes with its CR LF and starts with 257, which PWD would accept. Its
    // length alone has to fail the command, and the server then waits for the client to close.
    s.on("PWD").raw("257 " + std::string(5000, 'x') + "\r\n").wait_closed();
    serve(std::move(s));
    log_in();

    run([&] { client().SendPwd(); });

    EXPECT_EQ(log_.last_error, 500);
    EXPECT_EQ(client().reply_line(), "500 Reply line too long");
    EXPECT_EQ(client().ErrorMessage(), "500 Reply line too long");
    EXPECT_FALSE(client().control_up());
    EXPECT_TRUE(server_->wait_done()) << server_->report();
}

TEST_F(ControlConnection, DestroyingAConnectedClientSendsNothingAndFiresNothing) {
    ftp_script s = login_script();
    s.on_any().hang();
    serve(std::move(s));
    log_in();

    // Destroys only the client. The log and the server belong to the fixture and stay alive to
    // show what the destructor did.
    client_.reset();

    EXPECT_TRUE(server_->wait_client_closed());
    // No QUIT is sent on destruction; the server just sees the connection close.
    EXPECT_EQ(server_->commands(), (strings{"USER test", "PASS secret"}));
    // The log was empty after the login, so any event fired by the destructor, such as "closed 0"
    // or a state change, would be found here.
    EXPECT_TRUE(log_.entries.empty());
}

} // namespace
} // namespace vt::test
