// Shared pieces of the system backend's end-to-end tests: a recorder for the host's
// progress callback and a fixture that opens a system session on a real server.
#pragma once

#include "support/files.hpp"
#include "support/peers.hpp"
#include "vt_ftplib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vt::test {

struct progress_report {
    std::int32_t user;
    std::int64_t total;
    std::int64_t done;
    bool operator==(const progress_report&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const progress_report& r) {
    return out << "{user " << r.user << ", total " << r.total << ", done " << r.done << "}";
}

// What the host's callback saw; it sets the abort flag on report number abort_at
// (counting from 1; 0 never). Only the last report is kept when keep_all is false.
struct progress_log {
    std::vector<progress_report> reports;
    std::size_t calls = 0;
    std::size_t abort_at = 0;
    bool keep_all = true;
    bool flag_was_clear = true;
};

inline progress_log progress;

inline void VT_CALLBACK_CONV record_progress(std::int32_t user, std::uint8_t* abort,
                                             std::int64_t total, std::int64_t done) {
    ++progress.calls;
    if (*abort != 0)
        progress.flag_was_clear = false;
    if (progress.keep_all || progress.reports.empty())
        progress.reports.push_back({user, total, done});
    else
        progress.reports.back() = {user, total, done};
    if (progress.calls == progress.abort_at)
        *abort = 1;
}

inline std::int32_t open_system_session(const std::string& address, std::uint16_t port,
                                        std::uint8_t passive = 1, const char* user = "test",
                                        const char* password = "secret") {
    const std::string port_text = std::to_string(port);
    return InitializeFTPSession(1, 1, address.c_str(), user, password, port_text.c_str(), nullptr,
                                nullptr, 0, 0, passive);
}

// Sets a file's modification time to a UTC moment.
inline void set_mtime(const std::filesystem::path& file, std::chrono::sys_seconds when) {
    std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(when));
}

inline std::string last_response() {
    const char* text = GetLastFTPResponse();
    return text ? text : "(null)";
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
