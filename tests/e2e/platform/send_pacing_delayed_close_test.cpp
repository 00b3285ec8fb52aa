// Buffered sending: OnDataSent paces a block-by-block sender, and a delayed close lets
// everything handed over reach the peer before the connection ends.
#include "socket_test_loop.hpp"

namespace vt::test {
namespace {

using platform::TSocketLingerOnOff;
using platform::TSocketState;
using platform::TWSocket;

struct pacing_case {
    const char* name;
    std::size_t block;
    int peer_receive_buffer; // 0: the system's; small: the socket must queue blocks
};

// GoogleTest finds this by its name and signature; without it, a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const pacing_case& c, std::ostream* os) {
    *os << c.name;
}

class OnDataSentPacing : public SocketTest, public ::testing::WithParamInterface<pacing_case> {};

// The sender drives itself: one direct call to send_next hands over the first block, and each
// OnDataSent hands over the next. The event for the last block finds nothing left and calls
// close_delayed(), so events and sends end up equal.
TEST_P(OnDataSentPacing, OneEventPerBlockOnlyWhenAllIsOutAndEveryByteArrives) {
    const std::size_t block = GetParam().block;
    // The odd 333 bytes leave a short last block in both cases. Blocks of 1 MiB give 8 full sends
    // and one of 333 bytes; blocks of 1460 give 5745 full sends and one of 1241.
    const std::string payload = pattern(8 * 1024 * 1024 + 333);
    tcp_peer peer;
    TWSocket s;
    unique_fd conn = connect_to_peer(s, peer);
    ASSERT_TRUE(conn);
    // A peer with a small buffer starts reading only once a send had to be queued.
    const bool must_queue = GetParam().peer_receive_buffer > 0;
    // Declared before the reader, whose thread polls it, so it is destroyed after that thread has
    // been joined. It starts open when the case does not need a queue.
    std::atomic<bool> read_now{!must_queue};
    background_reader reader(std::move(conn), GetParam().peer_receive_buffer, &read_now);

    std::size_t offset = 0, sends = 0, sent_events = 0, queued_sends = 0;
    bool inside_send = false, fired_inside_send = false, fired_with_pending = false;
    bool closed = false;
    auto send_next = [&](TWSocket& x) {
        if (offset >= payload.size()) {
            x.close_delayed();
            return;
        }
        const std::size_t n = std::min(block, payload.size() - offset);
        // Marks the time spent inside send(), so that an OnDataSent raised from within the call is
        // noticed by the handler below.
        inside_send = true;
        ASSERT_EQ(x.send(payload.data() + offset, n), static_cast<int>(n));
        inside_send = false;
        // Bytes still pending right after send() mean that the system did not take the whole
        // block.
        queued_sends += x.pending_send_bytes() > 0 ? 1 : 0;
        offset += n;
        // The gate opens at the first queued block. It also opens once all is handed over, or a
        // run that never queued would leave the reader waiting for its 30 s limit.
        if (queued_sends > 0 || offset >= payload.size()) {
            read_now = true;
        }
        ++sends;
    };
    s.OnDataSent = [&](TWSocket& x, std::uint16_t code) {
        EXPECT_EQ(code, 0);
        ++sent_events;
        // The flags are gathered with |=, so a single bad event among thousands stays visible to
        // the checks at the end.
        fired_inside_send |= inside_send;
        fired_with_pending |= x.pending_send_bytes() != 0;
        send_next(x);
    };
    s.OnSessionClosed = [&](TWSocket&, std::uint16_t code) {
        EXPECT_EQ(code, 0);
        closed = true;
    };
    send_next(s);
    ASSERT_TRUE(run_until([&] { return closed; }, std::chrono::seconds(60)));
    // Joining comes before any look at the data or at ended_cleanly(), since the reader's thread
    // writes both without a lock.
    const std::string& got = reader.join();
    EXPECT_TRUE(reader.ended_cleanly());
    EXPECT_EQ(got.size(), payload.size());
    // Compared as a bool so that a mismatch does not print megabytes of payload.
    EXPECT_TRUE(got == payload);
    EXPECT_EQ(sent_events, sends) << "one OnDataSent per handed-over block";
    if (GetParam().peer_receive_buffer > 0) {
        EXPECT_GT(queued_sends, 0u) << "the case meant to queue data never did";
    }
    EXPECT_FALSE(fired_inside_send);
    EXPECT_FALSE(fired_with_pending) << "OnDataSent came while data was still buffered";
}

INSTANTIATE_TEST_SUITE_P(Blocks, OnDataSentPacing,
                         ::testing::Values(pacing_case{"upload_blocks_1460", 1460, 0},
                                           pacing_case{"queued_blocks_1MiB", 1024 * 1024, 32768}),
                         [](const auto& info) { return std::string(info.param.name); });

struct delayed_close_case {
    const char* name;
    TSocketLingerOnOff linger;
    int timeout;
};

void PrintTo(const delayed_close_case& c, std::ostream* os) {
    *os << c.name;
}

class DelayedClose : public SocketTest, public ::testing::WithParamInterface<delayed_close_case> {};

// Hands over one large block, asks for a delayed close while most of it is still waiting, and
// expects the same outcome for every linger setting: all bytes delivered, an orderly end and a
// single event.
TEST_P(DelayedClose, DeliversEverythingHandedOverThenClosesOnce) {
    const std::string payload = pattern(16 * 1024 * 1024 + 5);
    tcp_peer peer;
    TWSocket s;
    s.SetLingerOnOff(GetParam().linger);
    s.SetLingerTimeout(GetParam().timeout);
    unique_fd conn = connect_to_peer(s, peer);
    ASSERT_TRUE(conn);
    // No gate is passed, so reading starts at once; the small receive buffer and the 16 MiB sent
    // in one call are what leave data pending.
    background_reader reader(std::move(conn), 16384);
    // Attached after the connection is up, so the log starts empty and can be compared as a whole
    // at the end.
    event_log log;
    log.attach(s);

    // send() reports the full size even though part of the data is only buffered by the socket.
    ASSERT_EQ(s.send(payload.data(), payload.size()), static_cast<int>(payload.size()));
    EXPECT_GT(s.pending_send_bytes(), 0u) << "the peer's small window must make us queue";
    s.close_delayed();
    EXPECT_FALSE(log.has("closed")) << "a delayed close ends later, from the queue";
    // Once the close has been asked for, new data is turned away with -1 and 10058, though earlier
    // data is still going out. Accepted, it would also make the received size differ from the
    // payload.
    EXPECT_EQ(s.send_text("late"), -1);
    EXPECT_EQ(s.LastError(), 10058);
    ASSERT_TRUE(run_until([&] { return log.has("closed"); }, std::chrono::seconds(60)));
    const std::string& got = reader.join();
    // A few more passes give a second close or a late "sent" event the chance to appear before the
    // log is compared.
    drain_loop();
    EXPECT_TRUE(reader.ended_cleanly()) << "the connection was reset, not closed";
    EXPECT_EQ(got.size(), payload.size());
    EXPECT_TRUE(got == payload);
    EXPECT_EQ(log.events, (std::vector<socket_event>{{"closed", 0}}))
        << "no OnDataSent after close_delayed, one close";
    EXPECT_EQ(s.State(), TSocketState::wsClosed);
}

// The default linger (on, 0 seconds) would reset the connection and drop queued data if
// the delayed close used it.
INSTANTIATE_TEST_SUITE_P(
    Linger, DelayedClose,
    ::testing::Values(delayed_close_case{"default_on_0", TSocketLingerOnOff::wsLingerOn, 0},
                      delayed_close_case{"off", TSocketLingerOnOff::wsLingerOff, 0},
                      delayed_close_case{"on_10", TSocketLingerOnOff::wsLingerOn, 10}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vt::test
