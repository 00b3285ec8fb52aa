// Settings: their defaults, their return to defaults after every close, the SOCKS rules,
// and clear errors for misuse and for settings that do not parse. Also the message-pump
// hook and the terminated mark.
#include "socket_test_loop.hpp"
#include "support/socks4_server.hpp"

#include <functional>
#include <optional>

namespace vt::test {
namespace {

using platform::ESocketException;
using platform::TSocketLingerOnOff;
using platform::TSocketState;
using platform::TSocksAuthentication;
using platform::TWSocket;
using platform::TWSocketOption;
using platform::TWSocketOptions;

// These tests drive a TWSocket against a local listener and check what its settings hold before,
// during and after use. The helper here is the shared yardstick: it is applied to a fresh socket,
// inside the close event and after the close, so all three must agree. The misuse tests walk
// tables of closures, run each one in a try block and compare the exception text. Progress comes
// from run_until, which pumps the thread's message loop, and a socket that was opened has to be
// closed before its test ends because the fixture's TearDown counts live ones.
void expect_defaults(const TWSocket& s) {
    EXPECT_EQ(s.Addr(), "");
    EXPECT_EQ(s.Port(), "");
    EXPECT_EQ(s.Proto(), "tcp");
    EXPECT_EQ(s.LocalAddr(), "0.0.0.0");
    EXPECT_EQ(s.LingerOnOff(), TSocketLingerOnOff::wsLingerOn);
    EXPECT_EQ(s.LingerTimeout(), 0);
    EXPECT_TRUE(s.ComponentOptions().empty());
    EXPECT_EQ(s.SocksServer(), "");
    EXPECT_EQ(s.SocksPort(), "");
    EXPECT_EQ(s.SocksLevel(), "5");
}

TEST_F(SocketTest, EveryCloseReturnsToTheDefaultSettings) {
    TWSocket fresh;
    expect_defaults(fresh);
    EXPECT_EQ(fresh.State(), TSocketState::wsClosed);

    // Both ends of a connection: closed locally, and closed by the peer.
    for (const bool local_close : {true, false}) {
        // Each pass builds a new peer and socket, so nothing left by the local close can hide a
        // fault in the peer close.
        SCOPED_TRACE(local_close ? "local close" : "peer close");
        tcp_peer peer;
        TWSocket s;
        bool up = false, closed = false;
        s.OnSessionConnected = [&](TWSocket&, std::uint16_t) { up = true; };
        s.OnDataAvailable = discard_input;
        s.OnSessionClosed = [&](TWSocket& x, std::uint16_t) {
            closed = true;
            // Checking inside the handler fixes the order: the settings are reset before
            // OnSessionClosed runs, so a handler that reads Addr or Port finds the defaults, not
            // the ended connection's values.
            expect_defaults(x); // already back when the event fires
        };
        s.SetAddr("127.0.0.1");
        s.SetPort(peer.port_text());
        // Local address, linger mode, timeout and options all get values unlike the defaults, for
        // example timeout 10 against 0, so a setting that the close forgot to reset shows up.
        s.SetLocalAddr("127.0.0.1");
        s.SetLingerOnOff(TSocketLingerOnOff::wsLingerOff);
        s.SetLingerTimeout(10);
        s.SetComponentOptions(TWSocketOption::wsoNoReceiveLoop);
        // No SOCKS server is set, so the connection goes straight to the peer and these three are
        // only stored. They are the settings a close must keep, as the end of the loop body
        // checks.
        s.SetSocksUsercode("user");
        s.SetSocksPassword("pw");
        s.SetSocksAuthentication(TSocksAuthentication::socksAuthenticateUsercode);
        s.connect();
        ASSERT_TRUE(run_until([&] { return up; }));
        EXPECT_EQ(s.local_address().ip_text(), "127.0.0.1");
        unique_fd conn = accept_one(peer.listener.get());
        // A local close has to raise OnSessionClosed before close() returns, since no loop pass
        // runs between it and the check of closed. A close by the peer is only noticed by pumping
        // the loop.
        if (local_close) {
            s.close();
        } else {
            conn.reset();
            ASSERT_TRUE(run_until([&] { return closed; }));
        }
        EXPECT_TRUE(closed);
        expect_defaults(s);
        EXPECT_EQ(s.SocksUsercode(), "user");
        EXPECT_EQ(s.SocksPassword(), "pw");
        EXPECT_EQ(s.SocksAuthentication(), TSocksAuthentication::socksAuthenticateUsercode);
    }
}

TEST_F(SocketTest, SocksSettingsChangeOnlyWhileClosed) {
    TWSocket s;
    // Blanks and tabs around the text are dropped on setting: "  gate " reads back as "gate" and "
    // 1080\t" as "1080".
    s.SetSocksServer("  gate ");
    s.SetSocksPort(" 1080\t");
    EXPECT_EQ(s.SocksServer(), "gate");
    EXPECT_EQ(s.SocksPort(), "1080");
    s.SetSocksLevel("4A");
    EXPECT_EQ(s.SocksLevel(), "4A");
    // A refused level must leave the earlier one in place, so "4A" is still there after "6"
    // throws.
    EXPECT_THROW(s.SetSocksLevel("6"), ESocketException);
    EXPECT_EQ(s.SocksLevel(), "4A");
    s.SetSocksServer("");
    EXPECT_EQ(s.SocksServer(), "");

    TWSocket listening;
    listening.SetAddr("127.0.0.1");
    listening.SetPort("0");
    // Port 0 lets the system pick a free port. Listening is enough to count as not closed, so no
    // connection is needed to provoke the errors below.
    listening.listen();
    struct row {
        std::function<void()> change;
        const char* message;
    };
    const row rows[] = {
        {[&] { listening.SetSocksLevel("4"); }, "Can't change socks level if not closed"},
        {[&] { listening.SetSocksServer("gate"); }, "Can't change socks server if not closed"},
        {[&] { listening.SetSocksPort("1080"); }, "Can't change socks port if not closed"},
    };
    for (const auto& r : rows) {
        try {
            // A setter that throws skips ADD_FAILURE and lands in the catch. The whole text is
            // compared here, not a part of it.
            r.change();
            ADD_FAILURE() << "accepted: " << r.message;
        } catch (const ESocketException& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
    // The refused changes must not have been stored before the throw, so the level and server
    // still hold their defaults.
    EXPECT_EQ(listening.SocksLevel(), "5");
    EXPECT_EQ(listening.SocksServer(), "");
    // The user code and password may change at any time.
    listening.SetSocksUsercode("u");
    listening.SetSocksPassword("p");
    EXPECT_EQ(listening.SocksPassword(), "p");
    listening.close();
}

TEST_F(SocketTest, MisuseAndUnparsableSettingsRaiseClearErrors) {
    tcp_peer peer;
    struct row {
        const char* name;
        std::function<void(TWSocket&)> act;
        const char* message_part;
    };
    // Only fills in the two settings. Each row makes its own connect or listen call, because the
    // errors are expected from the closure as a whole.
    auto target = [&](TWSocket& s, const std::string& addr, const std::string& port) {
        s.SetAddr(addr);
        s.SetPort(port);
    };
    const row rows[] = {
        {"port not a number or service",
         [&](TWSocket& s) {
             target(s, "127.0.0.1", "notaport");
             s.connect();
         },
         "invalid port 'notaport'"},
        {"port out of range",
         [&](TWSocket& s) {
             // 70000 is a number but exceeds 65535, the largest TCP port, and must be refused
             // rather than cut to 16 bits, which would give 4464.
             target(s, "127.0.0.1", "70000");
             s.connect();
         },
         "invalid port '70000'"},
        {"port missing",
         [&](TWSocket& s) {
             target(s, "127.0.0.1", "");
             s.connect();
         },
         "port not assigned"},
        {"address does not parse",
         [&](TWSocket& s) {
             // Classic inet_aton rules would read "1.2.3" as 1.2.0.3. Here three parts count as an
             // error, so a change of the parsing routine could break this row.
             target(s, "1.2.3", peer.port_text());
             s.connect();
         },
         "invalid address '1.2.3'"},
        {"address missing",
         [&](TWSocket& s) {
             target(s, "", peer.port_text());
             s.connect();
         },
         "address not assigned"},
        {"local address does not parse",
         [&](TWSocket& s) {
             target(s, "127.0.0.1", peer.port_text());
             s.SetLocalAddr("here");
             s.connect();
         },
         "invalid local address 'here'"},
        {"protocol other than tcp",
         [&](TWSocket& s) {
             target(s, "127.0.0.1", peer.port_text());
             s.SetProto("udp");
             s.connect();
         },
         "unsupported protocol 'udp'"},
        {"connect while connecting",
         [&](TWSocket& s) {
             target(s, "127.0.0.1", peer.port_text());
             // The second call follows with no loop pass in between, so the first attempt has not
             // been reported as finished and the socket has already left the closed state.
             s.connect();
             s.connect();
         },
         "not closed"},
        {"listen address does not parse",
         [&](TWSocket& s) {
             target(s, "0.0.0.256", "0");
             s.listen();
         },
         "invalid address '0.0.0.256'"},
        {"accept without listening", [&](TWSocket& s) { s.accept(); }, "not listening"},
        {"adopt an empty handle", [&](TWSocket& s) { s.adopt({}); }, "invalid socket handle"},
        {"local address of a closed socket", [&](TWSocket& s) { s.local_address(); },
         "socket is closed"},
        {"peer address of a closed socket", [&](TWSocket& s) { s.peer_address(); },
         "not connected"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TWSocket s;
        try {
            r.act(s);
            ADD_FAILURE() << "no exception";
        } catch (const ESocketException& e) {
            // The expected text is searched for anywhere in the message, so wording around it may
            // change without breaking the row.
            EXPECT_NE(std::string(e.what()).find(r.message_part), std::string::npos) << e.what();
        }
        // The row that connects twice leaves an attempt under way, which would fail the count in
        // TearDown. For rows that never opened anything, close() has to be harmless.
        s.close();
    }
    // Operations that are no error in the wrong state simply do nothing.
    TWSocket idle;
    char b[4];
    // Both calls report failure through -1 and LastError instead of an exception, unlike the
    // misuse rows above.
    EXPECT_EQ(idle.receive(b, sizeof b), -1);
    EXPECT_EQ(idle.LastError(), 10057);
    EXPECT_EQ(idle.send_text("x"), -1);
    EXPECT_EQ(idle.LastError(), 10057);
    idle.close_delayed();
    idle.shutdown(2);
    idle.apply_linger();
    EXPECT_EQ(idle.State(), TSocketState::wsClosed);
}

TEST_F(SocketTest, ServiceNamesAreAcceptedAsPorts) {
    // The SOCKS 4 server of the tests records the port it was asked for, so no server
    // needs to listen on port 21.
    socks4_server server;
    TWSocket s;
    std::optional<std::uint16_t> result;
    // The code is kept but not compared: only the port in the recorded request matters, whatever
    // the outcome of the connect.
    s.OnSessionConnected = [&](TWSocket&, std::uint16_t code) { result = code; };
    s.SetSocksServer(server.address());
    s.SetSocksPort(std::to_string(server.port()));
    s.SetSocksLevel("4");
    s.SetAddr("127.0.0.1");
    // The blanks are dropped and the service name is looked up, so " ftp " has to arrive at the
    // server as port 21.
    s.SetPort(" ftp ");
    s.connect();
    ASSERT_TRUE(run_until([&] { return result.has_value(); }));
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(server.requests().front().port, 21);
    s.close();
}

TEST_F(SocketTest, ProcessMessagesSetsTheTerminatedMarkOrDefersToTheHook) {
    auto& loop = platform::message_loop::current();
    TWSocket s;
    EXPECT_FALSE(s.Terminated());
    platform::PostQuitMessage(0);
    EXPECT_TRUE(s.ProcessMessages());
    EXPECT_TRUE(s.Terminated());
    // The mark on the socket and the quit state on the loop are separate, so both are cleared
    // before the second half. Otherwise the later check of quit_received would see the first quit.
    s.SetTerminated(false);
    loop.clear_quit();

    int pumped = 0;
    s.OnMessagePump = [&](TWSocket& sender) {
        ++pumped;
        EXPECT_EQ(&sender, &s);
    };
    platform::PostQuitMessage(0);
    // With a hook set, the posted quit stays unhandled: the hook runs once and the result is
    // false.
    EXPECT_FALSE(s.ProcessMessages());
    EXPECT_EQ(pumped, 1);
    EXPECT_FALSE(loop.quit_received()) << "the hook replaces the default processing";
    s.OnMessagePump = nullptr;
    // No new quit is posted. The one left waiting during the hook call is picked up now that
    // default processing is back, and it is cleared afterwards because the loop belongs to the
    // thread and outlives this test.
    EXPECT_TRUE(s.ProcessMessages());
    loop.clear_quit();
}

} // namespace
} // namespace vt::test
