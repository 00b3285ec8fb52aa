// The server address: forms accepted, decoding, and what is refused.
#include "address.hpp"

#include <gtest/gtest.h>

namespace vt::tool {
namespace {

TEST(VtftpAddress, AcceptedForms) {
    struct good_case {
        const char* text;
        const char* host;
        std::uint16_t port;
        bool port_given;
        std::optional<std::string> user;
        std::optional<std::string> password;
        const char* path = "";
    };
    const good_case cases[] = {
        {"example.org", "example.org", 21, false, {}, {}},
        {"127.0.0.1:2121", "127.0.0.1", 2121, true, {}, {}},
        {"ftp://bob@h/", "h", 21, false, "bob", {}, "/"},
        {"FTP://bob:s%40c%3Ar@h:990", "h", 990, true, "bob", "s@c:r"},
        {"ftp://me%40corp.example:pw@h", "h", 21, false, "me@corp.example", "pw"},
        // Without the scheme the account is taken as written, up to the last '@'.
        {"me@corp.example@h:2121", "h", 2121, true, "me@corp.example", {}},
        {"bob:50%25@h", "h", 21, false, "bob", "50%25"},
        {"ftp://@h", "h", 21, false, "", {}},
        {"ftp://h/pub/file.iso", "h", 21, false, {}, {}, "/pub/file.iso"},
        {"ftp://h/pub%20dir/", "h", 21, false, {}, {}, "/pub dir/"},
        {"h/a%20b", "h", 21, false, {}, {}, "/a%20b"},
        {"ftp://u@[::1]:2121/x", "::1", 2121, true, "u", {}, "/x"},
        {"u@[::1]", "::1", 21, false, "u", {}},
        {"[fe80::1%25eth0]:21", "fe80::1%25eth0", 21, true, {}, {}},
    };
    for (const auto& c : cases) {
        std::string error;
        auto address = parse_address(c.text, error);
        ASSERT_TRUE(address) << c.text << ": " << error;
        EXPECT_EQ(address->host, c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
        EXPECT_EQ(address->port_given, c.port_given) << c.text;
        EXPECT_EQ(address->user, c.user) << c.text;
        EXPECT_EQ(address->password, c.password) << c.text;
        EXPECT_EQ(address->path, c.path) << c.text;
    }
}

TEST(VtftpAddress, RefusedForms) {
    // Ports 0 and 65536 lie just outside 1 to 65535, and a bare "::1" is refused because an IPv6
    // host needs brackets.
    const char* cases[] = {
        "",       "ftp://",       "sftp://h",    "http://h",      "h:0",           "h:65536",
        "h:21x",  "h:",           "::1",         "[::1",          "[::1]x",        "[::1]:0",
        "[host]", "ftp://h/a%zz", "ftp://a%4@h", "ftp://a:%zz@h", "ftp://a%00b@h", "user@",
    };
    for (const char* text : cases) {
        // Declared inside the loop, so a message left by an earlier row cannot satisfy the check
        // below.
        std::string error;
        EXPECT_FALSE(parse_address(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

} // namespace
} // namespace vt::tool
