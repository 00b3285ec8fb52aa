// Name lookups through the thread's resolver: dotted addresses at once, names later
// from the queue, unknown names, cancellation, and a socket gone while its lookup runs.
#include "socket_test_loop.hpp"

#include <memory>

namespace vt::test {
namespace {

using platform::ESocketException;
using platform::TWSocket;

constexpr const char* unknown_name = "no-such-host.invalid";

TEST_F(SocketTest, DottedAddressCompletesInsideTheCall) {
    TWSocket s;
    event_log log;
    log.attach(s);
    s.dns_lookup("127.0.0.1");
    EXPECT_EQ(log.events, (std::vector<socket_event>{{"dns", 0}}));
    EXPECT_EQ(s.DnsResult(), "127.0.0.1");
    drain_loop();
    EXPECT_EQ(log.events.size(), 1u);
}

TEST_F(SocketTest, NamesCompleteFromTheQueue) {
    struct row {
        const char* name;
        std::uint16_t code;
    };
    for (const row r : {row{"localhost", 0}, row{unknown_name, 11001}}) {
        SCOPED_TRACE(r.name);
        TWSocket s;
        event_log log;
        log.attach(s);
        s.dns_lookup(r.name);
        EXPECT_TRUE(log.events.empty()) << "a name never completes inside the call";
        ASSERT_TRUE(run_until([&] { return log.has("dns"); }, std::chrono::seconds(30)));
        drain_loop();
        EXPECT_EQ(log.events, (std::vector<socket_event>{{"dns", r.code}}));
        if (r.code == 0) {
            EXPECT_EQ(s.DnsResult(), "127.0.0.1");
        }
    }
}

TEST_F(SocketTest, CancelledLookupEndsInsideCancelWith10004Only) {
    TWSocket s;
    event_log log;
    log.attach(s);
    s.dns_lookup(unknown_name);
    s.cancel_dns_lookup();
    EXPECT_EQ(log.events, (std::vector<socket_event>{{"dns", 10004}}));
    s.cancel_dns_lookup(); // nothing running: no event
    // A new lookup on the same socket finishes; the cancelled one never reports.
    s.dns_lookup("localhost");
    ASSERT_TRUE(run_until([&] { return log.count("dns") == 2; }, std::chrono::seconds(30)));
    drain_loop();
    EXPECT_EQ(log.events, (std::vector<socket_event>{{"dns", 10004}, {"dns", 0}}));
}

TEST_F(SocketTest, BadLookupsRaise) {
    TWSocket s;
    for (const char* empty : {"", "   "}) {
        try {
            s.dns_lookup(empty);
            FAIL() << "empty name accepted";
        } catch (const ESocketException& e) {
            EXPECT_STREQ(e.what(), "DNS lookup: invalid host name.");
        }
    }
    s.dns_lookup("localhost");
    EXPECT_THROW(s.dns_lookup("localhost"), ESocketException) << "second lookup while running";
    s.cancel_dns_lookup();
}

TEST_F(SocketTest, SocketDestroyedDuringItsLookupIsNeverCalledBack) {
    bool called = false;
    {
        TWSocket s;
        s.OnDnsLookupDone = [&](TWSocket&, std::uint16_t) { called = true; };
        s.dns_lookup("localhost");
    }
    // Another lookup finishing proves the resolver went on past the abandoned one.
    TWSocket other;
    event_log log;
    log.attach(other);
    other.dns_lookup("localhost");
    ASSERT_TRUE(run_until([&] { return log.has("dns"); }, std::chrono::seconds(30)));
    drain_loop();
    EXPECT_FALSE(called);
}

} // namespace
} // namespace vt::test
