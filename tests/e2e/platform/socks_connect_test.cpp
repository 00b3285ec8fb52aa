// Connecting through SOCKS servers: SOCKS 5 with and without authentication and SOCKS 4
// through dante and microsocks, SOCKS 4 and 4A through the SOCKS 4 server of the tests,
// and the codes of refused negotiations.
#include "socket_test_loop.hpp"
#include "support/peers.hpp"
#include "support/socks4_server.hpp"

#include <memory>

namespace vt::test {
namespace {

using platform::TSocketState;
using platform::TSocksAuthentication;
using platform::TWSocket;

// A socket is led through a SOCKS server to a listener owned by the test, and the outcome is
// judged by the code passed to OnSessionConnected. The tests fill this struct per table row and
// hand it to socks_connect, which applies the settings, connects and pumps the loop until the
// event arrives. After a code of 0, expect_tunnel accepts the proxied connection on the target and
// proves that data and the close pass through. The refusal test uses only the first step and
// compares the code. A close forgets the SOCKS server, so the settings are applied anew for each
// socket.
struct socks_setup {
    std::string server;
    std::uint16_t port;
    std::string level;
    std::string user, password; // user set: socksAuthenticateUsercode
};

// Connects s through the SOCKS server to target:target_port; returns the code of
// OnSessionConnected.
std::uint16_t socks_connect(TWSocket& s, const socks_setup& setup, const std::string& target,
                            std::uint16_t target_port) {
    // An optional tells "no event yet" apart from code 0, which means success.
    std::optional<std::uint16_t> result;
    s.OnSessionConnected = [&](TWSocket&, std::uint16_t code) { result = code; };
    s.SetSocksServer(setup.server);
    s.SetSocksPort(std::to_string(setup.port));
    s.SetSocksLevel(setup.level);
    s.SetSocksUsercode(setup.user);
    s.SetSocksPassword(setup.password);
    // The mode follows from the user name alone, at any level: the SOCKS 4 rows with user
    // "someone" or "x" also get socksAuthenticateUsercode, and an empty name gives
    // socksNoAuthentication.
    s.SetSocksAuthentication(setup.user.empty() ? TSocksAuthentication::socksNoAuthentication
                                                : TSocksAuthentication::socksAuthenticateUsercode);
    s.SetAddr(target);
    s.SetPort(std::to_string(target_port));
    s.connect();
    // Twice the default wait of run_until, as the negotiation involves a server and a second
    // connection behind it.
    EXPECT_TRUE(run_until([&] { return result.has_value(); }, std::chrono::seconds(20)));
    // On a timeout the caller gets 0xffff, a value that no table expects, so its comparison fails
    // as well.
    return result.value_or(0xffff);
}

// The connection through the proxy carries data both ways and closes.
void expect_tunnel(TWSocket& s, tcp_peer& target) {
    // The connection accepted here was opened by the SOCKS server, not by s. A failed ASSERT in
    // this helper leaves only the helper, and the calling loop goes on.
    unique_fd conn = accept_one(target.listener.get());
    ASSERT_TRUE(conn);
    std::string got;
    bool closed = false;
    // The handlers are in place before the target sends its first byte, so no input can arrive
    // unseen.
    s.OnDataAvailable = [&](TWSocket& x, std::uint16_t) {
        char b[64];
        int n;
        // One event may cover more than the 64 bytes of the buffer, so reading goes on until
        // receive returns no positive count.
        while ((n = x.receive(b, sizeof b)) > 0) {
            got.append(b, static_cast<std::size_t>(n));
        }
    };
    s.OnSessionClosed = [&](TWSocket&, std::uint16_t) { closed = true; };
    ASSERT_TRUE(send_all(conn.get(), "220 through the proxy\r\n"));
    // TCP may deliver the line in pieces, hence the wait for its end rather than for the first
    // event.
    ASSERT_TRUE(run_until([&] { return got.find("\r\n") != std::string::npos; }));
    EXPECT_EQ(got, "220 through the proxy\r\n");
    s.send_text("QUIT\r\n");
    // raw_client takes over the descriptor and conn is empty from here on. No loop pass runs
    // before read_line, so the test counts on send_text handing the short line to the system at
    // once.
    raw_client peer(std::move(conn));
    EXPECT_EQ(peer.read_line(), "QUIT");
    peer.close();
    // The close has to travel from the target through the SOCKS server to s, and the loop must run
    // for s to notice it.
    ASSERT_TRUE(run_until([&] { return closed; }));
    EXPECT_TRUE(s.SocksServer().empty()) << "a close forgets the SOCKS server";
    EXPECT_TRUE(s.SocksPort().empty());
    EXPECT_EQ(s.SocksLevel(), "5");
}

TEST_F(SocketTest, SocksThroughDante) {
    dante_server open_dante;
    dante_server auth_dante(dante_options{.username_auth = true});
    struct row {
        const char* name;
        dante_server* server;
        const char* level;
        const char* target;
        const char* user;
        const char* password;
    };
    const row rows[] = {
        {"socks5 no auth", &open_dante, "5", "127.0.0.1", "", ""},
        {"socks5 remote name", &open_dante, "5", "localhost", "", ""},
        {"socks5 credentials offered to an open server", &open_dante, "5", "127.0.0.1", unix_user,
         unix_password},
        {"socks4", &open_dante, "4", "127.0.0.1", "someone", ""},
        {"socks5 user/password", &auth_dante, "5", "127.0.0.1", unix_user, unix_password},
        {"SOCKS server given by name", &open_dante, "5", "127.0.0.1", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new listener for each row means that the accepted connection can only be the one this
        // row asked for.
        tcp_peer target;
        TWSocket s;
        const socks_setup setup{r.server->address(), r.server->port(), r.level, r.user, r.password};
        // ASSERT ends the test at the first failing row, since expect_tunnel would have no
        // connection to accept. The server's logs are printed only on failure.
        ASSERT_EQ(socks_connect(s, setup, r.target, target.port), 0) << r.server->logs();
        EXPECT_EQ(s.State(), TSocketState::wsConnected);
        expect_tunnel(s, target);
        // This also holds for rows without a user, where the value before and after is empty.
        EXPECT_EQ(s.SocksUsercode(), r.user) << "the user code survives the close";
    }
}

TEST_F(SocketTest, SocksThroughMicrosocks) {
    microsocks_server open_server;
    microsocks_server auth_server(
        microsocks_options{.credentials = std::make_pair(std::string("alice"), std::string("pw"))});
    // The string literals decay to const char* in the tuples, so both have the same type, as a
    // braced list in a range-for requires.
    for (const auto& [server, user, password] :
         {std::tuple{&open_server, "", ""}, std::tuple{&auth_server, "alice", "pw"}}) {
        SCOPED_TRACE(user);
        tcp_peer target;
        TWSocket s;
        ASSERT_EQ(socks_connect(s, {server->address(), server->port(), "5", user, password},
                                "127.0.0.1", target.port),
                  0);
        expect_tunnel(s, target);
    }
}

TEST_F(SocketTest, Socks4And4AThroughTheTestServer) {
    socks4_server server;
    struct row {
        const char* level;
        const char* target;
        bool socks4a;
    };
    for (const row r : {row{"4A", "localhost", true}, row{"4", "127.0.0.1", false},
                        row{"4A", "127.0.0.1", false}}) {
        SCOPED_TRACE(std::string(r.level) + " " + r.target);
        tcp_peer target;
        TWSocket s;
        // The server is shared by the rows and its list grows, so the count is taken first. The
        // third row starts from 2 and waits for 3, which makes back() its own request.
        const std::size_t before = server.requests().size();
        ASSERT_EQ(socks_connect(s, {server.address(), server.port(), r.level, "ftpuser", ""},
                                r.target, target.port),
                  0);
        ASSERT_TRUE(server.wait_for_requests(before + 1));
        const auto request = server.requests().back();
        EXPECT_EQ(request.socks4a, r.socks4a);
        EXPECT_EQ(request.command, 1);
        EXPECT_EQ(request.port, target.port);
        EXPECT_EQ(request.user_id, "ftpuser");
        // A 4A request carries the target in host, a plain one in address, so the field to compare
        // depends on the form received.
        EXPECT_EQ(request.socks4a ? request.host : request.address, r.target);
        expect_tunnel(s, target);
    }
}

TEST_F(SocketTest, RefusedSocksNegotiationsReportTheirCodes) {
    dante_server open_dante;
    dante_server auth_dante(dante_options{.username_auth = true});
    microsocks_server auth_micro(
        microsocks_options{.credentials = std::make_pair(std::string("alice"), std::string("pw"))});
    socks4_server refusing;
    refusing.set_refuse(true);
    tcp_peer target;
    // The port was bound and released again, so connects to it are refused. It serves twice: as
    // target behind dante it must give 20011, and in place of the SOCKS server 10061, which shows
    // that the two hops are told apart.
    const std::uint16_t nowhere = closed_port();
    struct row {
        const char* name;
        socks_setup setup;
        std::string target;
        std::uint16_t port;
        std::uint16_t code;
    };
    // Different causes may share a code: 20002 is expected both from the dante server that wants
    // user and password and from the test server told to refuse.
    const row rows[] = {
        {"wrong password",
         {auth_dante.address(), auth_dante.port(), "5", unix_user, "wrong"},
         "127.0.0.1",
         target.port,
         20006},
        {"socks4 where only user/password is allowed",
         {auth_dante.address(), auth_dante.port(), "4", "x", ""},
         "127.0.0.1",
         target.port,
         20002},
        {"no credentials for a server that needs them",
         {auth_micro.address(), auth_micro.port(), "5", "", ""},
         "127.0.0.1",
         target.port,
         20005},
        {"target refuses the connection",
         {open_dante.address(), open_dante.port(), "5", "", ""},
         "127.0.0.1",
         nowhere,
         20011},
        {"socks4 request rejected",
         {refusing.address(), refusing.port(), "4", "x", ""},
         "127.0.0.1",
         target.port,
         20002},
        {"socks4 cannot carry a host name",
         {open_dante.address(), open_dante.port(), "4", "x", ""},
         "localhost",
         target.port,
         20016},
        {"SOCKS server name unknown",
         {"no-such-host.invalid", open_dante.port(), "5", "", ""},
         "127.0.0.1",
         target.port,
         11001},
        {"nothing listens where the SOCKS server should be",
         {"127.0.0.1", nowhere, "5", "", ""},
         "127.0.0.1",
         target.port,
         10061},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TWSocket s;
        event_log log;
        // socks_connect then puts its own handler on OnSessionConnected, so the log never holds
        // "connected" here. It is used for the "closed" check.
        log.attach(s);
        EXPECT_EQ(socks_connect(s, r.setup, r.target, r.port), r.code);
        // A stray close event could still be queued when the connect code arrives. These passes
        // give it the chance to run before its absence is checked.
        drain_loop();
        EXPECT_EQ(s.State(), TSocketState::wsClosed);
        EXPECT_FALSE(log.has("closed")) << "a failed connect is not a closed session";
        // A failed connect resets the SOCKS server just as a close does, so a retry on the same
        // socket must set it again.
        EXPECT_TRUE(s.SocksServer().empty());
    }
}

TEST_F(SocketTest, SocketWithASocksServerRefusesToListen) {
    TWSocket s;
    // Address and port would be fine for listening, which leaves the SOCKS server as the reason
    // for the exception. The socket stays closed, so no close() is needed.
    s.SetSocksServer("127.0.0.1");
    s.SetAddr("127.0.0.1");
    s.SetPort("0");
    EXPECT_THROW(s.listen(), platform::ESocketException);
    EXPECT_EQ(s.State(), TSocketState::wsClosed);
}

} // namespace
} // namespace vt::test
