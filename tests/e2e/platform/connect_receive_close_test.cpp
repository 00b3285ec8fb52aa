// Connecting, receiving and the end of a connection: refused connects, a peer that
// closes with data still on its way, resets, and sockets destroyed or failing inside
// their own events.
#include "socket_test_loop.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace vt::test {
namespace {

using platform::TSocketState;
using platform::TWSocket;
using platform::TWSocketOption;

// Sockets run on the test thread's message loop against peers on the loopback address, and the
// events they raise are recorded with their codes and compared. The usual path is to connect, let
// the peer act, run the loop until the awaited event shows, then drain the loop and compare. The
// draining matters: an event raised twice or too late would otherwise stay in the queue unseen.
// Codes are Winsock numbers, such as 10061 for a refused connection. Handlers capture the test's
// local variables by reference, so they must not run after those are gone.
TEST_F(SocketTest, ConnectsThenSendsAndReceivesAndClosesSynchronously) {
    tcp_peer peer;
    TWSocket s;
    event_log log;
    log.attach(s);
    std::string got;
    // Reads until receive returns zero or less, so one event takes everything that has arrived,
    // however the stream was split.
    s.OnDataAvailable = [&](TWSocket& x, std::uint16_t) {
        char b[100];
        int n;
        while ((n = x.receive(b, sizeof b)) > 0) {
            got.append(b, static_cast<std::size_t>(n));
        }
    };
    s.SetAddr("127.0.0.1");
    s.SetPort(peer.port_text());
    s.connect();
    EXPECT_EQ(s.State(), TSocketState::wsConnecting);
    EXPECT_TRUE(log.events.empty()) << "the outcome of a connect comes from the queue";
    ASSERT_TRUE(run_until([&] { return log.has("connected"); }));
    EXPECT_EQ(log.events, (std::vector<socket_event>{{"connected", 0}}));
    EXPECT_EQ(s.State(), TSocketState::wsConnected);

    unique_fd conn = accept_one(peer.listener.get());
    ASSERT_TRUE(conn);
    // Each side's view of the other's port must match, which shows that the accepted connection is
    // this socket's and not a stray one.
    EXPECT_EQ(peer_endpoint(conn.get()).port, s.local_address().port);
    EXPECT_EQ(s.peer_address().port, peer.port);
    EXPECT_EQ(s.peer_address().ip_text(), "127.0.0.1");

    ASSERT_TRUE(send_all(conn.get(), "hello"));
    ASSERT_TRUE(run_until([&] { return got == "hello"; })) << got;

    EXPECT_EQ(s.send_text("world"), 5);
    EXPECT_FALSE(log.has("sent")) << "OnDataSent never fires inside send()";
    ASSERT_TRUE(run_until([&] { return log.has("sent"); }));
    raw_client client(std::move(conn));
    char b[5];
    ASSERT_TRUE(wait_readable(client.fd(), std::chrono::seconds(5)));
    // MSG_WAITALL collects all five bytes even if they arrive in pieces; the wait before it puts a
    // limit on how long the first may take.
    ASSERT_EQ(::recv(client.fd(), b, sizeof b, MSG_WAITALL), 5);
    EXPECT_EQ(std::string(b, 5), "world");

    s.close();
    // Checked before the loop runs again, so the event can only have come from close() itself.
    EXPECT_EQ(log.events.back(), (socket_event{"closed", 0})) << "fired inside close()";
    EXPECT_EQ(s.State(), TSocketState::wsClosed);
    s.close(); // a second close does nothing
    drain_loop();
    EXPECT_EQ(log.count("closed"), 1u);
    EXPECT_EQ(log.count("sent"), 1u);
    EXPECT_TRUE(client.wait_closed());
}

TEST_F(SocketTest, RefusedConnectReportsTheCodeAndNoClose) {
    TWSocket s;
    event_log log;
    log.attach(s);
    s.SetAddr("127.0.0.1");
    s.SetPort(std::to_string(closed_port()));
    s.connect();
    ASSERT_TRUE(run_until([&] { return log.has("connected"); }));
    // Gives a wrongly queued close event the chance to show before the exact comparison.
    drain_loop();
    EXPECT_EQ(log.events, (std::vector<socket_event>{{"connected", 10061}}));
    EXPECT_EQ(s.State(), TSocketState::wsClosed);
    EXPECT_TRUE(s.Port().empty()) << "a failed connect leaves default settings";
    s.close();
    EXPECT_EQ(log.count("closed"), 0u);
}

// A socket closed while its connect is still under way (or while it waits for the
// SOCKS server's name) ends with OnSessionClosed(0) inside close() and nothing after.
TEST_F(SocketTest, ClosingBeforeTheConnectCompletesGivesOneCloseAndNoConnect) {
    tcp_peer peer;
    for (const char* socks_server : {"", "localhost"}) {
        SCOPED_TRACE(*socks_server ? "waiting for the SOCKS server's name" : "connecting");
        TWSocket s;
        event_log log;
        log.attach(s);
        s.SetSocksServer(socks_server);
        s.SetSocksPort(peer.port_text());
        s.SetAddr("127.0.0.1");
        s.SetPort(peer.port_text());
        s.connect();
        EXPECT_EQ(s.State(), TSocketState::wsConnecting);
        s.close();
        EXPECT_EQ(log.events, (std::vector<socket_event>{{"closed", 0}}));
        // Whatever the connect had under way reports nothing any more.
        TWSocket witness;
        // A later lookup on another socket serves as a marker: once it has finished, the resolver
        // has gone past the abandoned one, and a result wrongly reported for that would be in the
        // queue by the time the loop is drained.
        bool looked_up = false;
        witness.OnDnsLookupDone = [&](TWSocket&, std::uint16_t) { looked_up = true; };
        witness.dns_lookup("localhost");
        ASSERT_TRUE(run_until([&] { return looked_up; }));
        drain_loop();
        EXPECT_EQ(log.events, (std::vector<socket_event>{{"closed", 0}}));
    }
}

// One way of reading the stream. The name becomes the test's suffix, so it may hold only letters,
// digits and underscores.
struct pending_data_case {
    const char* name;
    bool no_receive_loop;
    std::size_t chunk; // what each OnDataAvailable asks for (once per event)
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const pending_data_case& c, std::ostream* os) {
    *os << c.name;
}

class PeerCloseWithDataPending : public SocketTest,
                                 public ::testing::WithParamInterface<pending_data_case> {};

TEST_P(PeerCloseWithDataPending, AllDataIsDeliveredThenOneClose) {
    const auto param = GetParam();
    // The odd 17 bytes keep the total, 3145745, from being a multiple of the larger chunks: at
    // 4096 bytes it takes 768 full reads and a last one of 17. A final piece that does not fill
    // the buffer is thus always part of the test.
    const std::string payload = pattern(3 * 1024 * 1024 + 17);
    tcp_peer peer;
    TWSocket s;
    event_log log;
    log.attach(s);
    if (param.no_receive_loop) {
        s.SetComponentOptions(TWSocketOption::wsoNoReceiveLoop);
    }
    std::string got;
    std::vector<char> buffer(param.chunk);
    bool saw_end = false;
    bool data_after_close = false;
    s.OnDataAvailable = [&](TWSocket& x, std::uint16_t) {
        data_after_close |= log.has("closed");
        // One receive per event, even when more is waiting, so the socket must go on raising
        // events by itself until the stream is used up. With a chunk of 1 that takes 3145745
        // events for the data alone.
        const int n = x.receive(buffer.data(), buffer.size());
        if (n > 0) {
            got.append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            // Zero is the orderly end of the stream; a negative result, nothing to read at the
            // moment, is deliberately ignored.
            saw_end = true;
        }
    };
    std::size_t got_at_close = 0;
    // Assigning here replaces the handler set by log.attach, so the event is logged by hand. The
    // byte count is taken at this moment because the total after draining could not show that the
    // close came too early.
    s.OnSessionClosed = [&](TWSocket& x, std::uint16_t code) {
        log.add("closed", code);
        got_at_close = got.size();
        EXPECT_EQ(x.State(), TSocketState::wsClosed);
    };
    {
        // The peer writes everything and closes before the socket has read anything.
        unique_fd conn = connect_to_peer(s, peer);
        ASSERT_TRUE(conn);
        // The writer is joined before the loop runs again, so the kernel's buffers must hold the
        // whole payload while nothing reads; a much larger one might not fit. Leaving the block
        // then closes the peer's end.
        std::thread writer([&] { send_all(conn.get(), payload); });
        writer.join();
    }
    ASSERT_TRUE(run_until([&] { return log.has("closed"); }, std::chrono::seconds(30)));
    drain_loop();
    EXPECT_EQ(got.size(), payload.size());
    EXPECT_TRUE(got == payload) << "bytes lost or reordered";
    EXPECT_EQ(got_at_close, payload.size()) << "the close came before the last byte";
    EXPECT_TRUE(saw_end) << "no OnDataAvailable after the peer closed";
    EXPECT_FALSE(data_after_close);
    EXPECT_EQ(log.count("closed"), 1u);
    EXPECT_EQ(log.events.back(), (socket_event{"closed", 0}));
}

INSTANTIATE_TEST_SUITE_P(Chunks, PeerCloseWithDataPending,
                         ::testing::Values(pending_data_case{"loop_4096", false, 4096},
                                           pending_data_case{"loop_1", false, 1},
                                           pending_data_case{"noloop_4096", true, 4096},
                                           pending_data_case{"noloop_direct_200000", true, 200000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The ends of an established connection: each gives exactly one OnSessionClosed.
TEST_F(SocketTest, EachWayAConnectionEndsGivesOneClose) {
    // A way to end the connection and the code expected from it. The function gets both ends,
    // since the last case starts from the socket and the others from the peer.
    struct row {
        const char* name;
        std::function<void(TWSocket&, unique_fd&)> end;
        std::uint16_t code;
    };
    const row rows[] = {
        {"peer closes", [](TWSocket&, unique_fd& conn) { conn.reset(); }, 0},
        {"peer resets", [](TWSocket&, unique_fd& conn) { close_with_reset(conn); }, 10054},
        {"shut down both ways",
         [](TWSocket& s, unique_fd& conn) {
             // 2 shuts down both directions. The temporary takes over the peer's descriptor, waits
             // for the end of the stream, and is destroyed with the full expression.
             s.shutdown(2);
             EXPECT_TRUE(raw_client(std::move(conn)).wait_closed()) << "the peer saw no end";
         },
         0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        tcp_peer peer;
        TWSocket s;
        unique_fd conn = connect_to_peer(s, peer);
        ASSERT_TRUE(conn);
        // Attached only after the connection is up, so "connected" is not in the log and the close
        // can be compared as the sole event.
        event_log log;
        log.attach(s);
        s.OnDataAvailable = discard_input;
        r.end(s, conn);
        ASSERT_TRUE(run_until([&] { return log.has("closed"); }));
        drain_loop();
        EXPECT_EQ(log.events, (std::vector<socket_event>{{"closed", r.code}}));
    }
}

// A socket whose owner does not take what is offered must not keep the loop awake:
// nothing may stay "ready" after the first notification.
TEST_F(SocketTest, IdleOrIgnoredSocketsLetTheLoopSleep) {
    auto& loop = platform::message_loop::current();
    // First handles whatever is already queued, then waits up to 200 ms for more. The argument of
    // wait_for_event is a point in time, not a duration, and false means it passed with nothing to
    // do.
    auto expect_asleep = [&](const char* what) {
        drain_loop();
        EXPECT_FALSE(loop.wait_for_event(platform::GetTickCount64() + 200)) << what;
    };
    TWSocket listener;
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    listener.listen();
    // The connect succeeds although nobody accepts: the kernel completes it and keeps the
    // connection in the listener's backlog.
    raw_client waiting("127.0.0.1", listener.local_address().port);
    expect_asleep("a connection nobody accepts");

    tcp_peer peer;
    TWSocket s;
    int offered = 0;
    // Counts the offers but leaves the data unread, which would wake a loop again and again if it
    // kept watching for readability.
    s.OnDataAvailable = [&](TWSocket&, std::uint16_t) { ++offered; };
    unique_fd conn = connect_to_peer(s, peer);
    ASSERT_TRUE(conn);
    expect_asleep("a connection with nothing to read");
    EXPECT_EQ(offered, 0) << "OnDataAvailable without data";
    send_all(conn.get(), "unread");
    ASSERT_TRUE(run_until([&] { return offered > 0; }));
    expect_asleep("data the owner does not read");
    EXPECT_EQ(offered, 1);
    listener.close();
    s.close();
}

// A stream the owner reads slowly (one byte per event, so the kernel never runs dry)
// keeps its socket busy; the other sockets of the loop must still be served.
TEST_F(SocketTest, ABusyStreamDoesNotStarveOtherSockets) {
    tcp_peer stream_peer, quiet_peer;
    TWSocket stream, quiet;
    unique_fd stream_conn = connect_to_peer(stream, stream_peer);
    unique_fd quiet_conn = connect_to_peer(quiet, quiet_peer);
    ASSERT_TRUE(stream_conn && quiet_conn);

    // Atomic because the loop's handlers set it while the flood thread reads it.
    std::atomic<bool> stop{false};
    // The peers run on a thread of their own: the flood, and after its first blocks the
    // quiet socket's single message.
    std::thread flood([&] {
        const std::string block(256 * 1024, 'f');
        for (int sent = 0; !stop && send_all(stream_conn.get(), block); ++sent) {
            // True once the ninth block has gone out, so 2.25 MiB of stream have been sent before
            // the ping and the busy socket has plenty waiting.
            if (sent == 8) {
                send_all(quiet_conn.get(), "ping");
            }
        }
        stream_conn.reset();
    });
    const std::uint64_t give_up = platform::GetTickCount64() + 10000;
    bool gave_up = false, stream_closed = false, pinged = false;
    std::size_t streamed = 0;
    stream.SetComponentOptions(TWSocketOption::wsoNoReceiveLoop);
    std::vector<char> buffer(1 << 20);
    stream.OnDataAvailable = [&](TWSocket& x, std::uint16_t) {
        // Slow until the quiet socket was served, then fast to reach the stream's end.
        const int n = x.receive(buffer.data(), pinged ? buffer.size() : 1);
        streamed += n > 0 ? static_cast<std::size_t>(n) : 0;
        // The deadline is checked in the stream's own handler because, if this socket did take
        // over the loop, run_until might not get to test its condition.
        if (!pinged && platform::GetTickCount64() > give_up) {
            gave_up = stop = true;
        }
    };
    stream.OnSessionClosed = [&](TWSocket&, std::uint16_t) { stream_closed = true; };
    quiet.OnDataAvailable = [&](TWSocket& x, std::uint16_t) {
        char b[8];
        if (x.receive(b, sizeof b) > 0) {
            pinged = true;
            stop = true;
        }
    };
    // The flood keeps running until the quiet socket was served (or the test gave up);
    // then the stream ends and the loop comes back.
    const bool ended =
        run_until([&] { return stream_closed || gave_up; }, std::chrono::seconds(60));
    // Needed when run_until timed out: with stop still false the flood could go on sending and the
    // join would wait for it.
    stop = true;
    flood.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(pinged) << "the quiet socket was never served during the stream";
    EXPECT_FALSE(gave_up);
    stream.close();
    quiet.close();
}

// Each case destroys the socket from inside one of its events.
class DestroyedInsideItsEvent : public SocketTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(DestroyedInsideItsEvent, IsSafeAndLeavesNothingBehind) {
    // Copied into a string so that the comparisons in the handlers are by text, not by pointer.
    const std::string which = GetParam();
    tcp_peer peer;
    auto s = std::make_unique<TWSocket>();
    bool destroyed = false;
    // reset() destroys the socket, and with it the handler that is still running. The flag is
    // therefore set here, through the captures of a local lambda that outlives the socket; after
    // the call a handler must touch neither its own captures nor its socket argument.
    auto destroy = [&] {
        s.reset();
        destroyed = true;
    };
    s->OnSessionConnected = [&](TWSocket&, std::uint16_t) {
        if (which == "connected") {
            destroy();
        }
    };
    s->OnDataAvailable = [&](TWSocket& x, std::uint16_t) {
        char b[4];
        if (which == "data") {
            destroy();
            return;
        }
        // Empties the stream in the cases that do not end here, so that the socket gets as far as
        // its close event.
        while (x.receive(b, sizeof b) > 0) {
        }
    };
    s->OnSessionClosed = [&](TWSocket&, std::uint16_t) {
        if (which == "closed") {
            destroy();
        }
    };
    s->SetAddr("127.0.0.1");
    s->SetPort(peer.port_text());
    s->connect();
    // Works without running the loop, since the kernel completes the connect. Data and close are
    // sent before the first event is handled, so a socket destroyed in "connected" still has both
    // outstanding.
    unique_fd conn = accept_one(peer.listener.get());
    ASSERT_TRUE(conn);
    send_all(conn.get(), "some data for the socket");
    conn.reset(); // and the peer's close
    ASSERT_TRUE(run_until([&] { return destroyed; }));
    drain_loop();
}

INSTANTIATE_TEST_SUITE_P(Events, DestroyedInsideItsEvent,
                         ::testing::Values("connected", "data", "closed"));

TEST_F(SocketTest, ExceptionInAnEventIsTheSocketsBackgroundException) {
    for (const bool can_close : {true, false}) {
        SCOPED_TRACE(can_close ? "closes" : "handler keeps it open");
        tcp_peer peer;
        TWSocket s;
        event_log log;
        log.attach(s);
        std::string message;
        s.OnDataAvailable = [](TWSocket&, std::uint16_t) {
            throw std::runtime_error("handler failed");
        };
        // The handler answers through the CanClose reference: true lets the socket close, false
        // keeps the connection. The text is copied because the exception is gone after the call.
        s.OnBgException = [&](TWSocket&, const std::exception& e, bool& CanClose) {
            message = e.what();
            CanClose = can_close;
        };
        unique_fd conn = connect_to_peer(s, peer);
        ASSERT_TRUE(conn);
        send_all(conn.get(), "x");
        ASSERT_TRUE(run_until([&] { return !message.empty(); }));
        EXPECT_EQ(message, "handler failed");
        EXPECT_EQ(s.State(), can_close ? TSocketState::wsClosed : TSocketState::wsConnected);
        EXPECT_EQ(log.count("closed"), can_close ? 1u : 0u);
        // The byte was never read, so the throwing handler is removed first to keep it from
        // running again during the close.
        s.OnDataAvailable = nullptr;
        s.close();
    }
}

} // namespace
} // namespace vt::test
