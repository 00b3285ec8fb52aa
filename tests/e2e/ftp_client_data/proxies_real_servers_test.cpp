// Transfers through the ways of reaching a server: Debian's ftp-proxy with ftpProxy,
// dante with SOCKS 5 (user and password) and SOCKS 4, and SOCKS 4A through the tests'
// own small server.
#include "ftp_client/ftp_client.hpp"
#include "scripted/ftp_client_data/client_setup.hpp"
#include "support/files.hpp"
#include "support/peers.hpp"
#include "support/socks4_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using ftp::TFtpClient;
using ftp::TFtpConnectionType;
using namespace std::chrono_literals;

// Logs in, then stores and fetches a file through whatever the client was set up with.
void round_trip(TFtpClient& client, const vsftpd_server& server, const temp_dir& local) {
    const std::string bytes = as_text(random_bytes(300000, 7));
    write_file(local / "up", bytes);
    ASSERT_TRUE(client.LoginSync()) << client.ErrorMessage() << "\n" << server.logs();
    ASSERT_TRUE(client.TypeBinarySync()) << client.ErrorMessage();
    client.LocalFileName((local / "up").string());
    client.HostFileName = "through";
    ASSERT_TRUE(client.PutSync()) << client.ErrorMessage();
    EXPECT_TRUE(read_file(server.root() / "through") == bytes);
    client.LocalFileName((local / "down").string());
    ASSERT_TRUE(client.GetSync()) << client.ErrorMessage();
    EXPECT_TRUE(read_file(local / "down") == bytes);
}

class via : public ::testing::Test {
protected:
    void SetUp() override { ensure_unix_account(); }
    vsftpd_server server_;
    temp_dir local_{"vt_data_via"};
    TFtpClient client_;
};

TEST_F(via, ftp_proxy_names_the_server_in_user_and_goes_passive) {
    ftp_proxy proxy({.destination_address = server_.address(), .destination_port = server_.port()});
    client_record record(client_);
    aim(client_, server_.address(), server_.port());
    client_.ConnectionType(TFtpConnectionType::ftpProxy);
    client_.ProxyServer = proxy.address();
    client_.ProxyServerPort = std::to_string(proxy.port());
    round_trip(client_, server_, local_);
    EXPECT_EQ(record.shown("> USER ").front(),
              "> USER test@" + server_.address() + ":" + std::to_string(server_.port()));
    EXPECT_EQ(record.shown("> PASV").size(), 2u);
    EXPECT_TRUE(record.shown("> PORT").empty());
}

// The destination port of every connection dante opened to address, from the lines its
// log shows when it passes a connect on: "... tcp/connect [: CLIENT SELF -> OUT DEST".
std::vector<std::uint16_t> logged_destinations(const std::string& log_text,
                                               const std::string& address) {
    std::vector<std::uint16_t> ports;
    std::istringstream log(log_text);
    for (std::string line; std::getline(log, line);) {
        if (line.find("tcp/connect [: ") == std::string::npos)
            continue;
        const std::string destination = line.substr(line.rfind(' ') + 1);
        const std::size_t dot = destination.rfind('.');
        if (destination.substr(0, dot) != address)
            continue;
        std::uint16_t port = 0;
        for (std::size_t i = dot + 1; i < destination.size(); ++i)
            port = static_cast<std::uint16_t>(port * 10 + (destination[i] - '0'));
        ports.push_back(port);
    }
    return ports;
}

// The same once the log shows count of them, or whatever it shows after five seconds:
// dante writes its log from its own processes.
std::vector<std::uint16_t> dante_destinations(const dante_server& socks, const std::string& address,
                                              std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::vector<std::uint16_t> ports = logged_destinations(socks.logs(), address);
    while (ports.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        ports = logged_destinations(socks.logs(), address);
    }
    return ports;
}

TEST_F(via, socks5_with_user_and_password) {
    dante_server socks({.username_auth = true});
    aim(client_, server_.address(), server_.port());
    client_.ConnectionType(TFtpConnectionType::ftpSocks5);
    client_.SocksServer(socks.address());
    client_.SocksPort(std::to_string(socks.port()));
    client_.SocksUserCode(unix_user);
    client_.SocksPassword(unix_password);
    round_trip(client_, server_, local_);
    // The settings outlive the data socket's close; a new login goes through it too.
    EXPECT_EQ(client_.SocksServer(), socks.address());
    EXPECT_EQ(client_.SocksPort(), std::to_string(socks.port()));
    client_.AbortRequest();
    ASSERT_TRUE(client_.LoginSync()) << client_.ErrorMessage();
    client_.LocalFileName((local_ / "listing").string());
    client_.HostFileName.clear();
    ASSERT_TRUE(client_.ListSync()) << client_.ErrorMessage();
    // Two logins and three data connections, each one asked of dante.
    const std::vector<std::uint16_t> ports = dante_destinations(socks, server_.address(), 5);
    ASSERT_EQ(ports.size(), 5u) << socks.logs();
    EXPECT_EQ(std::count(ports.begin(), ports.end(), server_.port()), 2) << socks.logs();
}

TEST_F(via, socks5_with_a_wrong_password_is_refused) {
    dante_server socks({.username_auth = true});
    aim(client_, server_.address(), server_.port());
    client_.ConnectionType(TFtpConnectionType::ftpSocks5);
    client_.SocksServer(socks.address());
    client_.SocksPort(std::to_string(socks.port()));
    client_.SocksUserCode(unix_user);
    client_.SocksPassword("wrong");
    EXPECT_FALSE(client_.LoginSync());
    EXPECT_EQ(client_.reply_code(), 500);
    EXPECT_EQ(client_.ErrorMessage().rfind("500 ", 0), 0u) << client_.ErrorMessage();
}

TEST_F(via, socks4) {
    dante_server socks;
    aim(client_, server_.address(), server_.port());
    client_.ConnectionType(TFtpConnectionType::ftpSocks4);
    client_.SocksServer(socks.address());
    client_.SocksPort(std::to_string(socks.port()));
    client_.SocksUserCode("someone");
    round_trip(client_, server_, local_);
}

TEST_F(via, socks4a_through_a_server_that_speaks_it) {
    socks4_server socks;
    aim(client_, server_.address(), server_.port());
    client_.ConnectionType(TFtpConnectionType::ftpSocks4A);
    EXPECT_EQ(client_.ConnectionType(), TFtpConnectionType::ftpSocks4A);
    client_.SocksServer(" " + socks.address() + " ");
    EXPECT_EQ(client_.SocksServer(), socks.address());
    client_.SocksPort(std::to_string(socks.port()));
    client_.SocksUserCode("user4a");
    round_trip(client_, server_, local_);
    client_.AbortRequest();
    ASSERT_TRUE(client_.LoginSync()) << client_.ErrorMessage();
    client_.LocalFileName((local_ / "listing").string());
    client_.HostFileName.clear();
    ASSERT_TRUE(client_.ListSync()) << client_.ErrorMessage();
    EXPECT_EQ(client_.SocksServer(), socks.address());
    // Both logins and all three data connections were asked of it, in order.
    const std::vector<socks4_request> requests = socks.requests();
    ASSERT_EQ(requests.size(), 5u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const bool control = i == 0 || i == 3;
        EXPECT_EQ(requests[i].port == server_.port(), control) << i;
        EXPECT_EQ(requests[i].user_id, "user4a") << i;
    }
}

} // namespace
} // namespace vt::test
