// Proxy lists: the text given to InternetOpenA and the user's configured settings.
#include "support/files.hpp"
#include "system_engine/proxy_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vt::test {
namespace {

using namespace vt::platform::wininet::detail;

// Table-driven checks of two steps in finding an FTP proxy: parse_proxy_text, which turns a proxy
// list into a host and port, and system_ftp_proxy, which takes such a list from registry text. The
// first table feeds strings straight to the parser; host and port matter only in rows that expect
// proxy, so the other rows leave them at their defaults. The second test writes each row to a file
// that an environment variable names, then asks for the proxy and compares.
struct proxy_row {
    const char* text;
    proxy_text_result result;
    const char* host = "";
    std::uint16_t port = 0;
};

TEST(ProxyText, ReadsTheFtpEntryOrABareAddress) {
    using enum proxy_text_result;
    // The rows pin down the choice inside a list: in "http=web:80;ftp=gate:2121;https=s:443" the
    // ftp entry wins although it is not first, and a list with only other protocols yields
    // no_proxy rather than invalid.
    const proxy_row rows[] = {
        {"ftp=ftp://proxy", proxy, "proxy", 21},
        {"ftp=ftp://proxy:8021", proxy, "proxy", 8021},
        {"ftp=ftp://proxy:", proxy, "proxy", 21}, // an empty port is the default one
        {"ftp=gate:2121;http=web:80", proxy, "gate", 2121},
        {"http=web:80;ftp=gate:2121;https=s:443", proxy, "gate", 2121},
        {"http=web:80 ftp=gate:2121", proxy, "gate", 2121},
        {"FTP=Gate:21", proxy, "Gate", 21},
        {"gate:2121", proxy, "gate", 2121},
        {"gate", proxy, "gate", 21},
        {"ftp=[::1]:2121", proxy, "::1", 2121},
        {"ftp=ftp://proxy:2121/", proxy, "proxy", 2121},
        {"http=web:80;https=s:443", no_proxy},
        {"", invalid},
        {" ; ", invalid},
        {"ftp=", invalid},
        {"ftp=ftp://proxy:abc", invalid},
        {"ftp=ftp://proxy:70000", invalid},
        {"ftp=ftp://proxy:0", invalid},
        {"ftp=http://proxy:80", invalid}, // not an FTP proxy
        {"ftp=user@proxy:21", invalid},
        {"ftp=a:1:2", invalid},
    };
    for (const proxy_row& row : rows) {
        proxy_endpoint endpoint;
        EXPECT_EQ(parse_proxy_text(row.text, endpoint), row.result) << row.text;
        // The endpoint is compared only after a successful parse, so the test demands nothing of
        // its content for no_proxy or invalid.
        if (row.result == proxy) {
            EXPECT_EQ(endpoint.host, row.host) << row.text;
            EXPECT_EQ(endpoint.port, row.port) << row.text;
        }
    }
}

TEST(SystemProxy, ComesFromTheInternetSettingsKeyWhenEnabledAndTyped) {
    temp_dir dir("wininet-proxy");
    const auto file = dir / "registry.reg";
    ::setenv("VT_FTPLIB_REGISTRY", file.c_str(), 1);
    struct row {
        const char* values;
        const char* host; // nullptr: no proxy
        std::uint16_t port;
    };
    const row rows[] = {
        {"\"ProxyEnable\"=dword:00000001\n\"ProxyServer\"=\"ftp=gate:2121;http=web:80\"\n", "gate",
         2121},
        {"\"ProxyEnable\"=dword:00000001\n\"ProxyServer\"=\"gate:2100\"\n", "gate", 2100},
        {"\"ProxyEnable\"=dword:00000000\n\"ProxyServer\"=\"gate:2100\"\n", nullptr, 0},
        // Wrongly typed values are not settings.
        {"\"ProxyEnable\"=\"1\"\n\"ProxyServer\"=\"gate:2100\"\n", nullptr, 0},
        {"\"ProxyEnable\"=dword:00000001\n\"ProxyServer\"=dword:00000001\n", nullptr, 0},
        // A per-protocol list without an FTP entry means no proxy for FTP.
        {"\"ProxyEnable\"=dword:00000001\n\"ProxyServer\"=\"http=web:80;https=web:443\"\n", nullptr,
         0},
        {"\"ProxyEnable\"=dword:00000001\n", nullptr, 0},
    };
    for (const row& r : rows) {
        // The file is rewritten for each row, so a lookup that kept the first row's answer would
        // fail on later rows.
        write_file(file, std::string("Windows Registry Editor Version 5.00\n\n"
                                     "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
                                     "CurrentVersion\\Internet Settings]\n") +
                             r.values);
        const auto proxy = system_ftp_proxy();
        if (r.host == nullptr) {
            EXPECT_FALSE(proxy) << r.values;
        } else {
            // ASSERT ends the test here, since the lines below dereference the result and an empty
            // one has no host to read.
            ASSERT_TRUE(proxy) << r.values;
            EXPECT_EQ(proxy->host, r.host);
            EXPECT_EQ(proxy->port, r.port);
        }
    }
    ::unsetenv("VT_FTPLIB_REGISTRY");
}

} // namespace
} // namespace vt::test
