// Shared pieces of the system backend's end-to-end tests: opening a system session and
// a fixture that holds one on a real server.
#pragma once

#include "e2e/vt_ftplib/host_callback.hpp"
#include "support/files.hpp"
#include "support/peers.hpp"
#include "support/scripted_server.hpp"
#include "vt_ftplib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vt::test {

inline std::int32_t open_system_session(const std::string& address, std::uint16_t port,
                                        std::uint8_t passive = 1, const char* user = "test",
                                        const char* password = "secret") {
    const std::string port_text = std::to_string(port);
    return InitializeFTPSession(1, 1, address.c_str(), user, password, port_text.c_str(), nullptr,
                                nullptr, 0, 0, passive);
}

// The start of a scripted server's session: greeting, login as test/secret, and no
// features (so listings use LIST). The test adds the steps it is about.
inline ftp_script logged_in_script() {
    ftp_script s;
    s.greet("220 Scripted");
    s.on("USER test").reply("331 Password please");
    s.on("PASS secret").reply("230 Logged in");
    s.on("FEAT").reply("500 No features");
    return s;
}

// Sets a file's modification time to a UTC moment.
inline void set_mtime(const std::filesystem::path& file, std::chrono::sys_seconds when) {
    std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(when));
}

// A system session, logged in as test/secret, on a pyftpdlib server of its own.
class system_session : public ::testing::Test {
protected:
    void SetUp() override {
        progress = {};
        server = std::make_unique<pyftpd_server>(options());
        ASSERT_EQ(open_system_session(server->address(), server->port()), 0) << last_response();
    }
    void TearDown() override { FinalizeFTPSession(); }
    virtual pyftpd_options options() { return {}; }

    std::filesystem::path remote(std::string_view name) const { return server->root() / name; }

    temp_dir local{"system-backend"};
    std::unique_ptr<pyftpd_server> server;
};

} // namespace vt::test
