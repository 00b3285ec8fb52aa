// Listening on any port, accepting, and adopting the accepted connection on another
// socket, the way an active-mode data connection comes up.
#include "socket_test_loop.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <set>
#include <vector>

namespace vt::test {
namespace {

using platform::socket_handle;
using platform::TSocketState;
using platform::TWSocket;

// Follows one connection across two sockets: listener accepts it, closes itself, and data takes
// over the handle and talks to the client.
TEST_F(SocketTest, ListenAcceptAdoptCarriesTheConnection) {
    TWSocket listener;
    TWSocket data;
    event_log listener_log, data_log;
    listener_log.attach(listener);
    data_log.attach(data);
    listener.SetAddr("0.0.0.0");
    listener.SetPort("0");
    listener.listen();
    EXPECT_EQ(listener.State(), TSocketState::wsListening);
    const std::uint16_t port = listener.local_address().port;
    ASSERT_NE(port, 0);

    std::string got;
    // event_log does not hook OnDataAvailable, so this handler does not displace one of
    // data_log's.
    data.OnDataAvailable = [&](TWSocket& x, std::uint16_t) {
        char b[256];
        int n;
        while ((n = x.receive(b, sizeof b)) > 0) {
            got.append(b, static_cast<std::size_t>(n));
        }
    };
    platform::socket_address accepted_peer;
    // Replaces the handler that listener_log had attached, so no "available" entry is recorded and
    // the listener's log ends up with its close alone.
    listener.OnSessionAvailable = [&](TWSocket& l, std::uint16_t) {
        socket_handle h = l.accept();
        ASSERT_TRUE(h.valid());
        // The peer address is copied while h still owns the connection; the move into adopt()
        // gives the handle away.
        accepted_peer = h.peer();
        // The listener closes inside its own event and before the adoption. An accepted connection
        // does not depend on its listener, so data can still carry it.
        l.close();
        data.adopt(std::move(h));
    };

    raw_client client("127.0.0.1", port);
    // Sent before the connection is adopted: it must still arrive.
    client.send("ping");
    ASSERT_TRUE(run_until([&] { return got == "ping"; })) << got;
    EXPECT_EQ(accepted_peer.ip_text(), "127.0.0.1");
    EXPECT_EQ(accepted_peer.port, local_endpoint(client.fd()).port);
    EXPECT_EQ(data.State(), TSocketState::wsConnected);
    EXPECT_EQ(data.peer_address(), accepted_peer);
    EXPECT_FALSE(data_log.has("connected")) << "an adopted handle raises no OnSessionConnected";
    EXPECT_EQ(listener.State(), TSocketState::wsClosed);
    EXPECT_EQ(listener_log.events, (std::vector<socket_event>{{"closed", 0}}));

    data.send_text("pong\r\n");
    EXPECT_EQ(client.read_line(), "pong");
    client.close();
    ASSERT_TRUE(run_until([&] { return data_log.has("closed"); }));
    // Sending "pong" may have logged a "sent" event before, so just the last entry is compared.
    EXPECT_EQ(data_log.events.back(), (socket_event{"closed", 0}));
}

// Both clients may be waiting before the loop first runs, and the handler takes one connection per
// call. If the listener were not told again about the one left over, the count would stay at 1 and
// the wait would time out.
TEST_F(SocketTest, EveryWaitingConnectionIsOffered) {
    TWSocket listener;
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    listener.listen();
    const std::uint16_t port = listener.local_address().port;
    // One accept per event: a second waiting connection needs a second event.
    std::vector<socket_handle> accepted;
    listener.OnSessionAvailable = [&](TWSocket& l, std::uint16_t) {
        socket_handle h = l.accept();
        if (h.valid()) {
            // Keeping the handles keeps both connections open until the clear() below.
            accepted.push_back(std::move(h));
        }
    };
    raw_client a("127.0.0.1", port);
    raw_client b("127.0.0.1", port);
    ASSERT_TRUE(run_until([&] { return accepted.size() == 2; }));

    // With nothing left waiting, accept() returns an invalid handle and sets 10035 (would block)
    // instead of throwing.
    socket_handle none = listener.accept();
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(listener.LastError(), 10035);
    listener.close();
    accepted.clear();
    EXPECT_TRUE(a.wait_closed());
    EXPECT_TRUE(b.wait_closed()) << "a handle never adopted closes its connection";
}

TEST_F(SocketTest, ListeningPortInUseRaises) {
    TWSocket first, second;
    for (auto* s : {&first, &second}) {
        s->SetAddr("127.0.0.1");
    }
    first.SetPort("0");
    first.listen();
    // The second socket gets the exact port drawn by the first, on the same address, so the
    // conflict is certain and needs no fixed port number.
    second.SetPort(std::to_string(first.local_address().port));
    try {
        second.listen();
        FAIL() << "listen on a port in use succeeded";
    } catch (const platform::ESocketException& e) {
        EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos)
            << e.what();
    }
    // A failed listen leaves the socket closed, so second needs no close() before the fixture
    // counts open sockets.
    EXPECT_EQ(second.State(), TSocketState::wsClosed);
    first.close();
}

// Compares the port of each new listener with a set of ports held by plain bound sockets; a single
// match means that a port was shared.
TEST_F(SocketTest, ListenersNeverShareAPortWithAnotherSocket) {
    // Sockets with SO_REUSEADDR that do not listen would let a listener with
    // SO_REUSEADDR share their port if it were set before the port is drawn. 900 of
    // them stay below a default limit of 1024 descriptors and still meet some thirty
    // of the 1000 draws.
    std::vector<unique_fd> held;
    // These ports stay taken for the whole test because held keeps the descriptors open.
    std::set<std::uint16_t> held_ports;
    for (int i = 0; i < 900; ++i) {
        held.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int fd = held.back().get();
        ASSERT_GE(fd, 0);
        const int one = 1;
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        held_ports.insert(local_endpoint(fd).port);
    }
    for (int i = 0; i < 1000; ++i) {
        TWSocket listener;
        listener.SetAddr("0.0.0.0");
        listener.SetPort("0");
        listener.listen();
        const std::uint16_t port = listener.local_address().port;
        EXPECT_EQ(held_ports.count(port), 0u) << "listener took held port " << port;
        // Closing in each round gives the port back, so at most one listener is open beside the
        // held sockets.
        listener.close();
    }
}

} // namespace
} // namespace vt::test
