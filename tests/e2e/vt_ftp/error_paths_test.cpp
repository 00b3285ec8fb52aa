// The fixed details of the interface's failures: result texts, the state of a fresh
// handle, calls out of order, missing and unsafe texts, option errors, timeouts and
// transfers that end short. Each runs against both engines.
#include "session_fixture.hpp"
#include "support/scripted_server.hpp"

#include <csignal>
#include <cstring>
#include <thread>

#include <functional>
#include <signal.h>
#include <unistd.h>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The loop relies on the result codes being consecutive with VT_FTP_E_NOMEM as the last. A code
// added after it needs a new upper bound here.
TEST(ResultTexts, EveryResultHasItsOwnTextAndOthersAreUnknown) {
    std::set<std::string> seen;
    for (int r = VT_FTP_OK; r <= VT_FTP_E_NOMEM; ++r) {
        const std::string text = vt_ftp_strerror(r);
        EXPECT_NE(text, "unknown result") << r;
        // insert() gives false in second when the text is already in the set, which means two
        // results share it.
        EXPECT_TRUE(seen.insert(text).second) << "duplicate text for " << r;
    }
    // 17 has to stay without a text, so a new result with that number must change this list as
    // well.
    for (int r : {-1, 17, 99, 1 << 30}) {
        EXPECT_STREQ(vt_ftp_strerror(r), "unknown result") << r;
    }
}

// With a null handle, free and cancel do nothing, a command is a usage error, and the text getters
// return an empty string instead of null, so a caller can print them unchecked.
TEST(Handles, UnknownEnginesGiveNoHandleAndNullIsHarmless) {
    EXPECT_EQ(vt_ftp_new(0), nullptr);
    EXPECT_EQ(vt_ftp_new(3), nullptr);
    vt_ftp_free(nullptr);
    vt_ftp_cancel(nullptr);
    EXPECT_EQ(vt_ftp_quote(nullptr, "NOOP"), VT_FTP_E_USAGE);
    EXPECT_EQ(vt_ftp_reply_code(nullptr), 0);
    EXPECT_STREQ(vt_ftp_reply(nullptr), "");
    EXPECT_STREQ(vt_ftp_error(nullptr), "");
}

// Runs each test once per engine, with GetParam() as the engine. The helpers supply a scripted
// login and a connected handle, to which a test adds the steps it is about.
class EngineErrors : public ::testing::TestWithParam<int> {
protected:
    // A script for a login as test/secret as this engine sends it, then `rest`.
    ftp_script login_script() const {
        ftp_script s;
        s.greet("220 Scripted");
        s.on("USER test").reply("331 Password");
        s.on("PASS secret").reply("230 Logged in");
        // A server that does not know FEAT must not make the login fail. The script thereby also
        // announces no extensions.
        s.on("FEAT").reply("500 Unknown");
        s.on("TYPE I").reply("200 Binary");
        return s;
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The handle
    // comes back even when the connect failed, and the calls that follow then fail too.
    handle connected_to(const scripted_server& server) {
        handle h = new_handle(GetParam());
        EXPECT_EQ(
            vt_ftp_connect(h.get(), server.address().c_str(), server.port(), "test", "secret"),
            VT_FTP_OK)
            << said(h.get()) << server.report();
        return h;
    }
};

// Each call of the interface with valid texts, on any handle.
const std::vector<std::pair<const char*, std::function<int(vt_ftp*)>>>& every_call() {
    // The callbacks get a null user pointer, since on the unconnected handle these calls are tried
    // with, no callback should run. connect is left out, being the one call here that a fresh
    // handle may make.
    static const std::vector<std::pair<const char*, std::function<int(vt_ftp*)>>> calls = {
        {"quit", [](vt_ftp* s) { return vt_ftp_quit(s); }},
        {"list", [](vt_ftp* s) { return vt_ftp_list(s, "", collect_entries, nullptr); }},
        {"list_raw", [](vt_ftp* s) { return vt_ftp_list_raw(s, "", collect_bytes, nullptr); }},
        {"get",
         [](vt_ftp* s) { return vt_ftp_get(s, "r", "/tmp/vt-ftp-never", 0, nullptr, nullptr); }},
        {"get_to", [](vt_ftp* s) { return vt_ftp_get_to(s, "r", 0, collect_bytes, nullptr); }},
        {"put", [](vt_ftp* s) { return vt_ftp_put(s, "/etc/hostname", "r", 0, nullptr, nullptr); }},
        {"delete", [](vt_ftp* s) { return vt_ftp_delete(s, "r"); }},
        {"mkdir", [](vt_ftp* s) { return vt_ftp_mkdir(s, "r"); }},
        {"rmdir", [](vt_ftp* s) { return vt_ftp_rmdir(s, "r"); }},
        {"rename", [](vt_ftp* s) { return vt_ftp_rename(s, "r", "q"); }},
        {"cwd", [](vt_ftp* s) { return vt_ftp_cwd(s, "r"); }},
        {"pwd",
         [](vt_ftp* s) {
             const char* d;
             return vt_ftp_pwd(s, &d);
         }},
        {"size",
         [](vt_ftp* s) {
             std::uint64_t n;
             return vt_ftp_size(s, "r", &n);
         }},
        {"mtime",
         [](vt_ftp* s) {
             std::int64_t t;
             return vt_ftp_mtime(s, "r", &t);
         }},
        {"quote", [](vt_ftp* s) { return vt_ftp_quote(s, "NOOP"); }},
    };
    return calls;
}

TEST_P(EngineErrors, FreshHandleHasEmptyTextsAndEveryCallIsUsage) {
    handle s = new_handle(GetParam());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vt_ftp_reply_code(s.get()), 0);
    EXPECT_STREQ(vt_ftp_reply(s.get()), "");
    EXPECT_STREQ(vt_ftp_error(s.get()), "");
    for (const auto& [name, call] : every_call()) {
        // The state of the handle is checked before the work starts, so even calls with valid
        // arguments end as misuse and not as a connection error.
        EXPECT_EQ(call(s.get()), VT_FTP_E_USAGE) << name;
        EXPECT_STRNE(vt_ftp_error(s.get()), "") << name;
    }
    // The get in the table names this path. It must be refused before the local file is created.
    EXPECT_FALSE(fs::exists("/tmp/vt-ftp-never"));
}

// Makes all the bad calls on one live session, then a good NOOP, and compares what the server saw
// with the login plus that NOOP.
TEST_P(EngineErrors, MissingAndUnsafeTextsAreRefusedBeforeAnythingIsSent) {
    ftp_script script = login_script();
    script.on("NOOP").reply("200 Still here");
    script.on("QUIT").reply("221 Bye").close();
    scripted_server server(std::move(script));
    handle s = connected_to(server);
    const char* dir = nullptr;
    std::uint64_t n = 0;
    std::int64_t t = 0;
    // A braced list is evaluated from left to right, so the calls all run here, in this order, and
    // the loop below only looks at the results. A text such as "a\r\nDELE b" would reach the
    // server as two commands if it were passed on. A lone CR or LF is refused in the same way.
    const std::vector<std::pair<const char*, int>> refused = {
        {"delete null", vt_ftp_delete(s.get(), nullptr)},
        {"delete crlf", vt_ftp_delete(s.get(), "a\r\nDELE b")},
        {"mkdir lf", vt_ftp_mkdir(s.get(), "x\ny")},
        {"rmdir cr", vt_ftp_rmdir(s.get(), "x\ry")},
        {"rename from", vt_ftp_rename(s.get(), "a\nb", "c")},
        {"rename to null", vt_ftp_rename(s.get(), "a", nullptr)},
        {"cwd null", vt_ftp_cwd(s.get(), nullptr)},
        {"pwd null", vt_ftp_pwd(s.get(), nullptr)},
        {"size crlf", vt_ftp_size(s.get(), "f\r\nQUIT", &n)},
        {"size out null", vt_ftp_size(s.get(), "f", nullptr)},
        {"mtime crlf", vt_ftp_mtime(s.get(), "f\n", &t)},
        {"quote crlf", vt_ftp_quote(s.get(), "NOOP\r\nDELE x")},
        {"quote null", vt_ftp_quote(s.get(), nullptr)},
        {"list crlf", vt_ftp_list(s.get(), "d\r\nDELE x", collect_entries, nullptr)},
        {"list null fn", vt_ftp_list(s.get(), "", nullptr, nullptr)},
        {"list_raw null dir", vt_ftp_list_raw(s.get(), nullptr, collect_bytes, nullptr)},
        {"get remote crlf", vt_ftp_get(s.get(), "r\nx", "/tmp/vt-ftp-never", 0, nullptr, nullptr)},
        {"get local null", vt_ftp_get(s.get(), "r", nullptr, 0, nullptr, nullptr)},
        {"get bad flags",
         vt_ftp_get(s.get(), "r", "/tmp/vt-ftp-never", VT_FTP_APPEND, nullptr, nullptr)},
        {"get_to null sink", vt_ftp_get_to(s.get(), "r", 0, nullptr, nullptr)},
        {"put remote null", vt_ftp_put(s.get(), "/etc/hostname", nullptr, 0, nullptr, nullptr)},
        {"put both flags", vt_ftp_put(s.get(), "/etc/hostname", "r", VT_FTP_RESUME | VT_FTP_APPEND,
                                      nullptr, nullptr)},
        {"connect again", vt_ftp_connect(s.get(), "127.0.0.1", server.port(), "test", "secret")},
    };
    for (const auto& [what, rc] : refused) {
        EXPECT_EQ(rc, VT_FTP_E_USAGE) << what;
    }
    EXPECT_EQ(dir, nullptr);
    // Whatever had slipped through would stand before this command.
    ASSERT_EQ(vt_ftp_quote(s.get(), "NOOP"), VT_FTP_OK) << said(s.get());
    // The server handles commands in order, so once the NOOP is answered, anything sent earlier is
    // already in the list and no wait is needed.
    const std::vector<std::string> expected = {"USER test", "PASS secret", "FEAT", "TYPE I",
                                               "NOOP"};
    EXPECT_EQ(server.commands(), expected) << server.report();
    EXPECT_FALSE(fs::exists("/tmp/vt-ftp-never"));
}

TEST_P(EngineErrors, HostWithLineEndsIsRefusedWithoutConnecting) {
    scripted_server server("127.0.0.1", 0);
    handle s = new_handle(GetParam());
    // A line end in the middle, at the end and at the start: the host must be refused as it
    // stands, not trimmed into a usable address.
    for (const char* host : {"127.0.0.1\r\nUSER x", "127.0.0.1\n", "\r127.0.0.1"}) {
        EXPECT_EQ(vt_ftp_connect(s.get(), host, server.port(), "test", "secret"), VT_FTP_E_USAGE);
        EXPECT_NE(std::string(vt_ftp_error(s.get())).find("host"), std::string::npos);
    }
    EXPECT_EQ(vt_ftp_connect(s.get(), nullptr, server.port(), "test", "secret"), VT_FTP_E_USAGE);
    EXPECT_EQ(vt_ftp_connect(s.get(), "127.0.0.1", server.port(), "te\r\nst", "secret"),
              VT_FTP_E_USAGE);
    // 70000 is above 65535. Cut down to 16 bits it would become 4464, and the call would go to a
    // port nobody asked for.
    EXPECT_EQ(vt_ftp_connect(s.get(), "127.0.0.1", 70000, "test", "secret"), VT_FTP_E_USAGE);
    // Shows that the refusals come from checking the arguments and not from a connection that was
    // tried and then dropped.
    EXPECT_EQ(server.connections(), 0u);
}

// Each refused value must give an error text that contains the option's name, and each accepted
// one must clear the text.
TEST_P(EngineErrors, BadOptionsNameTheOption) {
    handle s = new_handle(GetParam());
    const std::vector<std::pair<const char*, const char*>> bad = {
        {"passive", "maybe"},
        {"ip", "5"},
        {"timeout", "-1"},
        {"timeout", "ten"},
        {"connect_timeout", ""},
        {"proxy", "http://x"},
        {"proxy", "ftp://"},
        {"proxy", "socks4://u:p@h"},
        {"max_listing", "1e9"},
        {"trust_pasv_address", "1"},
        {"check_data_peer", "YES"},
        {"utf8", "yes"},
        {"tls", "yes"},
        {"tls_verify", "1"},
        {"tls_data", "private-ish"},
    };
    for (const auto& [name, value] : bad) {
        EXPECT_EQ(vt_ftp_set(s.get(), name, value), VT_FTP_E_USAGE) << name << "=" << value;
        EXPECT_NE(std::string(vt_ftp_error(s.get())).find(name), std::string::npos)
            << vt_ftp_error(s.get());
    }
    EXPECT_EQ(vt_ftp_set(s.get(), "no_such_option", "1"), VT_FTP_E_USAGE);
    EXPECT_NE(std::string(vt_ftp_error(s.get())).find("no_such_option"), std::string::npos);
    // A null name or value is misuse as well, not a way to reset an option.
    EXPECT_EQ(vt_ftp_set(s.get(), nullptr, "1"), VT_FTP_E_USAGE);
    EXPECT_EQ(vt_ftp_set(s.get(), "passive", nullptr), VT_FTP_E_USAGE);
    for (const auto& [name, value] :
         std::vector<std::pair<const char*, const char*>>{{"passive", "no"},
                                                          {"ip", "4"},
                                                          {"timeout", "5"},
                                                          {"connect_timeout", "7"},
                                                          {"proxy", "ftp://gate:2121"},
                                                          {"proxy", "none"},
                                                          {"trace", ""},
                                                          {"max_listing", "1000"},
                                                          {"trust_pasv_address", "yes"},
                                                          {"check_data_peer", "no"},
                                                          {"utf8", "no"},
                                                          {"tls", "no"},
                                                          {"tls_verify", "no"},
                                                          {"tls_ca_file", "no"}}) {
        EXPECT_EQ(vt_ftp_set(s.get(), name, value), VT_FTP_OK) << name << ": " << said(s.get());
        // The calls just before this loop failed, so the first pass shows that a success wipes an
        // older error.
        EXPECT_STREQ(vt_ftp_error(s.get()), "");
    }
}

// The TCP connection succeeds at once, so the limit can run out only while waiting for the
// greeting. An engine that timed just the TCP connect would hang here.
TEST_P(EngineErrors, ConnectTimeoutCoversTheGreeting) {
    ftp_script silent; // accepts, never greets
    scripted_server server(std::move(silent));
    handle s = new_handle(GetParam());
    ASSERT_EQ(vt_ftp_set(s.get(), "connect_timeout", "1"), VT_FTP_OK);
    EXPECT_EQ(vt_ftp_connect(s.get(), server.address().c_str(), server.port(), "test", "secret"),
              VT_FTP_E_TIMEOUT)
        << said(s.get());
    // After the timeout the handle is unconnected again, not half way through a login.
    EXPECT_EQ(vt_ftp_quote(s.get(), "NOOP"), VT_FTP_E_USAGE);
}

TEST_P(EngineErrors, TimeoutEndsACallWithoutProgress) {
    ftp_script script = login_script();
    // The server reads the NOOP and stays silent, so nothing but the time limit can end the call.
    script.on("NOOP").hang();
    scripted_server server(std::move(script));
    handle s = connected_to(server);
    ASSERT_EQ(vt_ftp_set(s.get(), "timeout", "1"), VT_FTP_OK); // any time, also connected
    EXPECT_EQ(vt_ftp_quote(s.get(), "NOOP"), VT_FTP_E_TIMEOUT) << said(s.get());
}

// A signal handler receives only the signal number, so the handle reaches it through this
// variable. It must be set before the handler is installed.
vt_ftp* signalled_handle = nullptr;

// Runs in signal context, where few functions may be called, so vt_ftp_cancel must keep to what a
// handler is allowed to do.
void cancel_from_signal(int) {
    vt_ftp_cancel(signalled_handle);
}

// A call blocked on a server that never answers ends as cancelled when another thread,
// or a signal handler, cancels it.
TEST_P(EngineErrors, CancelFromAnotherThreadOrASignalEndsAWait) {
    // Each way of cancelling gets its own server and handle, so the second round does not depend
    // on the state the first one left.
    for (const bool by_signal : {false, true}) {
        ftp_script script = login_script();
        script.on("NOOP").hang();
        scripted_server server(std::move(script));
        handle s = connected_to(server);
        // Counts the login's commands. With the four of login_script, the canceller waits for a
        // fifth, which is the NOOP.
        const std::size_t before = server.commands().size();
        signalled_handle = s.get();
        // The empty braces zero the flags, so SA_RESTART is not set and a blocking system call
        // interrupted by the handler may return with EINTR.
        struct sigaction action {};
        action.sa_handler = cancel_from_signal;
        struct sigaction previous {};
        ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
        // Started before the quote because that call blocks this thread. The wait is limited to 20
        // s, so the thread ends and the join returns even if the command never arrives.
        std::thread canceller([&] {
            // Once the command is out, the call is waiting for its reply.
            if (server.wait_commands(before + 1, 20s)) {
                // kill() addresses the process, so the system may run the handler on either
                // thread. The cancel has to reach the waiting call in both cases.
                if (by_signal) {
                    ::kill(::getpid(), SIGUSR1);
                } else {
                    vt_ftp_cancel(s.get());
                }
            }
        });
        EXPECT_EQ(vt_ftp_quote(s.get(), "NOOP"), VT_FTP_E_CANCELLED)
            << (by_signal ? "signal: " : "thread: ") << said(s.get());
        // The thread uses the handle and the server by reference, so it must end before they go
        // out of scope. It must also end before the old handler is restored, since SIGUSR1 ends
        // the process by default.
        canceller.join();
        sigaction(SIGUSR1, &previous, nullptr);
    }
}

// Nothing should be listening on the port just picked, so the local system refuses at once. That
// must be told apart from a timeout, and the error must name the host.
TEST_P(EngineErrors, RefusedConnectionIsConnect) {
    const std::uint16_t port = pick_free_port();
    handle s = new_handle(GetParam());
    EXPECT_EQ(vt_ftp_connect(s.get(), "127.0.0.1", port, "test", "secret"), VT_FTP_E_CONNECT)
        << said(s.get());
    EXPECT_NE(std::string(vt_ftp_error(s.get())).find("127.0.0.1"), std::string::npos);
}

TEST_P(EngineErrors, SocksProxyOnlyOnTheSocketEngine) {
    scripted_server server("127.0.0.1", 0);
    handle s = new_handle(GetParam());
    // Both engines accept the option. The system engine refuses it only when connecting, so
    // setting it proves nothing about support.
    ASSERT_EQ(vt_ftp_set(s.get(), "proxy",
                         ("socks5://127.0.0.1:" + std::to_string(server.port())).c_str()),
              VT_FTP_OK);
    // The socket engine is asked only to accept the option here. No connection through the proxy
    // is tried with it.
    if (GetParam() == VT_FTP_ENGINE_SYSTEM) {
        EXPECT_EQ(vt_ftp_connect(s.get(), "127.0.0.1", 21, "test", "secret"), VT_FTP_E_USAGE);
        EXPECT_NE(std::string(vt_ftp_error(s.get())).find("proxy"), std::string::npos);
        // The system engine must give up before it contacts the proxy.
        EXPECT_EQ(server.connections(), 0u);
    }
}

// A server that says 226 after 400 of 1000 bytes: the download fails as partial and the
// old file stays, whether the 150 announced the size (no SIZE is asked then) or only a
// SIZE after the transfer can tell. A server that announces nothing and refuses SIZE
// leaves nothing to hold the bytes against.
TEST_P(EngineErrors, ShortDownloadIsPartialAndLeavesNothing) {
    struct short_case {
        const char* name;
        const char* preliminary;
        const char* size_reply; // after the transfer; nullptr: SIZE must not be asked
        int expected;
    };
    // The three rows differ only in where the size of 1000 can be learnt: from the 150 reply, from
    // SIZE, or nowhere.
    const short_case cases[] = {
        {"announced", "150 Opening BINARY mode data connection for f.bin (1000 bytes).", nullptr,
         VT_FTP_E_PARTIAL},
        {"only SIZE tells", "150 Here it comes", "213 1000", VT_FTP_E_PARTIAL},
        {"nothing tells", "150 Here it comes", "550 No size", VT_FTP_OK},
    };
    for (const short_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir local("vt-ftp-local");
        // A file already under the target name shows whether a failed download touches it.
        write_file(local.path() / "f.bin", "old contents");
        ftp_script script = login_script();
        if (GetParam() == VT_FTP_ENGINE_SYSTEM) {
            script.on("TYPE I").reply("200 Binary");
        }
        script.on("PASV").pasv();
        // The data connection closes in the normal way and 226 reports success, so only the byte
        // count can show that 600 bytes are absent.
        script.on("RETR f.bin")
            .reply(c.preliminary)
            .accept_data()
            .send_data(std::string(400, 'x'))
            .close_data()
            .reply("226 Done");
        // Without a step for it, a SIZE from the engine would be outside the script, which the
        // check of errors() at the end is there to catch.
        if (c.size_reply != nullptr) {
            script.on("SIZE f.bin").reply(c.size_reply);
        }
        script.on("QUIT").reply("221 Bye").close();
        scripted_server server(std::move(script));
        handle s = connected_to(server);
        EXPECT_EQ(
            vt_ftp_get(s.get(), "f.bin", (local.path() / "f.bin").c_str(), 0, nullptr, nullptr),
            c.expected)
            << said(s.get()) << server.report();
        if (c.expected == VT_FTP_E_PARTIAL) {
            EXPECT_NE(std::string(vt_ftp_error(s.get())).find("400 of 1000 bytes"),
                      std::string::npos)
                << said(s.get());
            // The received bytes must not replace the old file until the length has been checked.
            EXPECT_EQ(read_file(local.path() / "f.bin"), "old contents");
        } else {
            // With no size to compare, the 400 bytes count as the whole file and take the place of
            // the old contents.
            EXPECT_EQ(read_file(local.path() / "f.bin"), std::string(400, 'x'));
        }
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(local.path())) {
            names.push_back(e.path().filename().string());
        }
        // In both outcomes the target is the only name left, so no side file of the transfer may
        // stay behind.
        EXPECT_EQ(names, std::vector<std::string>{"f.bin"});
        EXPECT_TRUE(server.errors().empty()) << server.report();
    }
}

// The limit is on bytes, not entries. The 50 names alone take 10 * 6 + 40 * 7 = 340 bytes, so the
// listing passes 300 whatever else its lines hold.
TEST_P(EngineErrors, ListingAboveTheLimitIsTooBig) {
    pyftpd_server server;
    for (int i = 0; i < 50; ++i) {
        write_file(server.root() / ("file-" + std::to_string(i)), "x");
    }
    handle s = new_handle(GetParam());
    ASSERT_EQ(vt_ftp_set(s.get(), "max_listing", "300"), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_connect(s.get(), server.address().c_str(), server.port(), "test", "secret"),
              VT_FTP_OK)
        << said(s.get());
    std::vector<listed> got;
    EXPECT_EQ(vt_ftp_list(s.get(), "", collect_entries, &got), VT_FTP_E_TOO_BIG);
    EXPECT_NE(std::string(vt_ftp_error(s.get())).find("max_listing"), std::string::npos);
    std::string raw;
    EXPECT_EQ(vt_ftp_list_raw(s.get(), "", collect_bytes, &raw), VT_FTP_E_TOO_BIG);
    // The raw listing is streamed, so some bytes may be handed out before the limit is noticed,
    // but not more than the limit itself.
    EXPECT_LE(raw.size(), 300u);
    // The session stays usable.
    EXPECT_EQ(vt_ftp_quote(s.get(), "NOOP"), VT_FTP_OK) << said(s.get());
    // 200 belongs to the NOOP. A late reply of the broken-off listing, read in its place, would
    // show a different code.
    EXPECT_EQ(vt_ftp_reply_code(s.get()), 200);
}

// The engine's name replaces the default numeric suffix, so a failure shows at once which engine
// it came from.
INSTANTIATE_TEST_SUITE_P(BothEngines, EngineErrors,
                         ::testing::Values(VT_FTP_ENGINE_SYSTEM, VT_FTP_ENGINE_SOCKET),
                         [](const auto& info) { return std::string(engine_name(info.param)); });

} // namespace
} // namespace vt::test
