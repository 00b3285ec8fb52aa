// Logins and transfers through an FTP proxy: the USER line it is told, the proxy text
// and the user's configured settings, and Debian's ftp-proxy in front of a real server.
#include "engine_fixture.hpp"
#include "support/scripted_server.hpp"

#include <cstdlib>

namespace vt::test {
namespace {

using vt::platform::GetLastError;

// Points the registry stand-in at a file holding the given Internet settings values.
class registry_file {
public:
    // Takes complete value lines, each ending in \r\n, and puts them under the Internet Settings
    // key. The environment variable is process-wide, so only one of these should be alive at a
    // time.
    explicit registry_file(const std::string& values) {
        write_file(dir_ / "registry.reg",
                   "Windows Registry Editor Version 5.00\r\n\r\n"
                   "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                   "Internet Settings]\r\n" +
                       values);
        ::setenv("VT_FTPLIB_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
    }
    // Runs before dir_ is destroyed, so the variable never names a file whose directory object is
    // gone. It unsets the variable and does not bring back an earlier value.
    ~registry_file() { ::unsetenv("VT_FTPLIB_REGISTRY"); }

private:
    // Initialized before the constructor body, which writes into it.
    temp_dir dir_{"wininet-registry"};
};

TEST(Proxy, TheProxyIsToldTheServerInTheUserLine) {
    struct row {
        const char* what;
        DWORD access;
        std::string proxy_text;    // for INTERNET_OPEN_TYPE_PROXY; "{}" is the proxy port
        std::string registry;      // values for _PRECONFIG; "{}" is the proxy port
        std::uint16_t server_port; // of the real server, as the caller names it
        const char* expected_user; // nullptr: no proxy, straight to the server
    };
    // The configured list makes the engine pick the ftp entry from between two others; the single
    // address has no scheme and has to serve FTP as well.
    const row rows[] = {
        {"proxy text, server port 21", wi::INTERNET_OPEN_TYPE_PROXY, "ftp=ftp://127.0.0.1:{}", "",
         21, "USER u@files.example"},
        {"proxy text, other port", wi::INTERNET_OPEN_TYPE_PROXY, "ftp=ftp://127.0.0.1:{}", "", 2121,
         "USER u@files.example:2121"},
        {"configured list", wi::INTERNET_OPEN_TYPE_PRECONFIG, "",
         "\"ProxyEnable\"=dword:00000001\r\n"
         "\"ProxyServer\"=\"http=web:80;ftp=127.0.0.1:{};https=web:443\"\r\n",
         2121, "USER u@files.example:2121"},
        {"configured single address", wi::INTERNET_OPEN_TYPE_PRECONFIG, "",
         "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"127.0.0.1:{}\"\r\n", 21,
         "USER u@files.example"},
    };
    for (const row& r : rows) {
        scripted_server proxy;
        // Each row gets a new proxy with its own port, known only now, so the placeholder is
        // filled in at this point. Only the first "{}" is replaced, and text without one comes
        // back unchanged.
        const auto fill = [&](std::string text) {
            if (const std::size_t at = text.find("{}"); at != std::string::npos) {
                text.replace(at, 2, std::to_string(proxy.port()));
            }
            return text;
        };
        // The expected USER line is part of the script, so a wrong one shows up as a failed login
        // or an unfinished script. FEAT is answered with 500, which must not spoil the login.
        ftp_script s;
        s.greet("220 Proxy ready");
        s.on(r.expected_user).reply("331 Password");
        s.on("PASS p").reply("230 Through");
        s.on("FEAT").reply("500 Unknown");
        proxy.play(std::move(s));
        // Lives until the end of the iteration, so the settings are there while connecting and
        // gone before the next row.
        std::optional<registry_file> settings;
        if (!r.registry.empty()) {
            settings.emplace(fill(r.registry));
        }
        // Kept in a named variable because the options hold only a pointer into it. Empty text
        // becomes null, as the rows with configured settings pass no proxy of their own.
        const std::string text = fill(r.proxy_text);
        engine_connection c("files.example", r.server_port,
                            {.user = "u",
                             .password = "p",
                             .access = r.access,
                             .proxy = text.empty() ? nullptr : text.c_str(),
                             .receive_timeout_ms = 2000});
        EXPECT_EQ(c.error, 0u) << r.what << "\n" << proxy.report();
        EXPECT_TRUE(proxy.wait_done()) << r.what << "\n" << proxy.report();
    }
}

TEST(Proxy, DisabledOrFtpLessSettingsGoStraightToTheServer) {
    // Both values name port 9, which is not the server's, so a working login shows that the
    // setting was passed over: the first because ProxyEnable is 0, the second because its list has
    // only an http entry.
    for (const char* values :
         {"\"ProxyEnable\"=dword:00000000\r\n\"ProxyServer\"=\"127.0.0.1:9\"\r\n",
          "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"http=127.0.0.1:9\"\r\n"}) {
        registry_file settings(values);
        pyftpd_server server;
        engine_connection c(server.address(), server.port(),
                            {.access = wi::INTERNET_OPEN_TYPE_PRECONFIG});
        EXPECT_EQ(c.error, 0u) << values << last_reply();
    }
}

// The parameter is the transfer mode: true for passive, false for active.
class RealProxy : public ::testing::TestWithParam<bool> {};

TEST_P(RealProxy, TransfersAndListingsGoThroughFtpProxy) {
    pyftpd_server server;
    // The same arguments have to give the same bytes again, as the check after the download relies
    // on it. 300000 is 585 blocks of 512 and 480 more, so the last read is a short one.
    write_file(server.root() / "down.bin", random_bytes(300000, 3));
    // The proxy is given the server's port as its destination, so the server has to be running
    // first.
    ftp_proxy proxy({.destination_port = server.port()});
    const std::string text = "ftp=ftp://127.0.0.1:" + std::to_string(proxy.port());
    engine_connection c(
        server.address(), server.port(),
        {.passive = GetParam(), .access = wi::INTERNET_OPEN_TYPE_PROXY, .proxy = text.c_str()});
    ASSERT_EQ(c.error, 0u) << last_reply() << proxy.logs();

    const download_result d = download(c.conn, "down.bin");
    EXPECT_EQ(d.error, 0u) << last_reply();
    EXPECT_EQ(d.bytes, as_text(random_bytes(300000, 3)));
    // One byte over 200000 makes the last write partial: 390 blocks of 512 and then 321 bytes.
    const std::string up = as_text(random_bytes(200001, 4));
    EXPECT_EQ(upload(c.conn, "up.bin", up), 0u) << last_reply();
    EXPECT_EQ(read_file(server.root() / "up.bin"), up);

    // The proxy offers no MLSD: the listing comes from LIST.
    wi::WIN32_FIND_DATAA data;
    // Both transfers have closed their file handles by now, leaving the connection free for a
    // search. It should find the file placed by the test and the one just uploaded.
    const HINTERNET find = wi::FtpFindFirstFileA(c.conn, "*.bin", &data, 0, 0);
    ASSERT_NE(find, 0u) << GetLastError() << " " << last_reply();
    std::set<std::string> names;
    do {
        names.insert(data.cFileName);
    } while (wi::InternetFindNextFileA(find, &data));
    wi::InternetCloseHandle(find);
    EXPECT_EQ(names, (std::set<std::string>{"down.bin", "up.bin"}));
}

// Bool() gives false and true, so the whole round of transfers and listing runs once in each mode.
INSTANTIATE_TEST_SUITE_P(Modes, RealProxy, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "passive" : "active"; });

} // namespace
} // namespace vt::test
