// Opening and reopening system sessions: the ServerPort text, the explicit proxy text
// through a real FTP proxy, and a second InitializeFTPSession that closes the first
// session's connection before it opens its own.
#include "support/scripted_server.hpp"
#include "system_session.hpp"

#include <cstdlib>

namespace vt::test {
namespace {

struct port_case {
    const char* name;
    const char* text;
    // The port the server listens on, and so the one that the text has to lead to.
    std::uint16_t listening_port;
};

void PrintTo(const port_case& c, std::ostream* out) {
    *out << c.name;
}

class ServerPortText : public ::testing::TestWithParam<port_case> {
protected:
    void TearDown() override { FinalizeFTPSession(); }
};

TEST_P(ServerPortText, ReachesTheServerOnTheParsedPort) {
    const port_case& c = GetParam();
    pyftpd_options o;
    // An address of its own lets each case use a fixed port such as 21 without meeting another
    // server on the same port.
    o.address = unique_loopback_address();
    o.port = c.listening_port;
    pyftpd_server server(o);
    EXPECT_EQ(InitializeFTPSession(1, 1, o.address.c_str(), "test", "secret", c.text, nullptr,
                                   nullptr, 0, 0, 1),
              0)
        << last_response();
}

// Text that is no number, and a null pointer, fall back to port 21. A number too large for a port
// keeps its low 16 bits: 70000 - 65536 = 4464.
const port_case port_cases[] = {
    {"ftp_in_capitals", "FTP", 21}, {"number", "2121", 2121},       {"empty", "", 21},
    {"not_a_number", "abc", 21},    {"low_16_bits", "70000", 4464}, {"null_text", nullptr, 21},
};

INSTANTIATE_TEST_SUITE_P(Texts, ServerPortText, ::testing::ValuesIn(port_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Through ftp-proxy: the session only lives as long as the proxy does, which shows that
// the connection went through it and not around it.
struct proxy_case {
    const char* name;
    // False leaves the proxy port out of the call, so the proxy itself must listen on the default
    // port.
    bool with_port;
};

void PrintTo(const proxy_case& c, std::ostream* out) {
    *out << c.name;
}

class SystemExplicitProxy : public ::testing::TestWithParam<proxy_case> {
protected:
    void TearDown() override { FinalizeFTPSession(); }
};

TEST_P(SystemExplicitProxy, CarriesTheSession) {
    pyftpd_server server;
    write_file(server.root() / "seen.txt", "through the proxy");
    ftp_proxy_options po;
    // Without a port in the call the session tries 21, so the proxy is put there, on an address of
    // its own to avoid a clash. With a port, the proxy keeps the one from its default options,
    // which is read back below.
    if (!GetParam().with_port) {
        po.address = unique_loopback_address();
        po.port = 21;
    }
    ftp_proxy proxy(po);
    const std::string proxy_port = std::to_string(proxy.port());
    const std::string server_port = std::to_string(server.port());
    // The 2 selects the explicit proxy, whose host and port are the two arguments after the
    // server's port.
    ASSERT_EQ(InitializeFTPSession(1, 2, server.address().c_str(), "test", "secret",
                                   server_port.c_str(), proxy.address().c_str(),
                                   GetParam().with_port ? proxy_port.c_str() : nullptr, 0, 0, 1),
              0)
        << last_response() << proxy.logs();
    EXPECT_EQ(ExistsFTPFile("seen.txt"), 1);

    // The FTP server keeps running and still has the file, so the answer 0 can only come from
    // losing the proxy. A session connected directly would still answer 1.
    proxy.stop();
    EXPECT_EQ(ExistsFTPFile("seen.txt"), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, SystemExplicitProxy,
                         ::testing::Values(proxy_case{"host_and_port", true},
                                           proxy_case{"host_alone", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ProxyMode 0, and 3 like every value but 1 and 2, take the user's system proxy
// settings: here a registry file that names the ftp-proxy.
class SystemProxySettings : public ::testing::TestWithParam<std::uint8_t> {
protected:
    // The environment belongs to the whole process: left set, the variable would lead later
    // sessions in this program to a registry file that no longer exists.
    void TearDown() override {
        FinalizeFTPSession();
        ::unsetenv("VT_FTPLIB_REGISTRY");
    }
};

TEST_P(SystemProxySettings, SendTheSessionThroughTheConfiguredProxy) {
    pyftpd_server server;
    write_file(server.root() / "seen.txt", "x");
    ftp_proxy proxy;
    temp_dir dir{"registry"};
    // The file must be written and the variable set before InitializeFTPSession, which takes the
    // proxy from these settings. ProxyServer joins host and port with a colon.
    write_file(dir / "registry.reg",
               "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
               "Internet Settings]\n\"ProxyEnable\"=dword:00000001\n\"ProxyServer\"=\"" +
                   proxy.address() + ":" + std::to_string(proxy.port()) + "\"\n");
    ::setenv("VT_FTPLIB_REGISTRY", (dir / "registry.reg").c_str(), 1);
    const std::string port = std::to_string(server.port());
    // Both explicit proxy arguments are null, so the proxy can only come from the registry file.
    ASSERT_EQ(InitializeFTPSession(1, GetParam(), server.address().c_str(), "test", "secret",
                                   port.c_str(), nullptr, nullptr, 0, 0, 1),
              0)
        << last_response() << proxy.logs();
    EXPECT_EQ(ExistsFTPFile("seen.txt"), 1);
    proxy.stop();
    EXPECT_EQ(ExistsFTPFile("seen.txt"), 0);
}

// The parameter is a std::uint8_t, which std::to_string takes as an integer, giving the names
// mode_0 and mode_3.
INSTANTIATE_TEST_SUITE_P(Modes, SystemProxySettings, ::testing::Values(0, 3),
                         [](const auto& info) { return "mode_" + std::to_string(info.param); });

TEST(SystemSessionReopen, SecondInitializeClosesTheFirstConnection) {
    ftp_script first;
    first.greet("220 first");
    first.on("USER test").reply("331 Password please");
    first.on("PASS secret").reply("230 Logged in");
    // Refusing FEAT must not stop the session from opening: the ASSERT on the first open still
    // expects 0.
    first.on("FEAT").reply("500 Not here");
    // The script finishes only after a QUIT and a closed connection, which is what the second
    // InitializeFTPSession has to bring about.
    first.on("QUIT").reply("221 Bye").wait_closed();
    scripted_server first_server(std::move(first));
    pyftpd_server second_server;

    ASSERT_EQ(open_system_session(first_server.address(), first_server.port()), 0)
        << first_server.report();
    // There is deliberately no FinalizeFTPSession before this call, since closing the first
    // session is the job of the second open.
    ASSERT_EQ(open_system_session(second_server.address(), second_server.port()), 0);
    EXPECT_TRUE(first_server.wait_done()) << first_server.report();
    EXPECT_TRUE(first_server.wait_client_closed()) << first_server.report();

    // The new session is the one that works.
    write_file(second_server.root() / "here.txt", "x");
    EXPECT_EQ(ExistsFTPFile("here.txt"), 1);
    FinalizeFTPSession();
}

// A refused login gives its own code but leaves a session behind that the host still has to
// finalize. The two DeleteFTPFile calls show the difference: 6 without a message while that
// session exists, VT_FTP_ERROR_RAISED once it has been finalized.
TEST(SystemSessionOpen, RefusedLoginStillOpensASessionToFinalize) {
    pyftpd_server server;
    EXPECT_EQ(open_system_session(server.address(), server.port(), 1, "test", "wrong"), 12014);
    // The session counts as open: the check passes and the operations fail in the engine.
    EXPECT_EQ(DeleteFTPFile("x"), 6);
    EXPECT_EQ(GetLastFTPError(), nullptr);
    FinalizeFTPSession();
    EXPECT_EQ(DeleteFTPFile("x"), VT_FTP_ERROR_RAISED);
}

} // namespace
} // namespace vt::test
