// --proxy sends the session through an FTP proxy (Debian's ftp-proxy, which is told
// the real server as "USER user@host"), with each backend; --no-proxy ignores the
// system proxy settings.
#include "tool_fixture.hpp"

namespace vt::test {
namespace {

namespace fs = std::filesystem;

class VtftpProxy : public ::testing::TestWithParam<tool_backend> {};

TEST_P(VtftpProxy, SessionGoesThroughTheGivenProxy) {
    // The server listens on port 21 of its own address, which the proxy reaches by the
    // host part of "USER test@ADDRESS" alone.
    pyftpd_options server_options;
    server_options.address = unique_loopback_address();
    server_options.port = 21;
    pyftpd_server server(server_options);
    ftp_proxy proxy;

    temp_dir home("vtftp-home");
    write_file(home / "via.txt", "through the proxy\n");
    tool_options o;
    o.home = home.path();
    o.env["VTFTP_PASSWORD"] = "secret";
    const std::string via = proxy.address() + ":" + std::to_string(proxy.port());
    const std::string target = "test@" + server.address();
    auto r = run_tool({"-q", "--backend", backend_name(GetParam()), "--proxy", via, target, "-c",
                       "put via.txt; ls"},
                      o);
    ASSERT_EQ(r.exit_code, 0) << said(r) << proxy.logs();
    EXPECT_EQ(read_file(server.root() / "via.txt"), "through the proxy\n");
    EXPECT_NE(r.out.find("via.txt"), std::string::npos) << r.out;
    // The server saw its client come from the proxy's connection, not from vtftp's.
    EXPECT_NE(proxy.logs().find(server.address()), std::string::npos) << proxy.logs();
}

TEST_P(VtftpProxy, NoProxyOverridesTheSystemSettings) {
    pyftpd_options server_options;
    server_options.address = unique_loopback_address();
    server_options.port = 21;
    pyftpd_server server(server_options);

    temp_dir home("vtftp-home");
    tool_options o;
    o.home = home.path();
    o.env["VTFTP_PASSWORD"] = "secret";
    // A system proxy where nothing listens: using it would fail the session.
    const std::string dead = unique_loopback_address();
    write_file(home / "registry.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
                                      "CurrentVersion\\Internet Settings]\r\n"
                                      "\"ProxyEnable\"=dword:00000001\r\n"
                                      "\"ProxyServer\"=\"ftp=" +
                                          dead + ":2121\"\r\n");
    o.env["VT_FTPLIB_REGISTRY"] = (home / "registry.reg").string();
    const std::string target = "test@" + server.address();
    const std::string backend = backend_name(GetParam());

    auto through_system = run_tool({"-q", "--backend", backend, target, "mkdir", "a"}, o);
    EXPECT_EQ(through_system.exit_code, 3)
        << "the system proxy was not used: " << said(through_system);
    auto direct = run_tool({"-q", "--backend", backend, "--no-proxy", target, "mkdir", "b"}, o);
    EXPECT_EQ(direct.exit_code, 0) << said(direct);
    EXPECT_TRUE(fs::is_directory(server.root() / "b"));
}

INSTANTIATE_TEST_SUITE_P(Backends, VtftpProxy,
                         ::testing::Values(tool_backend::system, tool_backend::socket),
                         [](const auto& info) { return backend_name(info.param); });

} // namespace
} // namespace vt::test
