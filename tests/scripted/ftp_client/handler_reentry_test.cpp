// Handlers that destroy the client, or start its next request, from inside its events:
// the client must touch nothing of itself after it is gone, and must not undo or close
// what the new request has started.
#include "scripted/ftp_client/scripted_client.hpp"
#include "support/net.hpp"

#include <functional>

namespace vt::test {
namespace {

using HandlerReentry = ScriptedClient;

// Each row binds one event so that it destroys the client, then runs the client into
// that event. The ASan build reports any use of the freed client.
TEST_F(HandlerReentry, DestroyingTheClientInsideAnEvent) {
    // A row's bind stores a handler that calls destroy, and its operation then drives the client
    // into that event. The handlers capture destroy by value because bind only gets a reference to
    // a temporary std::function, which is gone by the time the event fires.
    struct row {
        const char* name;
        ftp_script script;
        std::function<void(ftp::TCustomFtpCli&, const std::function<void()>&)> bind;
        std::function<void(ftp::TCustomFtpCli&)> operation;
    };
    // Rows that need a logged-in client put their own answer to PWD after the normal login steps.
    const auto pwd_script = [](std::function<void(script_step&)> answer) {
        ftp_script s = login_script();
        answer(s.on("PWD"));
        return s;
    };
    std::vector<row> rows;
    rows.push_back({"OnRequestDone", login_script(),
                    [](ftp::TCustomFtpCli& c, const std::function<void()>& destroy) {
                        c.OnRequestDone = [destroy](ftp::TCustomFtpCli&, TFtpRequest,
                                                    std::uint16_t) { destroy(); };
                    },
                    [](ftp::TCustomFtpCli& c) { c.BeginLogin(); }});
    // The event comes early in the login, so the client dies with the rest of the greeting and
    // login exchange still ahead of it.
    rows.push_back({"OnSessionConnected, more lines pending", login_script(),
                    [](ftp::TCustomFtpCli& c, const std::function<void()>& destroy) {
                        c.OnSessionConnected = [destroy](ftp::TCustomFtpCli&, std::uint16_t) {
                            destroy();
                        };
                    },
                    [](ftp::TCustomFtpCli& c) { c.BeginLogin(); }});
    // The reply has three lines and the handler acts on the first, 257-a, so "b" and the closing
    // 257 line are left when the client goes. Testing reply_line keeps the handler from firing on
    // a later line.
    rows.push_back({"OnResponse, more lines in the same read", pwd_script([](script_step& st) {
                        st.lines({"257-a", "b", "257 \"/\""});
                    }),
                    [](ftp::TCustomFtpCli& c, const std::function<void()>& destroy) {
                        c.OnResponse = [destroy](ftp::TCustomFtpCli& c) {
                            if (c.reply_line() == "257-a") {
                                destroy();
                            }
                        };
                    },
                    [](ftp::TCustomFtpCli& c) { c.SendPwd(); }});
    // The server closes without answering PWD, so the event arrives while a request is still
    // waiting for its reply.
    rows.push_back(
        {"OnSessionClosed, server closes", pwd_script([](script_step& st) { st.close(); }),
         [](ftp::TCustomFtpCli& c, const std::function<void()>& destroy) {
             c.OnSessionClosed = [destroy](ftp::TCustomFtpCli&, std::uint16_t) { destroy(); };
         },
         [](ftp::TCustomFtpCli& c) { c.SendPwd(); }});
    // The 221 line completes QUIT and the 200 line is surplus. The loop that handles received
    // lines must not go on to it once the event has freed the client.
    rows.push_back({"OnSessionClosed, after QUIT, more lines in the same read",
                    [] {
                        ftp_script s = login_script();
                        s.on("QUIT").lines({"221 Bye", "200 after"}).wait_closed();
                        return s;
                    }(),
                    [](ftp::TCustomFtpCli& c, const std::function<void()>& destroy) {
                        c.OnSessionClosed = [destroy](ftp::TCustomFtpCli&, std::uint16_t) {
                            destroy();
                        };
                    },
                    [](ftp::TCustomFtpCli& c) { c.SendQuit(); }});
    // PWD is never answered, so the close comes from AbortRequest itself. The client may be gone
    // when that call returns, which is why nothing follows it in the operation.
    rows.push_back({"OnSessionClosed, abort", pwd_script([](script_step& st) { st.hang(); }),
                    [](ftp::TCustomFtpCli& c, const std::function<void()>& destroy) {
                        c.OnSessionClosed = [destroy](ftp::TCustomFtpCli&, std::uint16_t) {
                            destroy();
                        };
                    },
                    [](ftp::TCustomFtpCli& c) {
                        c.SendPwd();
                        c.AbortRequest();
                    }});

    // The row is taken by non-const reference because its script is moved into the server, so a
    // row can be played only once.
    for (row& r : rows) {
        SCOPED_TRACE(r.name);
        auto c = std::make_unique<ftp::TCustomFtpCli>();
        event_log log(*c);
        scripted_server server(std::move(r.script));
        c->HostName = server.address();
        c->Port = std::to_string(server.port());
        c->UserName = "test";
        c->PassWord = "secret";
        // Rows whose event belongs to the login must start unconnected; the others log in first,
        // before their handler is bound, so the login's own replies cannot trigger it. The choice
        // goes by row name: OnRequestDone must match whole, OnSessionConnected anywhere in the
        // text. Renaming a row can therefore change its setup.
        if (std::string(r.name) != "OnRequestDone" &&
            std::string(r.name).find("OnSessionConnected") == std::string::npos) {
            log.call([&] { c->BeginLogin(); });
            ASSERT_TRUE(log.wait_done()) << server.report();
            ASSERT_EQ(log.last_error, 0);
        }
        bool destroyed = false;
        r.bind(*c, [&] {
            // The flag is set before the reset because the client owns the handler that holds a
            // copy of this lambda. After c.reset() the captures may be freed and must not be read.
            destroyed = true;
            c.reset();
        });
        r.operation(*c);
        ASSERT_TRUE(log.run_until([&] { return destroyed; })) << server.report();
        // Messages the client had queued before it died are handled here, where a stale pointer to
        // it would show up.
        log.drain();
        EXPECT_FALSE(c);
    }
}

// A request started from the state change to stIdle runs as a whole: the request that
// just ended leaves its sequence state, its data socket and its control socket alone.
TEST_F(HandlerReentry, NextRequestStartedFromTheStateChangeToIdle) {
    ftp_script s = login_script();
    s.on("PWD").reply("257 \"/\"");
    s.on("RNFR old").reply("350 Go on");
    s.on("RNTO new").reply("250 Renamed");
    serve(std::move(s));
    log_in();
    client().HostFileName = "old";
    client().LocalFileName("new");
    // Both conditions are needed: the rename also ends in stIdle, but with its own kind, so it
    // does not start another rename.
    client().OnStateChange = [&](ftp::TCustomFtpCli& c) {
        if (c.client_state() == TFtpClientState::stIdle && c.request_kind() == TFtpRequest::rqPwd) {
            c.BeginRename();
        }
    };
    const int before = log_.done_count;
    log_.call([&] { client().SendPwd(); });
    // Two completions are awaited, one for PWD and one for the rename. Counting from before leaves
    // the login out.
    ASSERT_TRUE(log_.run_until([&] { return log_.done_count >= before + 2; }));
    log_.drain();

    // Both entries name the rename, because PWD's completion is handled when the rename is already
    // the current request.
    EXPECT_EQ(log_.only("done"), (strings{done_entry(TFtpRequest::rqRename, 0),
                                          done_entry(TFtpRequest::rqRename, 0)}));
    EXPECT_EQ(server_->commands(),
              (strings{"USER test", "PASS secret", "PWD", "RNFR old", "RNTO new"}));
}

// The same when an abort ends the running request: the abort stops at the new one.
TEST_F(HandlerReentry, NextRequestStartedWhenAnAbortEndsTheRunningOne) {
    struct row {
        const char* name;
        bool resolving; // abort the lookup of a name, else a command awaiting its reply
    };
    for (const row r : {row{"command awaiting its reply", false}, row{"lookup", true}}) {
        SCOPED_TRACE(r.name);
        ftp::TCustomFtpCli c;
        event_log log(c);
        scripted_server server;
        // Scripts are played one per connection. The command row needs one for the connection that
        // is aborted and one for the new login; the lookup row never reaches the server with its
        // first request, so it needs only the second.
        if (!r.resolving) {
            ftp_script s = login_script();
            s.on("PWD").hang();
            server.play(std::move(s));
        }
        server.play(login_script());
        c.HostName = r.resolving ? "never-resolved.invalid" : server.address();
        c.Port = std::to_string(server.port());
        c.UserName = "test";
        c.PassWord = "secret";
        if (r.resolving) {
            log.call([&] { c.OpenControl(); });
        } else {
            log.call([&] { c.BeginLogin(); });
            ASSERT_TRUE(log.wait_done()) << server.report();
            log.call([&] { c.SendPwd(); });
            // The third command is PWD after USER and PASS, so the abort is sure to find a request
            // the server has already received.
            ASSERT_TRUE(server.wait_commands(3));
        }
        bool again = false;
        // Without the again flag the new login's own return to stIdle would start yet another
        // login. HostName is set here because the lookup row still holds the name that does not
        // resolve.
        c.OnStateChange = [&](ftp::TCustomFtpCli& cli) {
            if (cli.client_state() == TFtpClientState::stIdle && !again) {
                again = true;
                cli.HostName = server.address();
                cli.BeginLogin();
            }
        };
        const int before = log.done_count;
        log.call([&] { c.AbortRequest(); });
        ASSERT_TRUE(log.run_until([&] { return log.done_count >= before + 2; })) << server.report();

        EXPECT_TRUE(again);
        EXPECT_EQ(log.last_kind, TFtpRequest::rqLogin);
        EXPECT_EQ(log.last_error, 0) << c.reply_line();
        // An abort that carried on after the state change would have closed the connection the new
        // login had just opened.
        EXPECT_TRUE(c.control_up());
        EXPECT_EQ(c.client_state(), TFtpClientState::stIdle);
    }
}

// The first open fails to connect, and the second starts from the state change that ends it.
// Cleaning up after the failure must not touch the second attempt's socket.
TEST_F(HandlerReentry, OpenStartedAgainAfterAFailedConnect) {
    std::uint16_t closed_port = 0;
    {
        // Port 0 lets the system pick a free port. The listener closes at the end of this block,
        // leaving a port number on which nobody listens.
        unique_fd l = listen_on("127.0.0.1", 0);
        closed_port = local_endpoint(l.get()).port;
    }
    ftp_script s;
    s.greet("220 Second try");
    serve(std::move(s));
    // serve() has put the real port into the client, so it is saved before the closed one replaces
    // it.
    const std::string live_port = client().Port;
    client().Port = std::to_string(closed_port);
    bool retried = false;
    client().OnStateChange = [&](ftp::TCustomFtpCli& c) {
        if (c.client_state() == TFtpClientState::stIdle && !retried) {
            retried = true;
            c.Port = live_port;
            c.OpenControl();
        }
    };
    log_.call([&] { client().OpenControl(); });
    ASSERT_TRUE(log_.run_until([&] { return log_.done_count >= 2; }));

    EXPECT_TRUE(retried);
    // Both entries have the same kind, but each keeps its own result: the connect error first,
    // then 0 for the retry.
    EXPECT_EQ(log_.only("done"), (strings{done_entry(TFtpRequest::rqOpen, 10061),
                                          done_entry(TFtpRequest::rqOpen, 0)}));
    EXPECT_TRUE(client().control_up());
    EXPECT_EQ(client().reply_line(), "220 Second try");
}

} // namespace
} // namespace vt::test
