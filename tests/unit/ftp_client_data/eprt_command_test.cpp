// The EPRT command of RFC 2428.
#include "ftp_client/data_replies.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

using ftp::eprt_command;

// Checks the exact text built for valid addresses and the refusal of anything that is not a plain
// numeric one. An address with colons gets protocol 2, even when it wraps an IPv4 address, and a
// dotted one gets 1. The refused rows include a stray delimiter and a line break, which would
// otherwise alter the command sent.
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
            // The message is built only when the check fails, that is, when command holds a value
            // to dereference.
            EXPECT_FALSE(command) << r.address << " gave " << *command;
        } else {
            ASSERT_TRUE(command) << r.address;
            EXPECT_EQ(*command, r.command);
        }
    }
}

} // namespace
} // namespace vt::test
