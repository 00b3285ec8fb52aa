// The PORT command and the statistics line's arithmetic.
#include "ftp_client/data_replies.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

using ftp::port_command;
using ftp::transfer_stats_text;

TEST(port_commands, by_address_and_port) {
    // 50000 is 195 * 256 + 80, the same split the 227 reply uses.
    EXPECT_EQ(port_command("192.168.1.5", 50000), "PORT 192,168,1,5,195,80");
    EXPECT_EQ(port_command("127.0.0.1", 1025), "PORT 127,0,0,1,4,1");
    EXPECT_EQ(port_command("0.0.0.0", 255), "PORT 0,0,0,0,0,255");
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1.2.3.256", "a.b.c.d", "::1", "1.2.3.4 "})
        EXPECT_FALSE(port_command(bad, 21)) << bad;
}

struct stats_case {
    std::int64_t bytes;
    std::int64_t elapsed_ms;
    const char* text;
};

class stats_lines : public ::testing::TestWithParam<stats_case> {};

TEST_P(stats_lines, text) {
    const stats_case& c = GetParam();
    EXPECT_EQ(transfer_stats_text(c.bytes, c.elapsed_ms), c.text);
}

// The seconds are whole, but the rate uses milliseconds: 20000 * 1000 / 300 is 66666. From 32768
// bytes on the expected rate follows from dividing first: 32768 / 1000 is 32, times 1000 is 32000.
// With no elapsed time the rate is left out.
INSTANTIATE_TEST_SUITE_P(
    arithmetic, stats_lines,
    ::testing::Values(
        stats_case{20000, 300, "20000 bytes received/sent in 0 seconds (66666 Bytes/sec)"},
        stats_case{1000000, 2500, "1000000 bytes received/sent in 2 seconds (400000 Bytes/sec)"},
        stats_case{10, 0, "10 bytes received/sent in 0 seconds"},
        stats_case{0, 1500, "0 bytes received/sent in 1 seconds (0 Bytes/sec)"},
        stats_case{32767, 1000, "32767 bytes received/sent in 1 seconds (32767 Bytes/sec)"},
        stats_case{32768, 1000, "32768 bytes received/sent in 1 seconds (32000 Bytes/sec)"},
        // Beyond 2 GiB the count and the rate stay exact.
        stats_case{5000000000, 2000,
                   "5000000000 bytes received/sent in 2 seconds (2500000000 Bytes/sec)"}));

// A size that is not a non-negative number is unknown: a negative or garbled total must
// never reach a progress report or the check of a finished download.
} // namespace
} // namespace vt::test
