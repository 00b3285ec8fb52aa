// The 229 reply's port and the EPRT command of RFC 2428.
#include "ftp_client/extended_data_port.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

using ftp::eprt_command;
using ftp::parse_extended_passive_reply;

// Zero doubles as the refusal mark in the rows, which costs no case, because a reply naming port 0
// is itself refused.
TEST(extended_passive_reply, port_or_nothing) {
    struct row {
        const char* line;
        std::uint16_t port; // 0: the reply names no usable port
    };
    // The accepted ports run from 1 to 65535, so 65536 and the six digits of 123456 are refused
    // rather than wrapped. Of two groups the first counts, and text after its closing parenthesis
    // is ignored. Signs, blanks and letters inside the group refuse the reply.
    const row rows[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", 6446},
        {"229 Entering Extended Passive Mode (|||30101|).", 30101}, // vsftpd's full stop
        {"229 EPSV ok (!!!65535!)", 65535},                         // any delimiter, RFC 2428
        {"229 (|||1|) and (|||2|) after it", 1},
        {"229 Entering Extended Passive Mode (|||0|)", 0},
        {"229 Entering Extended Passive Mode (|||65536|)", 0},
        {"229 Entering Extended Passive Mode (|||123456|)", 0},
        {"229 Entering Extended Passive Mode (|||6446)", 0},  // no closing delimiter
        {"229 Entering Extended Passive Mode (|||6446|", 0},  // no closing parenthesis
        {"229 Entering Extended Passive Mode (||6446|)", 0},  // two delimiters only
        {"229 Entering Extended Passive Mode (|!|6446|)", 0}, // mixed delimiters
        {"229 Entering Extended Passive Mode (|||64a6|)", 0},
        {"229 Entering Extended Passive Mode (|||-1|)", 0},
        {"229 Entering Extended Passive Mode (|||+80|)", 0},
        {"229 Entering Extended Passive Mode (|2|::1|6446|)", 0}, // an address is not taken
        {"229 Entering Extended Passive Mode (1116446|)", 0},     // a digit cannot delimit
        {"229 Entering Extended Passive Mode ( |||6446|)", 0},
        {"229 Entering Extended Passive Mode |||6446|", 0},
        {"229 Entering Extended Passive Mode (", 0},
        {"227 Entering Passive Mode (127,0,0,1,117,49)", 0},
        {"", 0},
    };
    for (const row& r : rows) {
        const auto port = parse_extended_passive_reply(r.line);
        if (r.port == 0) {
            // The message is evaluated only when the expectation fails, which is when a port is
            // present, so the dereference never meets an empty optional.
            EXPECT_FALSE(port) << r.line << " gave " << *port;
        } else {
            // A missing port ends the test here, since the next line dereferences it; the rows
            // after it are then not tried.
            ASSERT_TRUE(port) << r.line;
            EXPECT_EQ(*port, r.port) << r.line;
        }
    }
}

TEST(eprt_command, names_the_protocol_address_and_port) {
    struct row {
        const char* address;
        std::uint16_t port;
        const char* command; // nullptr: refused
    };
    const row rows[] = {
        {"::1", 50000, "EPRT |2|::1|50000|"},
        {"2001:db8::8:800:200c:417a", 5282, "EPRT |2|2001:db8::8:800:200c:417a|5282|"},
        {"::ffff:192.0.2.1", 1, "EPRT |2|::ffff:192.0.2.1|1|"},
        {"132.235.1.2", 6275, "EPRT |1|132.235.1.2|6275|"},
        {"127.0.0.1", 65535, "EPRT |1|127.0.0.1|65535|"},
        {"", 21, nullptr},
        {"::1|", 21, nullptr},
        {"::1\r\nDELE x", 21, nullptr},
        {"fe80::1%lo", 21, nullptr},
        {"[::1]", 21, nullptr},
        {"host.example", 21, nullptr},
        {"256.0.0.1", 21, nullptr},
        {"1.2.3", 21, nullptr},
    };
    for (const row& r : rows) {
        const auto command = eprt_command(r.address, r.port);
        if (r.command == nullptr) {
            EXPECT_FALSE(command) << r.address << " gave " << *command;
        } else {
            ASSERT_TRUE(command) << r.address;
            EXPECT_EQ(*command, r.command);
        }
    }
}

} // namespace
} // namespace vt::test
