// Shared pieces of the vt_ftp tests: the real servers a case runs against, a handle that
// frees itself, and small readers of the interface's results.
#pragma once

#include "support/files.hpp"
#include "support/peers.hpp"
#include "vt_ftp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vt::test {

enum class server_kind { pyftpd_mlsd, pyftpd_list, vsftpd, vsftpd_ipv6, pureftpd };

inline const char* name_of(server_kind kind) {
    switch (kind) {
    case server_kind::pyftpd_mlsd:
        return "pyftpd_mlsd";
    case server_kind::pyftpd_list:
        return "pyftpd_list";
    case server_kind::vsftpd:
        return "vsftpd";
    case server_kind::vsftpd_ipv6:
        return "vsftpd_ipv6";
    case server_kind::pureftpd:
        return "pureftpd";
    }
    return "?";
}

inline const char* engine_name(int engine) {
    return engine == VT_FTP_ENGINE_SYSTEM ? "system" : "socket";
}

// A real server with a root directory that tests fill; logins as test/secret.
class server_under_test {
public:
    explicit server_under_test(server_kind kind) : kind_(kind) {
        switch (kind) {
        case server_kind::vsftpd:
            peer_ = std::make_unique<vsftpd_server>();
            break;
        case server_kind::vsftpd_ipv6: {
            // On ::1 the data connections go by EPSV and EPRT (RFC 2428).
            vsftpd_options o;
            o.address = "::1";
            peer_ = std::make_unique<vsftpd_server>(o);
            break;
        }
        case server_kind::pureftpd:
            peer_ = std::make_unique<pureftpd_server>();
            break;
        default: {
            pyftpd_options o;
            o.mlsd = kind == server_kind::pyftpd_mlsd;
            o.anonymous = anonymous_access::read_only;
            peer_ = std::make_unique<pyftpd_server>(o);
            break;
        }
        }
    }
    server_kind kind() const { return kind_; }
    const std::filesystem::path& root() const { return peer_->root(); }
    const std::string& address() const { return peer_->address(); }
    std::uint16_t port() const { return peer_->port(); }
    // Lets the FTP account change what the test placed in the root.
    void hand_over() const { peer_->hand_over(); }

private:
    server_kind kind_;
    std::unique_ptr<ftp_server> peer_;
};

struct handle_deleter {
    void operator()(vt_ftp* s) const { vt_ftp_free(s); }
};
using handle = std::unique_ptr<vt_ftp, handle_deleter>;

inline handle new_handle(int engine) {
    return handle(vt_ftp_new(engine));
}

// The reply and error of the last call, for failure messages.
inline std::string said(const vt_ftp* s) {
    return std::string("error: \"") + vt_ftp_error(s) + "\" reply: " + vt_ftp_reply(s);
}

// Names and entries of a listing.
struct listed {
    std::string name;
    std::uint64_t size;
    std::int64_t mtime;
    int type;
    std::uint32_t mode;
    std::string line;
};

inline int collect_entries(void* user, const vt_ftp_entry* e) {
    static_cast<std::vector<listed>*>(user)->push_back(
        {e->name, e->size, e->mtime, e->type, e->mode, e->line});
    return 0;
}

inline int collect_bytes(void* user, const char* data, size_t n) {
    static_cast<std::string*>(user)->append(data, n);
    return 0;
}

} // namespace vt::test
