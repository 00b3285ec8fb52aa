// How the socket backend reaches the server: the user's system proxy settings
// (ProxyMode 0, from a registry file), direct (1 and 3, whatever the settings say), or
// the proxy the host names (2). The route is shown by stopping the proxy: a session
// through it fails from then on, a direct one goes on.
#include "socket_session.hpp"

#include <cstdlib>
#include <optional>

namespace vt::test {
namespace {

enum class route { proxy, direct };

// A pyftpdlib server and an ftp-proxy in front of it, each on a port-21 address of its
// own (the proxy on a chosen port when asked).
struct proxied_server {
    explicit proxied_server(bool proxy_on_21) : server(port_21_options()) {
        write_file(server.root() / "a.txt", "a");
        write_file(server.root() / "b.txt", "b");
        ftp_proxy_options o;
        if (proxy_on_21) {
            o.address = unique_loopback_address();
            o.port = 21;
        }
        proxy.emplace(o);
    }

    // Deletes a file through the session, stops the proxy, deletes another.
    route observed_route() {
        EXPECT_EQ(DeleteFTPFile("a.txt"), 0) << last_response() << proxy->logs();
        proxy->stop();
        return DeleteFTPFile("b.txt") == 0 ? route::direct : route::proxy;
    }

    pyftpd_server server;
    std::optional<ftp_proxy> proxy;
};

void use_registry(const temp_dir& dir, const std::string& values) {
    const auto file = dir / "registry.reg";
    write_file(file, "Windows Registry Editor Version 5.00\r\n\r\n"
                     "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                     "Internet Settings]\r\n" +
                         values);
    ::setenv("VT_FTPLIB_REGISTRY", file.c_str(), 1);
}

struct registry_case {
    const char* name;
    // The values; "{proxy}" stands for the proxy's address, "{port}" for its port.
    const char* values;
    bool proxy_on_21;
    route expected;
};

void PrintTo(const registry_case& c, std::ostream* out) {
    *out << c.name;
}

std::string filled(std::string text, const std::string& host, const std::string& port) {
    for (auto [key, value] : {std::pair{"{proxy}", host}, std::pair{"{port}", port}}) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, std::string(key).size(), value);
    }
    return text;
}

class SocketProxySettings : public ::testing::TestWithParam<registry_case> {
protected:
    void TearDown() override {
        FinalizeFTPSession();
        ::unsetenv("VT_FTPLIB_REGISTRY");
    }
    temp_dir dir{"registry"};
};

TEST_P(SocketProxySettings, DecideTheRoute) {
    const registry_case& c = GetParam();
    proxied_server peers(c.proxy_on_21);
    use_registry(dir,
                 filled(c.values, peers.proxy->address(), std::to_string(peers.proxy->port())));
    ASSERT_EQ(open_socket_session(peers.server.address(), 0), 0)
        << last_response() << peers.proxy->logs();
    EXPECT_EQ(peers.observed_route(), c.expected);
}

const registry_case registry_cases[] = {
    {"disabled", "\"ProxyEnable\"=dword:00000000\r\n\"ProxyServer\"=\"{proxy}:{port}\"\r\n", false,
     route::direct},
    {"host_and_port", "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"{proxy}:{port}\"\r\n",
     false, route::proxy},
    {"ftp_entry_in_the_middle",
     "\"ProxyEnable\"=dword:00000001\r\n"
     "\"ProxyServer\"=\"http=192.0.2.1:80;ftp={proxy}:{port};https=192.0.2.2:443\"\r\n",
     false, route::proxy},
    {"host_alone", "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"{proxy}\"\r\n", true,
     route::direct},
    {"host_and_colon", "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"{proxy}:\"\r\n", true,
     route::proxy},
    {"no_ftp_entry",
     "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"http={proxy}:{port}\"\r\n", false,
     route::direct},
    {"no_values", "", false, route::direct},
};

INSTANTIATE_TEST_SUITE_P(Registry, SocketProxySettings, ::testing::ValuesIn(registry_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketProxySettingsTypes, WronglyTypedValuesFailTheOpenWithAMessage) {
    temp_dir dir{"registry"};
    const char* values[] = {
        "\"ProxyEnable\"=\"1\"\r\n\"ProxyServer\"=\"127.0.0.1:2121\"\r\n",
        "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=dword:00000015\r\n",
    };
    pyftpd_server server(port_21_options());
    for (const char* v : values) {
        use_registry(dir, v);
        EXPECT_EQ(open_socket_session(server.address(), 0), VT_FTP_ERROR_RAISED) << v;
        EXPECT_NE(GetLastFTPError(), nullptr) << v;
        // The session's objects exist; releasing them is all that is left to do.
        EXPECT_EQ(FinalizeFTPSession(), 0);
    }
    ::unsetenv("VT_FTPLIB_REGISTRY");
}

class SocketDirectModes : public ::testing::TestWithParam<std::uint8_t> {
protected:
    void TearDown() override {
        FinalizeFTPSession();
        ::unsetenv("VT_FTPLIB_REGISTRY");
    }
    temp_dir dir{"registry"};
};

TEST_P(SocketDirectModes, IgnoreTheSystemSettings) {
    proxied_server peers(false);
    use_registry(dir, "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"" +
                          peers.proxy->address() + ":" + std::to_string(peers.proxy->port()) +
                          "\"\r\n");
    ASSERT_EQ(open_socket_session(peers.server.address(), GetParam()), 0) << last_response();
    EXPECT_EQ(peers.observed_route(), route::direct);
}

INSTANTIATE_TEST_SUITE_P(Modes, SocketDirectModes, ::testing::Values(1, 3),
                         [](const auto& info) { return "mode_" + std::to_string(info.param); });

class SocketExplicitProxy : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { FinalizeFTPSession(); }
};

TEST_P(SocketExplicitProxy, CarriesTheSession) {
    const bool with_port = GetParam();
    proxied_server peers(!with_port);
    const std::string port = std::to_string(peers.proxy->port());
    ASSERT_EQ(open_socket_session(peers.server.address(), 2, "test", "secret",
                                  peers.proxy->address().c_str(),
                                  with_port ? port.c_str() : nullptr),
              0)
        << last_response() << peers.proxy->logs();
    EXPECT_EQ(peers.observed_route(), route::proxy);
}

INSTANTIATE_TEST_SUITE_P(Forms, SocketExplicitProxy, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "with_port" : "port_21"; });

} // namespace
} // namespace vt::test
