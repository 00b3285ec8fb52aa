// The socket error table, the errno mapping and the SOCKS failure texts.
#include "platform/socket_errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace vt::test {
namespace {

using namespace vt::platform;

// Checks the error lookups against fixed rows: code to text and name, errno to WinSock code, and
// SOCKS code to text. The table test ties the lookups to the table they should agree with, entry
// by entry. The SOCKS codes have a separate function, and the general description does not know
// them.
TEST(SocketErrors, TableIsSortedUniqueAndComplete) {
    const auto table = socket_error_table();
    ASSERT_EQ(table.size(), 51u);
    // Comparing neighbours with a strict less-than proves order and uniqueness at once. Starting
    // at 1 keeps i - 1 in range.
    for (std::size_t i = 1; i < table.size(); ++i) {
        EXPECT_LT(table[i - 1].code, table[i].code);
    }
    for (const auto& e : table) {
        EXPECT_FALSE(e.text.empty()) << e.code;
        EXPECT_EQ(WSocketErrorDesc(e.code), e.text);
        EXPECT_EQ(socket_error_name(e.code), e.name);
    }
}

TEST(SocketErrors, Descriptions) {
    struct row {
        std::uint16_t code;
        const char* text;
    };
    // Code 0 has a text of its own, and unknown codes share one fixed text instead of an empty
    // one.
    const row rows[] = {
        {0, "No Error"},
        {10004, "Interrupted system call"},
        {10035, "Operation would block"},
        {10047, "Address family not supported by protocol family"},
        {10054, "Connection reset by peer"},
        {10060, "Connection timed out"},
        {10061, "Connection refused"},
        {10071, "Too many levels of remote in path"},
        {10091, "Network sub-system is unusable"},
        {10093, "WinSock not initialized"},
        {11001, "Host not found"},
        {11004, "No Data"},
        // Outside the table: gaps, SOCKS codes, anything else.
        {10001, "Not a WinSock error"},
        {10072, "Not a WinSock error"},
        {11005, "Not a WinSock error"},
        {20001, "Not a WinSock error"},
        {20016, "Not a WinSock error"},
        {65535, "Not a WinSock error"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(WSocketErrorDesc(r.code), r.text) << r.code;
    }
    EXPECT_EQ(socket_error_name(10061), "WSAECONNREFUSED");
    // Unlike the description, the name of an unknown code is empty.
    EXPECT_TRUE(socket_error_name(20001).empty());
}

TEST(SocketErrors, ErrnoMapping) {
    struct row {
        int err;
        std::uint16_t code;
    };
    // Several errno values may share a code, as ECONNRESET and EPIPE do. One without a counterpart
    // becomes 10022, not 0, so a failure is never reported as success.
    const row rows[] = {
        {0, 0},
        {ECONNREFUSED, 10061},
        {ETIMEDOUT, 10060},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {EAGAIN, 10035},
        {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10036},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {ENETUNREACH, 10051},
        {EHOSTUNREACH, 10065},
        {ENOTCONN, 10057},
        {EMFILE, 10024},
        {EINTR, 10004},
        {EIO, 10022}, // no counterpart
    };
    for (const auto& r : rows) {
        EXPECT_EQ(winsock_code_from_errno(r.err), r.code) << "errno " << r.err;
    }
}

TEST(SocketErrors, SocksCodesHaveTextsOfTheirOwn) {
    std::set<std::string> texts;
    // The range is 20001 to 20016, both ends included. It ends well below 65535, so the 16-bit
    // counter cannot wrap.
    for (std::uint16_t c = socks_error_first; c <= socks_error_last; ++c) {
        const auto text = socks_error_text(c);
        EXPECT_FALSE(text.empty()) << c;
        // The set drops duplicates, so its size reaches 16 only if no two codes share a text.
        texts.emplace(text);
    }
    EXPECT_EQ(texts.size(), 16u) << "every SOCKS code has a distinct text";
    EXPECT_TRUE(socks_error_text(20000).empty());
    EXPECT_TRUE(socks_error_text(20017).empty());
    EXPECT_TRUE(socks_error_text(10061).empty());
    EXPECT_EQ(static_cast<std::uint16_t>(socks_error::authentication_failed), 20006);
}

} // namespace
} // namespace vt::test
