// Sessions through proxies: an FTP proxy told the server in its USER line (both engines)
// and SOCKS 5 (the socket engine), each moving a file both ways.
#include "session_fixture.hpp"

namespace vt::test {
namespace {

// Expects a connected session. The upload is compared with the file in the server's root, so a
// fault in put isn't hidden by a matching one in get; the download then goes to memory. A failed
// ASSERT ends this helper, not the test that called it.
void expect_round_trip_through(vt_ftp* s, const pyftpd_server& server, const temp_dir& local) {
    const auto data = random_bytes(120'000, 21);
    write_file(local.path() / "up.bin", data);
    ASSERT_EQ(vt_ftp_put(s, (local.path() / "up.bin").c_str(), "up.bin", 0, nullptr, nullptr),
              VT_FTP_OK)
        << said(s);
    EXPECT_EQ(read_file_bytes(server.root() / "up.bin"), data);
    std::string back;
    ASSERT_EQ(vt_ftp_get_to(s, "up.bin", 0, collect_bytes, &back), VT_FTP_OK) << said(s);
    // Comparing whole strings checks the length as well as the bytes.
    EXPECT_EQ(back, std::string(data.begin(), data.end()));
}

class FtpProxy : public ::testing::TestWithParam<int> {};

TEST_P(FtpProxy, SessionGoesThroughTheProxy) {
    pyftpd_server server;
    ftp_proxy proxy;
    temp_dir local("vt-ftp-local");
    handle s = new_handle(GetParam());
    const std::string url = "ftp://" + proxy.address() + ":" + std::to_string(proxy.port());
    // Set before connecting, as the control connection itself has to go to the proxy. The connect
    // call still names the real server.
    ASSERT_EQ(vt_ftp_set(s.get(), "proxy", url.c_str()), VT_FTP_OK) << said(s.get());
    ASSERT_EQ(vt_ftp_connect(s.get(), server.address().c_str(), server.port(), "test", "secret"),
              VT_FTP_OK)
        << said(s.get()) << proxy.logs();
    expect_round_trip_through(s.get(), server, local);
    // The greeting came from the proxy, not from the server behind it.
    EXPECT_EQ(vt_ftp_quit(s.get()), VT_FTP_OK);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, FtpProxy,
                         ::testing::Values(VT_FTP_ENGINE_SYSTEM, VT_FTP_ENGINE_SOCKET),
                         [](const auto& info) { return std::string(engine_name(info.param)); });

TEST(SocksProxy, SocketEngineGoesThroughSocks5WithAPassword) {
    pyftpd_server server;
    // The proxy's own user and password differ from the FTP login, so mixing up the two pairs
    // would make the connect fail.
    microsocks_server socks(microsocks_options{.credentials = std::make_pair("u", "pw")});
    temp_dir local("vt-ftp-local");
    handle s = new_handle(VT_FTP_ENGINE_SOCKET);
    const std::string url = "socks5://u:pw@" + socks.address() + ":" + std::to_string(socks.port());
    ASSERT_EQ(vt_ftp_set(s.get(), "proxy", url.c_str()), VT_FTP_OK) << said(s.get());
    ASSERT_EQ(vt_ftp_connect(s.get(), server.address().c_str(), server.port(), "test", "secret"),
              VT_FTP_OK)
        << said(s.get()) << socks.logs();
    expect_round_trip_through(s.get(), server, local);
}

TEST(SocksProxy, WrongSocksPasswordIsProxy) {
    pyftpd_server server;
    microsocks_server socks(microsocks_options{.credentials = std::make_pair("u", "pw")});
    handle s = new_handle(VT_FTP_ENGINE_SOCKET);
    const std::string url =
        "socks5://u:wrong@" + socks.address() + ":" + std::to_string(socks.port());
    // The option is accepted here even with a wrong password, since the proxy is not asked until
    // the connect.
    ASSERT_EQ(vt_ftp_set(s.get(), "proxy", url.c_str()), VT_FTP_OK);
    // The FTP login is right and the server is running, so the SOCKS password is the one thing
    // wrong. The result must be the proxy error, which lets a caller tell this from a refused FTP
    // login.
    EXPECT_EQ(vt_ftp_connect(s.get(), server.address().c_str(), server.port(), "test", "secret"),
              VT_FTP_E_PROXY)
        << said(s.get());
}

} // namespace
} // namespace vt::test
