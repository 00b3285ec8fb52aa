// The data addresses of 227 and 229 replies, as each client reads them.
#include "ftp_protocol/passive_reply.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

using ftp_protocol::parse_extended_passive_reply;
using ftp_protocol::parse_passive_reply;
using ftp_protocol::socket_client_passive_form;
using ftp_protocol::system_engine_passive_form;

// The port counts only when an address is given: the refused cases carry a 0 there that no
// assertion reads.
struct passive_case {
    const char* line;
    const char* address; // nullptr: the reply names no usable place
    std::uint16_t port;
};

// The socket client: parentheses required, port parts wrap.
class passive_replies : public ::testing::TestWithParam<passive_case> {};

TEST_P(passive_replies, address_and_port) {
    const passive_case& c = GetParam();
    const auto parsed = parse_passive_reply(c.line, socket_client_passive_form);
    if (c.address == nullptr) {
        // parsed is dereferenced only if the expectation fails, and then it holds a value.
        EXPECT_FALSE(parsed) << c.line << " gave " << parsed->address << ":" << parsed->port;
        // Each case runs as a test of its own, so returning skips the comparisons of this one
        // alone.
        return;
    }
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(parsed->address, c.address);
    EXPECT_EQ(parsed->port, c.port);
}

// The port is the fifth number times 256 plus the sixth: 4,1 gives 1025 and 117,49 gives 30001.
// For 300,10 the sum is 76810, which wraps to 11274, while 256,0 wraps to 0 and is refused. The
// four address parts do not wrap; 256 or -1 there refuses the reply.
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

// The system engine forgives missing parentheses and nothing after the last number,
// but no part above 255.
TEST(passive_replies_engine, address_and_port) {
    struct row {
        const char* line;
        const char* address; // nullptr: the reply names no usable place
        std::uint16_t port;
    };
    // The 300,10 that wraps for the socket client is refused here, and so is 4,256. A missing
    // closing parenthesis does no harm, but a missing sixth number does. The pair 0,0 keeps within
    // the range of its parts and is refused because it makes port 0.
    const row rows[] = {
        {"227 Entering Passive Mode (10,0,0,7,4,1)", "10.0.0.7", 1025},
        {"227 Entering Passive Mode 10,0,0,7,4,1", "10.0.0.7", 1025},
        {"227 =127,0,0,1,117,49", "127.0.0.1", 30001},
        {"227 Entering Passive Mode (10,0,0,7,4,1", "10.0.0.7", 1025},
        {"227 ( 1, 2,3 ,4 , 0 ,21 )", "1.2.3.4", 21},
        {"227 (1,2,3,4,300,10)", nullptr, 0},
        {"227 (1,2,3,4,4,256)", nullptr, 0},
        {"227 (1,2,3,4,0,0)", nullptr, 0},
        {"227 Entering Passive Mode (10,0,0,7,4)", nullptr, 0},
        {"227 Entering Passive Mode", nullptr, 0},
        {"227", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const row& r : rows) {
        const auto parsed = parse_passive_reply(r.line, system_engine_passive_form);
        if (r.address == nullptr) {
            EXPECT_FALSE(parsed) << r.line << " gave " << parsed->address << ":" << parsed->port;
            // All rows share one test body, unlike the parameterized cases above, so the loop
            // moves on instead of returning.
            continue;
        }
        ASSERT_TRUE(parsed) << r.line;
        EXPECT_EQ(parsed->address, r.address) << r.line;
        EXPECT_EQ(parsed->port, r.port) << r.line;
    }
}

TEST(extended_passive_replies, port) {
    struct row {
        const char* line;
        std::uint16_t port; // 0: none
    };
    // Of two groups the first one counts. The row with 99999999999 shows that a number beyond 32
    // bits is refused, not cut down to some port that looks valid.
    const row rows[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", 6446},
        {"229 ok (|||65535|) (|||1|)", 65535},
        {"229 (|||1|)", 1},
        {"229 (|||0|)", 0},
        {"229 (|||65536|)", 0},
        {"229 (|||99999999999|)", 0},
        {"229 (|||6446)", 0},
        {"229 (|||6446", 0},
        {"229 (|||-1|)", 0},
        {"229 (||6446|)", 0},
        {"229 (|||", 0},
        {"229 Entering Extended Passive Mode", 0},
    };
    for (const row& r : rows) {
        const auto port = parse_extended_passive_reply(r.line);
        if (r.port == 0) {
            EXPECT_FALSE(port) << r.line << " gave " << *port;
        } else {
            // Comparing the optional itself with the number needs no dereference: an empty one is
            // unequal to any port and just fails the row.
            EXPECT_EQ(port, r.port) << r.line;
        }
    }
}

} // namespace
} // namespace vt::test
