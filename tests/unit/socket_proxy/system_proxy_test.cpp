// ReadSystemProxy over the Internet settings key, with the key written as a .reg file
// (or made from ftp_proxy) the way a user's settings would be.
#include "socket_backend/common.hpp"
#include "support/files.hpp"
#include "vt_ftplib/backend.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace vt::test {
namespace {

using socket_backend::ReadSystemProxy;

// Points VT_FTPLIB_REGISTRY at a file of the test's own and clears ftp_proxy.
class SystemProxy : public testing::Test {
protected:
    // Clears both spellings of the proxy variable, since the last test sets one and does not unset
    // it. The registry variable then names a path where no file exists until write_values runs, so
    // a test that writes nothing sees the case without a settings file.
    void SetUp() override {
        for (const char* name : {"VT_FTPLIB_REGISTRY", "ftp_proxy", "FTP_PROXY"})
            ::unsetenv(name);
        ::setenv("VT_FTPLIB_REGISTRY", file_.c_str(), 1);
    }
    // Values must hold whole lines ending in CRLF. The test loops call this again for the same
    // path, so a call has to replace what the last case left.
    void write_values(const std::string& values) {
        write_file(file_, "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                          "Internet Settings]\r\n" +
                              values);
    }
    // Host and Port, each starting with stale text that the call must clear.
    static std::pair<std::string, std::string> read() {
        std::string host = "stale";
        std::string port = "stale";
        ReadSystemProxy(host, port);
        return {host, port};
    }

    // Must stay above file_: members are built in declaration order, and file_ takes its path from
    // dir_.
    temp_dir dir_{"sysproxy"};
    std::filesystem::path file_ = dir_ / "registry.reg";
};

// The server text goes between the quotes unescaped, so it must hold no quote or backslash.
std::string enabled(std::string_view server) {
    return "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"" + std::string(server) + "\"\r\n";
}

TEST_F(SystemProxy, FindsTheFtpProxyInEveryFormOfTheSetting) {
    struct proxy_case {
        const char* what;
        std::string values;
        std::string host;
        std::string port;
    };
    // A dword in a .reg file is hexadecimal, so 00000100 is 256: a check of its lowest byte alone
    // would see zero and take the proxy as disabled. "gate:" splits at the colon into the host
    // "gate" and an empty port.
    const std::vector<proxy_case> cases = {
        {"disabled", "\"ProxyEnable\"=dword:00000000\r\n\"ProxyServer\"=\"gate:2121\"\r\n", "", ""},
        {"no ProxyEnable", "\"ProxyServer\"=\"gate:2121\"\r\n", "", ""},
        {"no ProxyServer", "\"ProxyEnable\"=dword:00000001\r\n", "", ""},
        {"host and port", enabled("gate.example:2121"), "gate.example", "2121"},
        {"any nonzero number enables",
         "\"ProxyEnable\"=dword:00000100\r\n\"ProxyServer\"=\"gate:21\"\r\n", "gate", "21"},
        {"ftp entry in the middle of three", enabled("http=web:80;ftp=gate:2121;https=sec:443"),
         "gate", "2121"},
        {"ftp entry alone", enabled("ftp=gate:8021"), "gate", "8021"},
        {"ftp entry last", enabled("http=web:80;ftp=10.0.0.7:21"), "10.0.0.7", "21"},
        // A host alone has no ":" and so gives no host: the client connects directly.
        {"host alone", enabled("gate"), "", "gate"},
        {"host and colon", enabled("gate:"), "gate", ""},
        {"list without ftp entry", enabled("http=web:80;https=sec:443"), "", ""},
        {"ftp= in other letter case is not the ftp entry", enabled("FTP=gate:21;http=web:80"), "",
         ""},
        {"empty text", enabled(""), "", ""},
        {"expandable text",
         "\"ProxyEnable\"=dword:00000001\r\n"
         "\"ProxyServer\"=hex(2):67,00,3a,00,32,00,31,00,32,00,31,00,00,00\r\n",
         "g", "2121"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_values(c.values);
        const auto [host, port] = read();
        // read() starts both strings as "stale", so an empty expectation holds only if the call
        // cleared them.
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

TEST_F(SystemProxy, WronglyTypedValuesRaiseAClearError) {
    struct type_case {
        const char* what;
        std::string values;
        std::string message;
    };
    // What counts is the type stored with the value, not its size: four raw bytes are as long as a
    // 32-bit number and are still refused. The ProxyServer cases set ProxyEnable to 1, because the
    // server value is not looked at while the proxy is disabled.
    const std::vector<type_case> cases = {
        {"ProxyEnable as text", "\"ProxyEnable\"=\"1\"\r\n\"ProxyServer\"=\"gate:21\"\r\n",
         "The registry value \"ProxyEnable\" is not a 32-bit number"},
        {"ProxyEnable as bytes", "\"ProxyEnable\"=hex:01,00,00,00\r\n",
         "The registry value \"ProxyEnable\" is not a 32-bit number"},
        {"ProxyEnable as qword", "\"ProxyEnable\"=hex(b):01,00,00,00,00,00,00,00\r\n",
         "The registry value \"ProxyEnable\" is not a 32-bit number"},
        {"ProxyServer as number", "\"ProxyEnable\"=dword:1\r\n\"ProxyServer\"=dword:15\r\n",
         "The registry value \"ProxyServer\" is not a text"},
        {"ProxyServer as bytes", "\"ProxyEnable\"=dword:1\r\n\"ProxyServer\"=hex:67,3a,31\r\n",
         "The registry value \"ProxyServer\" is not a text"},
        {"ProxyServer as list", "\"ProxyEnable\"=dword:1\r\n\"ProxyServer\"=hex(7):67,00,00,00\r\n",
         "The registry value \"ProxyServer\" is not a text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_values(c.values);
        std::string host;
        std::string port;
        try {
            ReadSystemProxy(host, port);
            ADD_FAILURE() << "no error raised";
        } catch (const session::library_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // A call that throws must leave no half-read result behind.
        EXPECT_EQ(host, "");
        EXPECT_EQ(port, "");
    }
    // A disabled proxy is never read further, whatever its server value holds.
    write_values("\"ProxyEnable\"=dword:0\r\n\"ProxyServer\"=dword:15\r\n");
    // read() does not catch, so a complaint about the number in ProxyServer would fail the test
    // here.
    EXPECT_EQ(read(), std::make_pair(std::string(), std::string()));
}

TEST_F(SystemProxy, WithoutASettingsFileFtpProxyNamesTheProxy) {
    // The order of the steps matters: the reads down to the http one need the settings file to be
    // absent, and nothing in the test removes it once write_values has made it.
    EXPECT_EQ(read(), std::make_pair(std::string(), std::string()));
    ::setenv("ftp_proxy", "ftp://envgate:2121", 1);
    EXPECT_EQ(read(), std::make_pair(std::string("envgate"), std::string("2121")));
    ::setenv("ftp_proxy", "ftp://envgate", 1);
    // A URL without a port gets the FTP port 21.
    EXPECT_EQ(read(), std::make_pair(std::string("envgate"), std::string("21")));
    ::setenv("ftp_proxy", "http://web:3128", 1);
    EXPECT_EQ(read(), std::make_pair(std::string(), std::string()));
    // A settings file, even one that disables the proxy, wins over the variable.
    ::setenv("ftp_proxy", "ftp://envgate:2121", 1);
    write_values("\"ProxyEnable\"=dword:0\r\n");
    // The same variable gave "envgate" and "2121" above, so empty strings here show that the file
    // decided.
    EXPECT_EQ(read(), std::make_pair(std::string(), std::string()));
}

} // namespace
} // namespace vt::test
