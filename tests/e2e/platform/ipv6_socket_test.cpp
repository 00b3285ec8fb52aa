// The socket over IPv6 on ::1: connecting and listening, the addresses it reports, which
// literals and lookups each family setting allows, A and AAAA lookups through c-ares, and a
// SOCKS 5 request for an IPv6 target. Skipped on a machine without ::1.
#include "socket_test_loop.hpp"
#include "support/files.hpp"
#include "support/peers.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <optional>

namespace vt::test {
namespace {

using platform::ESocketException;
using platform::ip_family;
using platform::socket_handle;
using platform::TSocketState;
using platform::TWSocket;

// An OnDataAvailable handler that appends all a socket offers to got.
TWSocket::TNotifyErrorEvent append_to(std::string& got) {
    // The handler keeps a reference to got, not a copy, so the string has to live for as long as
    // the socket can still raise the event.
    return [&got](TWSocket& x, std::uint16_t) {
        char b[64];
        int n;
        // Reading goes on until receive gives 0 or less, because one event can stand for more than
        // the 64 bytes of b.
        while ((n = x.receive(b, sizeof b)) > 0)
            got.append(b, static_cast<std::size_t>(n));
    };
}

class Ipv6SocketTest : public SocketTest {
protected:
    // A skip raised in SetUp keeps the test body from running at all, so no test here needs a
    // check of its own. The inherited TearDown still runs.
    void SetUp() override {
        if (!has_ipv6_loopback())
            GTEST_SKIP() << "this machine has no IPv6 loopback address ::1";
    }
};

TEST_F(Ipv6SocketTest, ConnectsToAnIpv6PeerAndReportsBothEnds) {
    // Port 0 lets the system draw a free port, which is then read back from the descriptor.
    unique_fd listener = listen_on("::1", 0);
    const std::uint16_t port = local_endpoint(listener.get()).port;
    TWSocket s;
    s.set_family(ip_family::v6);
    // The optional tells "no event yet" from an event with code 0; a plain number starting at 0
    // would look like success before anything happened.
    std::optional<std::uint16_t> connected;
    s.OnSessionConnected = [&](TWSocket&, std::uint16_t code) { connected = code; };
    s.SetAddr("::1");
    s.SetPort(std::to_string(port));
    s.connect();
    ASSERT_TRUE(run_until([&] { return connected.has_value(); }));
    ASSERT_EQ(*connected, 0);
    // The kernel finishes the handshake in the listen backlog, so s can report its connection
    // before the test accepts the other end.
    unique_fd conn = accept_one(listener.get());
    ASSERT_TRUE(conn);
    EXPECT_EQ(s.peer_address().family, ip_family::v6);
    EXPECT_EQ(s.peer_address().ip_text(), "::1");
    EXPECT_EQ(s.peer_address().port, port);
    EXPECT_EQ(s.local_address().ip_text(), "::1");
    // The port s was given locally is the one the accepted end sees as its peer's, so the two must
    // match.
    EXPECT_EQ(s.local_address().port, peer_endpoint(conn.get()).port);

    std::string got;
    s.OnDataAvailable = append_to(got);
    ASSERT_TRUE(send_all(conn.get(), "220 over six\r\n"));
    ASSERT_TRUE(run_until([&] { return got == "220 over six\r\n"; })) << got;
    s.send_text("QUIT\r\n");
    // The descriptor moves into peer here and conn is empty afterwards, which is why the greeting
    // is sent through conn first.
    raw_client peer(std::move(conn));
    EXPECT_EQ(peer.read_line(), "QUIT");
    s.close();
    EXPECT_EQ(s.family(), ip_family::v6) << "the family survives a close";
}

TEST_F(Ipv6SocketTest, ListensOnIpv6AndSeesIpv4PeersAsIpv4) {
    TWSocket listener;
    listener.set_family(ip_family::any);
    listener.SetAddr("::");
    listener.SetPort("0");
    listener.listen(); // every IPv6 address, and IPv4 through the same socket
    // Port 0 was asked for, so the drawn port has to be read from the listening socket before a
    // client can connect.
    const platform::socket_address bound = listener.local_address();
    EXPECT_EQ(bound.family, ip_family::v6);
    EXPECT_EQ(bound.ip_text(), "::");

    std::vector<platform::socket_address> peers;
    listener.OnSessionAvailable = [&](TWSocket& l, std::uint16_t) {
        // Accepts until an invalid handle says the queue is empty. Nothing but the peer address is
        // kept: the handle itself is given up as the next one is assigned, which is enough for a
        // test of addresses.
        for (socket_handle h = l.accept(); h.valid(); h = l.accept())
            peers.push_back(h.peer());
    };
    raw_client six("::1", bound.port);
    // Waiting for the first peer before the second connects fixes the order: peers[0] is the IPv6
    // client and peers[1] the IPv4 one.
    ASSERT_TRUE(run_until([&] { return peers.size() == 1; }));
    raw_client four("127.0.0.1", bound.port);
    ASSERT_TRUE(run_until([&] { return peers.size() == 2; }));
    EXPECT_EQ(peers[0].ip_text(), "::1");
    EXPECT_EQ(peers[0].port, local_endpoint(six.fd()).port);
    // An IPv4-mapped peer is the IPv4 address, so it compares equal to an IPv4 control
    // connection's peer.
    EXPECT_EQ(peers[1].family, ip_family::v4);
    EXPECT_EQ(peers[1].ip_text(), "127.0.0.1");
    platform::socket_address loopback4;
    ASSERT_TRUE(platform::parse_ip_literal("127.0.0.1", loopback4));
    EXPECT_TRUE(peers[1].same_host(loopback4));
    EXPECT_FALSE(peers[0].same_host(loopback4));
    listener.close();
}

TEST_F(Ipv6SocketTest, AnIpv6OnlyListenerTakesNoIpv4Connection) {
    TWSocket listener;
    listener.set_family(ip_family::v6);
    listener.SetPort("0");
    listener.listen(); // no Addr: "::"
    const platform::socket_address bound = listener.local_address();
    EXPECT_EQ(bound.ip_text(), "::");
    // The IPv4 attempt comes with its counterpart on the same port below: ::1 getting through
    // shows that the refusal is due to the family and not to a dead listener. Neither needs an
    // accept, since the backlog completes a handshake by itself.
    EXPECT_FALSE(connect_to("127.0.0.1", bound.port, std::chrono::seconds(5)));
    EXPECT_TRUE(connect_to("::1", bound.port, std::chrono::seconds(5)));
    listener.close();
}

// Every row uses one socket twice, first for a lookup and then for a connect, so both must agree
// on whether the literal fits the family. For example, "::1" under v4 gives a dns event with 11001
// and then an exception from connect(), while "[::1]" under v6 gives "::1" and gets as far as a
// refused connection.
TEST_F(Ipv6SocketTest, TheFamilyDecidesWhichLiteralsAreUsed) {
    struct row {
        ip_family family;
        const char* literal;
        bool usable;        // lookup succeeds inside the call, connect() takes it
        const char* result; // DnsResult when usable
    };
    const row rows[] = {
        {ip_family::v4, "127.0.0.1", true, "127.0.0.1"},
        {ip_family::v4, "::1", false, ""},
        {ip_family::v6, "::1", true, "::1"},
        {ip_family::v6, "[::1]", true, "::1"},
        {ip_family::v6, "0:0:0:0:0:0:0:1", true, "::1"},
        {ip_family::v6, "127.0.0.1", false, ""},
        {ip_family::any, "127.0.0.1", true, "127.0.0.1"},
        {ip_family::any, "::1", true, "::1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.literal) + " family " +
                     std::to_string(static_cast<int>(r.family)));
        TWSocket s;
        s.set_family(r.family);
        event_log log;
        log.attach(s);
        s.dns_lookup(r.literal);
        if (r.usable) {
            EXPECT_EQ(log.events, (std::vector<socket_event>{{"dns", 0}}));
            EXPECT_EQ(s.DnsResult(), r.result);
        } else {
            EXPECT_TRUE(log.events.empty()) << "a refused literal fails from the queue";
            ASSERT_TRUE(run_until([&] { return log.has("dns"); }));
            // A literal of the wrong family ends with the same code as an unknown host name.
            EXPECT_EQ(log.events, (std::vector<socket_event>{{"dns", 11001}}));
        }
        s.SetAddr(r.literal);
        s.SetPort("1");
        if (r.usable) {
            s.connect(); // to a port nothing listens on: refused later
            ASSERT_TRUE(run_until([&] { return log.has("connected"); }));
            // The log still holds the dns event from the first half, so the last entry is the one
            // to compare. Code 10061 (connection refused) shows that the literal was accepted and
            // a real attempt was made.
            EXPECT_EQ(log.events.back(), (socket_event{"connected", 10061}));
        } else {
            // Unlike the lookup, which reports a refused literal through its event, connect()
            // throws at once and leaves the socket closed, so there is nothing to wait for or to
            // clean up.
            EXPECT_THROW(s.connect(), ESocketException);
            EXPECT_EQ(s.State(), TSocketState::wsClosed);
        }
    }
}

TEST_F(Ipv6SocketTest, NamesResolveToTheAddressesOfTheFamilyAsked) {
    // c-ares answers from /etc/hosts before it asks a name server: this process gets a
    // mount namespace of its own with a hosts file holding names of ours.
    temp_dir dir("vt_hosts");
    const auto hosts = dir.path() / "hosts";
    // The name dual has an address of each family, so the setting alone picks the answer; six has
    // no IPv4 address, so "any" has to come up with ::1.
    write_file(hosts, "127.0.0.1 dual.vt-test\n::1 dual.vt-test\n::1 six.vt-test\n");
    // The order matters: first a separate mount namespace, then private propagation so that later
    // mounts do not spread back to the system, and last the bind over /etc/hosts. The chain stops
    // at the first failure, so the real file is never covered without the two steps before it.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot give the test a hosts file of its own (needs root)";
    struct row {
        ip_family family;
        const char* name;
        const char* result;
    };
    const row rows[] = {
        {ip_family::v4, "dual.vt-test", "127.0.0.1"},
        {ip_family::v6, "dual.vt-test", "::1"},
        {ip_family::v6, "six.vt-test", "::1"},
        {ip_family::any, "six.vt-test", "::1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        TWSocket s;
        s.set_family(r.family);
        event_log log;
        log.attach(s);
        s.dns_lookup(r.name);
        ASSERT_TRUE(run_until([&] { return log.has("dns"); }, std::chrono::seconds(30)));
        EXPECT_EQ(log.events, (std::vector<socket_event>{{"dns", 0}}));
        EXPECT_EQ(s.DnsResult(), r.result);
    }
}

// Runs the same connect at three SOCKS levels. A version 4 request has room for a 4-byte address
// only, so levels 4 and 4A end with 20016, delivered through OnSessionConnected and not thrown by
// connect().
TEST_F(Ipv6SocketTest, SocksCarriesAnIpv6TargetOnlyInVersion5) {
    microsocks_server socks;
    unique_fd target = listen_on("::1", 0);
    const std::uint16_t target_port = local_endpoint(target.get()).port;
    struct row {
        const char* level;
        std::uint16_t code;
    };
    for (const row r : {row{"5", 0}, row{"4", 20016}, row{"4A", 20016}}) {
        SCOPED_TRACE(r.level);
        TWSocket s;
        std::optional<std::uint16_t> result;
        s.OnSessionConnected = [&](TWSocket&, std::uint16_t code) { result = code; };
        s.SetSocksServer(socks.address());
        s.SetSocksPort(std::to_string(socks.port()));
        s.SetSocksLevel(r.level);
        s.SetAddr("::1");
        s.SetPort(std::to_string(target_port));
        s.connect();
        // Waits for any result and not for success, since two of the three rows are meant to fail.
        ASSERT_TRUE(run_until([&] { return result.has_value(); }, std::chrono::seconds(20)));
        EXPECT_EQ(*result, r.code);
        if (r.code == 0) {
            unique_fd conn = accept_one(target.get());
            ASSERT_TRUE(conn) << "the SOCKS server reached the IPv6 target";
            ASSERT_TRUE(send_all(conn.get(), "hello\r\n"));
            std::string got;
            // The handler may be set after the text was sent: the message loop next runs in the
            // run_until below, so the data is still waiting to be reported.
            s.OnDataAvailable = append_to(got);
            ASSERT_TRUE(run_until([&] { return got == "hello\r\n"; })) << got;
            s.close();
        }
    }
}

} // namespace
} // namespace vt::test
