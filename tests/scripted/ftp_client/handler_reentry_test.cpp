// Handlers that destroy the client from inside its events: the client must touch
// nothing of itself after it is gone.
#include "scripted/ftp_client/scripted_client.hpp"

#include <functional>

namespace vt::test {
namespace {

using HandlerReentry = ScriptedClient;

// Each row binds one event so that it destroys the client, then runs the client into
// that event. The ASan build reports any use of the freed client.
TEST_F(HandlerReentry, DestroyingTheClientInsideAnEvent) {
    struct row {
        const char* name;
        ftp_script script;
        std::function<void(ftp::TCustomFtpCli&, const std::function<void()>&)> bind;
        std::function<void(ftp::TCustomFtpCli&)> operation;
    };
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
    rows.push_back({"OnSessionConnected, more lines pending", login_script(),
                    [](ftp::TCustomFtpCli& c, const std::function<void()>& destroy) {
                        c.OnSessionConnected = [destroy](ftp::TCustomFtpCli&, std::uint16_t) {
                            destroy();
                        };
                    },
                    [](ftp::TCustomFtpCli& c) { c.BeginLogin(); }});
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
    rows.push_back(
        {"OnSessionClosed, server closes", pwd_script([](script_step& st) { st.close(); }),
         [](ftp::TCustomFtpCli& c, const std::function<void()>& destroy) {
             c.OnSessionClosed = [destroy](ftp::TCustomFtpCli&, std::uint16_t) { destroy(); };
         },
         [](ftp::TCustomFtpCli& c) { c.SendPwd(); }});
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

    for (row& r : rows) {
        SCOPED_TRACE(r.name);
        auto c = std::make_unique<ftp::TCustomFtpCli>();
        event_log log(*c);
        scripted_server server(std::move(r.script));
        c->HostName = server.address();
        c->Port = std::to_string(server.port());
        c->UserName = "test";
        c->PassWord = "secret";
        if (std::string(r.name) != "OnRequestDone" &&
            std::string(r.name).find("OnSessionConnected") == std::string::npos) {
            log.call([&] { c->BeginLogin(); });
            ASSERT_TRUE(log.wait_done()) << server.report();
            ASSERT_EQ(log.last_error, 0);
        }
        bool destroyed = false;
        r.bind(*c, [&] {
            destroyed = true;
            c.reset();
        });
        r.operation(*c);
        ASSERT_TRUE(log.run_until([&] { return destroyed; })) << server.report();
        log.drain();
        EXPECT_FALSE(c);
    }
}

} // namespace
} // namespace vt::test
