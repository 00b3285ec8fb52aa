// The sizes servers name: the answer to SIZE and the count an opening reply announces.
#include "ftp_protocol/reply_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace vt::test {
namespace {

struct size_case {
    const char* text;
    std::optional<std::int64_t> size;
};

TEST(Sizes, OfSizeRepliesAreNonNegativeNumbersOrUnknown) {
    const size_case cases[] = {
        {" 1000000", 1000000},
        {"0", 0},
        {"\t5000000000 ", 5000000000},
        {" 12 bytes", 12},
        {" 9223372036854775807", INT64_MAX},
        {" -5", std::nullopt},
        {" +5", std::nullopt},
        {" 12abc", std::nullopt},
        {" abc", std::nullopt},
        {"", std::nullopt},
        {" 9223372036854775808", std::nullopt}, // beyond 64 bits
        {" 99999999999999999999999", std::nullopt},
    };
    for (const size_case& c : cases) {
        EXPECT_EQ(ftp_protocol::parse_size(c.text, 0), c.size) << "[" << c.text << "]";
    }
    // Read from a position, as after a reply's code.
    EXPECT_EQ(ftp_protocol::parse_size("213 77", 3), 77);
    EXPECT_EQ(ftp_protocol::parse_size("213 -5", 3), std::nullopt);
}

TEST(Sizes, AnnouncedInOpeningReplies) {
    const size_case cases[] = {
        {"150 Opening BINARY mode data connection for f (1000000 bytes).", 1000000},
        {"125 Data connection already open (0 Bytes)\r\n", 0},
        {"150 Opening for a(b) (7 bytes)", 7},
        {"150 ( 3  bytes)", 3},
        {"150 Opening data connection for (odd) name (5000000000 bytes)\r\n", 5000000000},
        // A file name may hold such a group itself: the last one is the server's.
        {"150 Opening for a (5 bytes) (6000 bytes).", 6000},
        {"150-Two counts (1 bytes)\r\n150 the last one holds (2 bytes)\r\n", 2},
        {"150 File status okay. About to open data connection.", std::nullopt},
        {"150 Opening (-5 bytes)", std::nullopt},
        {"150 Opening (5 blocks)", std::nullopt},
        {"150 Opening (5 6 bytes)", std::nullopt},
        {"150 Opening (5 bytes", std::nullopt},
        {"150 Opening (5bytes)", std::nullopt},
        {"150 Opening (99999999999999999999999 bytes)", std::nullopt},
        {"150 (", std::nullopt},
        {"", std::nullopt},
    };
    for (const size_case& c : cases) {
        EXPECT_EQ(ftp_protocol::announced_size(c.text), c.size) << c.text;
    }
}

} // namespace
} // namespace vt::test
