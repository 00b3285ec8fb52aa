// Shared pieces of the engine's end-to-end tests: the servers a test can run against, an
// open connection that closes itself, and whole-file transfers through 512-byte calls.
#pragma once

#include "support/files.hpp"
#include "support/peers.hpp"
#include "system_engine/wininet.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vt::test {

namespace wi = vt::platform::wininet;
using wi::DWORD;
using wi::HINTERNET;

enum class server_kind { pyftpd_mlsd, pyftpd_list, vsftpd };

inline std::string name_of(server_kind kind) {
    switch (kind) {
    case server_kind::pyftpd_mlsd:
        return "pyftpd_mlsd";
    case server_kind::pyftpd_list:
        return "pyftpd_list";
    case server_kind::vsftpd:
        return "vsftpd";
    }
    return "?";
}

// A real server with a root directory that tests fill, logins as test/secret.
struct server_under_test {
    explicit server_under_test(server_kind kind) : kind(kind) {
        if (kind == server_kind::vsftpd) {
            auto v = std::make_unique<vsftpd_server>();
            root = v->root();
            vsftpd = v.get();
            peer_ = std::move(v);
        } else {
            pyftpd_options o;
            o.mlsd = kind == server_kind::pyftpd_mlsd;
            auto p = std::make_unique<pyftpd_server>(o);
            root = p->root();
            peer_ = std::move(p);
        }
    }
    // Lets the FTP account change what the test placed in the root (vsftpd runs the
    // session as the account; pyftpdlib runs as us).
    void hand_over() const {
        if (vsftpd != nullptr) {
            vsftpd->hand_over();
        }
    }
    const std::string& address() const { return peer_->address(); }
    std::uint16_t port() const { return peer_->port(); }

    server_kind kind;
    std::filesystem::path root;

private:
    std::unique_ptr<peer> peer_;
    vsftpd_server* vsftpd = nullptr;
};

// The calling thread's last server reply text.
inline std::string last_reply() {
    DWORD code = 0;
    char buffer[4096];
    DWORD length = sizeof buffer;
    if (!wi::InternetGetLastResponseInfoA(&code, buffer, &length)) {
        return "(none)";
    }
    return std::string(buffer, length);
}

// A root handle and a logged-in connection, closed when it goes away.
struct engine_connection {
    struct options {
        bool passive = true;
        const char* user = "test";
        const char* password = "secret";
        DWORD access = wi::INTERNET_OPEN_TYPE_DIRECT;
        const char* proxy = nullptr;
        DWORD receive_timeout_ms = 0; // 0: the default
    };

    engine_connection(const std::string& host, std::uint16_t port, options o) {
        root = wi::InternetOpenA("vt-test", o.access, o.proxy, nullptr, 0);
        if (root == 0) {
            error = vt::platform::GetLastError();
            return;
        }
        if (o.receive_timeout_ms != 0) {
            DWORD t = o.receive_timeout_ms;
            wi::InternetSetOptionA(root, wi::INTERNET_OPTION_RECEIVE_TIMEOUT, &t, sizeof t);
        }
        conn = wi::InternetConnectA(
            root, host.c_str(), port, o.user, o.password, wi::INTERNET_SERVICE_FTP,
            wi::INTERNET_FLAG_RELOAD | (o.passive ? wi::INTERNET_FLAG_PASSIVE : 0), 0);
        error = conn == 0 ? vt::platform::GetLastError() : 0;
    }
    engine_connection(const server_under_test& s, bool passive)
        : engine_connection(s.address(), s.port(), options{.passive = passive}) {}
    ~engine_connection() {
        if (root != 0) {
            wi::InternetCloseHandle(root);
        }
    }
    engine_connection(const engine_connection&) = delete;
    engine_connection& operator=(const engine_connection&) = delete;

    HINTERNET root = 0;
    HINTERNET conn = 0;
    DWORD error = 0;
};

struct download_result {
    DWORD error = 0; // of the failing call, 0 when all went through
    std::string bytes;
    bool short_read_before_end = false; // a read gave fewer than 512 and more followed
};

// RETR name through reads of block_size bytes (512 by default) until a short one, then
// closes the handle.
inline download_result download(HINTERNET conn, const char* name, std::size_t block_size = 512) {
    download_result result;
    const HINTERNET file =
        wi::FtpOpenFileA(conn, name, wi::GENERIC_READ, wi::FTP_TRANSFER_TYPE_BINARY, 0);
    if (file == 0) {
        result.error = vt::platform::GetLastError();
        return result;
    }
    std::vector<char> block(block_size);
    bool had_short = false;
    for (;;) {
        DWORD got = 0;
        const bool ok =
            wi::InternetReadFile(file, block.data(), static_cast<DWORD>(block_size), &got) != 0;
        if (had_short && got > 0) {
            result.short_read_before_end = true;
        }
        result.bytes.append(block.data(), got);
        if (!ok) {
            result.error = vt::platform::GetLastError();
            break;
        }
        if (got < block_size) {
            had_short = true;
            if (got == 0) {
                break;
            }
        }
    }
    if (!wi::InternetCloseHandle(file) && result.error == 0) {
        result.error = vt::platform::GetLastError();
    }
    return result;
}

// STOR name through 512-byte writes; the error of the failing call or of the close.
inline DWORD upload(HINTERNET conn, const char* name, std::string_view bytes) {
    const HINTERNET file =
        wi::FtpOpenFileA(conn, name, wi::GENERIC_WRITE, wi::FTP_TRANSFER_TYPE_BINARY, 0);
    if (file == 0) {
        return vt::platform::GetLastError();
    }
    DWORD error = 0;
    for (std::size_t at = 0; at < bytes.size() && error == 0; at += 512) {
        const std::size_t n = std::min<std::size_t>(512, bytes.size() - at);
        DWORD written = 0;
        if (!wi::InternetWriteFile(file, bytes.data() + at, static_cast<DWORD>(n), &written)) {
            error = vt::platform::GetLastError();
        } else if (written != n) {
            error = 0xFFFFFFFF;
        }
    }
    if (!wi::InternetCloseHandle(file) && error == 0) {
        error = vt::platform::GetLastError();
    }
    return error;
}

// How many file descriptors this process has open.
inline std::size_t open_fd_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace vt::test
