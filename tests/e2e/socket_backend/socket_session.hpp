// Shared pieces of the socket backend's end-to-end tests. That backend always connects
// to port 21, so every server here gets port 21 on a loopback address of its own.
#pragma once

#include "e2e/vt_ftplib/host_callback.hpp"
#include "support/files.hpp"
#include "support/peers.hpp"
#include "vt_ftplib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vt::test {

inline std::int32_t open_socket_session(const std::string& server, std::uint8_t proxy_mode = 1,
                                        const char* user = "test", const char* password = "secret",
                                        const char* proxy_host = nullptr,
                                        const char* proxy_port = nullptr) {
    return InitializeFTPSession(2, proxy_mode, server.c_str(), user, password, "", proxy_host,
                                proxy_port, 0, 0, 0);
}

// pyftpdlib on port 21 of a loopback address of its own.
inline pyftpd_options port_21_options(pyftpd_options o = {}) {
    o.address = unique_loopback_address();
    o.port = 21;
    return o;
}

// A socket session, logged in as test/secret, on a pyftpdlib server of its own.
class socket_session : public ::testing::Test {
protected:
    void SetUp() override {
        progress = {};
        server = std::make_unique<pyftpd_server>(port_21_options(options()));
        ASSERT_EQ(open_socket_session(server->address()), 0) << last_response();
    }
    void TearDown() override { FinalizeFTPSession(); }
    virtual pyftpd_options options() { return {}; }

    std::filesystem::path remote(std::string_view name) const { return server->root() / name; }

    temp_dir local{"socket-backend"};
    std::unique_ptr<pyftpd_server> server;
};

} // namespace vt::test
