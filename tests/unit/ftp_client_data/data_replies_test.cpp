// The 227 reply's address, the PORT command, the statistics line's arithmetic and the
// sizes servers announce.
#include "ftp_client/data_replies.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

using ftp::announced_transfer_size;
using ftp::parse_passive_reply;
using ftp::parse_size_text;
using ftp::port_command;
using ftp::transfer_stats_text;

struct passive_case {
    const char* line;
    const char* address; // nullptr: the reply names no usable place
    std::uint16_t port;
};

class passive_replies : public ::testing::TestWithParam<passive_case> {};

TEST_P(passive_replies, address_and_port) {
    const passive_case& c = GetParam();
    const auto parsed = parse_passive_reply(c.line);
    if (c.address == nullptr) {
        EXPECT_FALSE(parsed) << c.line << " gave " << parsed->address << ":" << parsed->port;
        return;
    }
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(parsed->address, c.address);
    EXPECT_EQ(parsed->port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    lines, passive_replies,
    ::testing::Values(
        passive_case{"227 Entering Passive Mode (10,0,0,7,4,1)", "10.0.0.7", 1025},
        passive_case{"227 Entering Passive Mode (127,0,0,1,117,49).", "127.0.0.1", 30001},
        passive_case{"227 ok (10,0,0,7,4,1) and (1,2,3,4,5,6) after it", "10.0.0.7", 1025},
        passive_case{"227 (1,2,3,4,300,10)", "1.2.3.4", 11274}, // 76810 modulo 65536
        passive_case{"227 ( 1, 2,3 ,4 , 0 ,21 )", "1.2.3.4", 21},
        passive_case{"227 Entering Passive Mode 10,0,0,7,4,1", nullptr, 0},
        passive_case{"227 Entering Passive Mode (10,0,0,7,4)", nullptr, 0},
        passive_case{"227 Entering Passive Mode (10,0,0,7,4,x)", nullptr, 0},
        passive_case{"227 Entering Passive Mode (10,0,0,256,4,1)", nullptr, 0},
        passive_case{"227 Entering Passive Mode (10,0,-1,7,4,1)", nullptr, 0},
        passive_case{"227 Entering Passive Mode (10,0,0,7,4,1", nullptr, 0},
        passive_case{"227 (1,2,3,4,256,0)", nullptr, 0}, // port 0 after the modulo
        passive_case{"227 (1,2,3,4,99999999999,1)", nullptr, 0}, passive_case{"227 (", nullptr, 0},
        passive_case{"", nullptr, 0}));

TEST(port_commands, by_address_and_port) {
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
struct size_case {
    const char* text;
    std::optional<std::int64_t> size;
};

TEST(size_texts, of_size_replies) {
    const size_case cases[] = {
        {" 1000000", 1000000},
        {"0", 0},
        {"\t5000000000 ", 5000000000},
        {" 12 bytes", 12},
        {" 999999999999999999", 999999999999999999},
        {" -5", std::nullopt},
        {" +5", std::nullopt},
        {" 12abc", std::nullopt},
        {" abc", std::nullopt},
        {"", std::nullopt},
        {" 9999999999999999999", std::nullopt}, // beyond 64 bits
    };
    for (const size_case& c : cases)
        EXPECT_EQ(parse_size_text(c.text), c.size) << "[" << c.text << "]";
}

TEST(size_texts, announced_in_opening_replies) {
    const size_case cases[] = {
        {"150 Opening BINARY mode data connection for f (1000000 bytes).", 1000000},
        {"125 Data connection open (42 Bytes)", 42},
        {"150 Opening for a(b) (7 bytes)", 7},
        {"150 ( 3  bytes)", 3},
        {"150 File status okay. About to open data connection.", std::nullopt},
        {"150 Opening (-5 bytes)", std::nullopt},
        {"150 Opening (5 blocks)", std::nullopt},
        {"150 Opening (5 bytes", std::nullopt},
        {"150 Opening (5bytes)", std::nullopt},
        {"150 (", std::nullopt},
    };
    for (const size_case& c : cases)
        EXPECT_EQ(announced_transfer_size(c.text), c.size) << c.text;
}

} // namespace
} // namespace vt::test
