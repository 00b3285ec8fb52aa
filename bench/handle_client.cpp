// A benchmark client over the session-handle interface (vt_ftp.h): one process does one
// piece of work of bench/run in one session per thread, so its figures sit beside
// curl's and the other clients'.
//
//   handle_client ENGINE HOST PORT USER PASSWORD get REMOTE LOCAL
//   handle_client ENGINE HOST PORT USER PASSWORD put LOCAL REMOTE
//   handle_client ENGINE HOST PORT USER PASSWORD put-many LOCAL_DIR REMOTE_DIR NAME...
//   handle_client ENGINE HOST PORT USER PASSWORD get-many REMOTE_DIR LOCAL_DIR NAME...
//   handle_client ENGINE HOST PORT USER PASSWORD list DIR
//   handle_client ENGINE HOST PORT USER PASSWORD parallel-get REMOTE_DIR LOCAL_DIR NAME...
//
// ENGINE is "system" or "socket". parallel-get downloads each NAME in a session of its
// own, all at once, one thread each. Exit status 0 on success.
#include "vt_ftp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct server {
    int engine;
    std::string host;
    int port;
    std::string user;
    std::string password;
};

struct session {
    vt_ftp* s = nullptr;
    ~session() { vt_ftp_free(s); }
};

bool report(vt_ftp* s, int rc, const char* what) {
    if (rc != VT_FTP_OK) {
        std::fprintf(stderr, "%s: %s (%s)\n", what, vt_ftp_strerror(rc), vt_ftp_error(s));
        return false;
    }
    return true;
}

bool open_session(const server& srv, session& out) {
    out.s = vt_ftp_new(srv.engine);
    if (out.s == nullptr) {
        std::fprintf(stderr, "no handle\n");
        return false;
    }
    return report(
        out.s,
        vt_ftp_connect(out.s, srv.host.c_str(), srv.port, srv.user.c_str(), srv.password.c_str()),
        "connect");
}

int count_entry(void* user, const vt_ftp_entry*) {
    ++*static_cast<std::size_t*>(user);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s ENGINE HOST PORT USER PASSWORD OP ARGS...\n", argv[0]);
        return 2;
    }
    const server srv{std::strcmp(argv[1], "system") == 0 ? VT_FTP_ENGINE_SYSTEM
                                                         : VT_FTP_ENGINE_SOCKET,
                     argv[2], std::atoi(argv[3]), argv[4], argv[5]};
    const std::string op = argv[6];
    const std::vector<std::string> args(argv + 7, argv + argc);

    if (op == "parallel-get" && args.size() >= 3) {
        const std::size_t n = args.size() - 2;
        std::vector<int> ok(n, 0);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < n; ++i) {
            threads.emplace_back([&, i] {
                session one;
                if (!open_session(srv, one)) {
                    return;
                }
                const std::string remote = args[0] + "/" + args[2 + i];
                const std::string local = args[1] + "/" + args[2 + i];
                ok[i] =
                    report(one.s,
                           vt_ftp_get(one.s, remote.c_str(), local.c_str(), 0, nullptr, nullptr),
                           "get") &&
                    report(one.s, vt_ftp_quit(one.s), "quit");
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (int v : ok) {
            if (v == 0) {
                return 1;
            }
        }
        return 0;
    }

    session one;
    if (!open_session(srv, one)) {
        return 1;
    }
    vt_ftp* s = one.s;
    bool good = false;
    if (op == "get" && args.size() == 2) {
        good =
            report(s, vt_ftp_get(s, args[0].c_str(), args[1].c_str(), 0, nullptr, nullptr), "get");
    } else if (op == "put" && args.size() == 2) {
        good =
            report(s, vt_ftp_put(s, args[0].c_str(), args[1].c_str(), 0, nullptr, nullptr), "put");
    } else if ((op == "put-many" || op == "get-many") && args.size() >= 2) {
        good = true;
        for (std::size_t i = 2; good && i < args.size(); ++i) {
            const std::string a = args[0] + "/" + args[i];
            const std::string b = args[1] + "/" + args[i];
            good = op == "put-many"
                       ? report(s, vt_ftp_put(s, a.c_str(), b.c_str(), 0, nullptr, nullptr), "put")
                       : report(s, vt_ftp_get(s, a.c_str(), b.c_str(), 0, nullptr, nullptr), "get");
        }
    } else if (op == "list" && args.size() == 1) {
        std::size_t entries = 0;
        good = report(s, vt_ftp_list(s, args[0].c_str(), count_entry, &entries), "list");
    } else {
        std::fprintf(stderr, "unknown operation %s\n", op.c_str());
        return 2;
    }
    if (good) {
        good = report(s, vt_ftp_quit(s), "quit");
    }
    return good ? 0 : 1;
}
