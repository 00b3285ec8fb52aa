// The byte count a server announces in its preliminary reply to RETR.
#include "system_engine/file_transfer.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vt::test {
namespace {

using vt::platform::wininet::detail::announced_size;

// Checks how a file size is read from the text of an FTP reply: digits right after an opening
// parenthesis, then "bytes" in either case and a closing parenthesis. When several counts match,
// the last one wins.
TEST(AnnouncedSize, ReadsTheCountInParenthesesOrNothing) {
    struct row {
        const char* text;
        std::optional<std::uint64_t> size;
    };
    // Zero and nullopt must stay apart, since "(0 Bytes)" announces an empty file while nullopt
    // means no size is known. A count too large for 64 bits gives nullopt, not a wrapped number.
    const row rows[] = {
        {"150 Opening BINARY mode data connection for f.bin (6000 bytes).\r\n", 6000},
        {"125 Data connection already open (0 Bytes)\r\n", 0},
        {"150 Opening data connection for (odd) name (5000000000 bytes)\r\n", 5000000000},
        {"150-Two counts (1 bytes)\r\n150 the last one holds (2 bytes)\r\n", 2},
        {"150 File status okay. About to open data connection.\r\n", std::nullopt},
        {"150 Opening (6000 blocks)\r\n", std::nullopt},
        {"150 Opening (-5 bytes)\r\n", std::nullopt},
        {"150 Opening ( 5 bytes)\r\n", std::nullopt},
        {"150 Opening (5 bytes\r\n", std::nullopt},
        {"150 Opening (99999999999999999999999 bytes)\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const row& r : rows) {
        EXPECT_EQ(announced_size(r.text), r.size) << r.text;
    }
}

} // namespace
} // namespace vt::test
