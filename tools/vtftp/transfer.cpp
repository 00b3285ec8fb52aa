// One transfer with its progress line, rate limit and retries.
#include "transfer.hpp"

#include "interrupt.hpp"
#include "progress.hpp"
#include "terminal_text.hpp"

#include "vt_ftp.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vt::tool {

namespace fs = std::filesystem;

namespace {

entry_kind kind_of(int type) {
    switch (type) {
    case VT_FTP_DIR:
        return entry_kind::dir;
    case VT_FTP_LINK:
        return entry_kind::link;
    case VT_FTP_FILE:
        return entry_kind::file;
    default:
        return entry_kind::other;
    }
}

} // namespace

int list_entries(vt_ftp* s, const std::string& dir, std::vector<find_entry>& out) {
    return vt_ftp_list(
        s, dir.c_str(),
        [](void* user, const vt_ftp_entry* e) {
            auto* list = static_cast<std::vector<find_entry>*>(user);
            if (e->name == nullptr || std::strcmp(e->name, ".") == 0 ||
                std::strcmp(e->name, "..") == 0) {
                return 0;
            }
            list->push_back({e->name, e->size, kind_of(e->type), e->mtime, e->mode});
            return 0;
        },
        &out);
}

int list_names(vt_ftp* s, const std::string& dir, name_list& out) {
    return vt_ftp_list(
        s, dir.c_str(),
        [](void* user, const vt_ftp_entry* e) {
            if (e->name == nullptr || std::strcmp(e->name, ".") == 0 ||
                std::strcmp(e->name, "..") == 0) {
                return 0;
            }
            return static_cast<name_list*>(user)->add(e->name) ? 0 : 1;
        },
        &out);
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) {
        return name;
    }
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string base_name(const std::string& path) {
    std::string_view view(path);
    while (view.size() > 1 && view.back() == '/') {
        view.remove_suffix(1);
    }
    const auto slash = view.rfind('/');
    return std::string(slash == std::string_view::npos ? view : view.substr(slash + 1));
}

local_temp_file::local_temp_file() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vtftp-XXXXXX";
    FFd = mkstemp(pattern.data());
    if (FFd < 0) {
        FError = std::strerror(errno);
        return;
    }
    FPath = pattern;
}

local_temp_file::~local_temp_file() {
    if (FFd >= 0) {
        ::close(FFd);
        ::unlink(FPath.c_str());
    }
}

namespace {

using clock = std::chrono::steady_clock;

// What the progress callback sees of one attempt.
struct attempt_state {
    progress_meter* meter = nullptr;
    const bytes_moved_fn* moved = nullptr;
    std::uint64_t limit = 0; // bytes per second
    clock::time_point start = clock::now();
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool started = false;
};

int on_progress(void* user, std::uint64_t done, std::int64_t total) {
    auto* st = static_cast<attempt_state*>(user);
    if (!st->started) {
        // A resumed transfer starts counting where it resumed.
        st->started = true;
        st->first = done;
        st->last = done;
    }
    if (st->moved != nullptr && *st->moved && done > st->last) {
        (*st->moved)(done - st->last);
    }
    st->last = done;
    if (st->meter != nullptr) {
        st->meter->update(static_cast<std::int64_t>(done), total);
    }
    if (st->limit > 0 && done > st->first) {
        // Sleep until the bytes so far fit the rate; the transfer waits meanwhile.
        const auto due =
            st->start + std::chrono::microseconds((done - st->first) * 1000000 / st->limit);
        const auto now = clock::now();
        if (due > now) {
            std::this_thread::sleep_for(
                std::min<clock::duration>(due - now, std::chrono::seconds(2)));
        }
    }
    return interrupt_requested() ? 1 : 0;
}

bool retryable(int rc) {
    return rc == VT_FTP_E_TIMEOUT || rc == VT_FTP_E_CLOSED || rc == VT_FTP_E_PARTIAL ||
           rc == VT_FTP_E_CONNECT || rc == VT_FTP_E_PROTOCOL;
}

// Waits before attempt n (1, 2, 4 ... 30 seconds); false when interrupted meanwhile.
bool back_off(unsigned attempt) {
    const unsigned seconds = attempt >= 5 ? 30 : std::min(30u, 1u << (attempt - 1));
    const auto until = clock::now() + std::chrono::seconds(seconds);
    while (clock::now() < until) {
        if (interrupt_requested()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return !interrupt_requested();
}

outcome failure(const std::string& what, vt_ftp* s, int rc, bool report) {
    if (rc == VT_FTP_E_CANCELLED && interrupt_requested()) {
        return {exit_interrupted, false};
    }
    if (report) {
        std::fprintf(stderr, "vtftp: %s: %s\n", what.c_str(), cause_text(s, rc).c_str());
    }
    return {status_for(rc), false};
}

} // namespace

outcome run_transfer(const std::string& what, ftp_session& session, const transfer_job& job,
                     const bytes_moved_fn& moved, bool report) {
    const options& o = session.spec().opts;
    const bool download = job.dir == transfer_job::direction::download;
    // With retries a download goes to a part file of its own that later attempts resume,
    // and replaces the local file only once complete.
    const bool own_part = download && !job.resume && o.retries > 0;
    const std::string target = own_part ? job.local + ".vtftp-part" : job.local;
    if (own_part) {
        std::FILE* f = std::fopen(target.c_str(), "wb");
        if (f == nullptr) {
            if (report) {
                std::fprintf(stderr, "vtftp: %s: cannot create %s: %s\n", what.c_str(),
                             one_line(target).c_str(), std::strerror(errno));
            }
            return {exit_local, false};
        }
        std::fclose(f);
    }
    int rc = VT_FTP_OK;
    for (unsigned attempt = 0;; ++attempt) {
        if (attempt > 0) {
            if (!back_off(attempt)) {
                rc = VT_FTP_E_CANCELLED;
                break;
            }
            if (report) {
                std::fprintf(stderr, "vtftp: %s: retrying (%u of %u)\n", what.c_str(), attempt,
                             o.retries);
            }
            if (session.reopen() != exit_ok) {
                rc = VT_FTP_E_CONNECT;
                if (attempt >= o.retries) {
                    break;
                }
                continue;
            }
        }
        progress_meter meter(base_name(download ? job.remote : job.local), !o.quiet && !moved);
        attempt_state st;
        st.meter = &meter;
        st.moved = &moved;
        st.limit = o.limit_rate;
        int flags = 0;
        if (download) {
            flags = (job.resume || own_part) ? VT_FTP_RESUME : 0;
            rc = vt_ftp_get(session.handle(), job.remote.c_str(), target.c_str(), flags,
                            on_progress, &st);
        } else {
            flags = job.append ? VT_FTP_APPEND : (job.resume || attempt > 0) ? VT_FTP_RESUME : 0;
            rc = vt_ftp_put(session.handle(), job.local.c_str(), job.remote.c_str(), flags,
                            on_progress, &st);
        }
        if (rc == VT_FTP_OK) {
            meter.finish();
            break;
        }
        if (!retryable(rc) || attempt >= o.retries || job.append || interrupt_requested()) {
            break;
        }
        if (report) {
            std::fprintf(stderr, "vtftp: %s: %s\n", what.c_str(),
                         cause_text(session.handle(), rc).c_str());
        }
    }
    if (own_part) {
        std::error_code ec;
        if (rc == VT_FTP_OK) {
            fs::rename(target, job.local, ec);
            if (ec) {
                if (report) {
                    std::fprintf(stderr, "vtftp: %s: cannot replace %s: %s\n", what.c_str(),
                                 one_line(job.local).c_str(), ec.message().c_str());
                }
                fs::remove(target, ec);
                return {exit_local, false};
            }
        } else {
            fs::remove(target, ec);
        }
    }
    if (rc != VT_FTP_OK) {
        return failure(what, session.handle(), rc, report);
    }
    return {};
}

outcome transfer_to_stdout(const std::string& what, ftp_session& session,
                           const std::string& remote) {
    bool write_failed = false;
    const int rc = vt_ftp_get_to(
        session.handle(), remote.c_str(), 0,
        [](void* user, const char* data, std::size_t n) {
            if (std::fwrite(data, 1, n, stdout) != n || interrupt_requested()) {
                *static_cast<bool*>(user) = !interrupt_requested();
                return 1;
            }
            return 0;
        },
        &write_failed);
    std::fflush(stdout);
    if (write_failed) {
        std::fprintf(stderr, "vtftp: %s: cannot write to standard output: %s\n", what.c_str(),
                     std::strerror(errno));
        return {exit_local, false};
    }
    if (rc != VT_FTP_OK) {
        return failure(what, session.handle(), rc, true);
    }
    return {};
}

outcome transfer_from_stdin(const std::string& what, ftp_session& session,
                            const std::string& remote, bool append) {
    // The library uploads files: standard input goes to a temporary one first.
    local_temp_file buffer;
    if (!buffer.ok()) {
        std::fprintf(stderr, "vtftp: %s: cannot create a temporary file: %s\n", what.c_str(),
                     buffer.error().c_str());
        return {exit_local, false};
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR && !interrupt_requested()) {
                continue;
            }
            if (interrupt_requested()) {
                return {exit_interrupted, false};
            }
            std::fprintf(stderr, "vtftp: %s: cannot read standard input: %s\n", what.c_str(),
                         std::strerror(errno));
            return {exit_local, false};
        }
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(buffer.fd(), chunk + off, static_cast<std::size_t>(n - off));
            if (w < 0) {
                std::fprintf(stderr, "vtftp: %s: cannot buffer standard input: %s\n", what.c_str(),
                             std::strerror(errno));
                return {exit_local, false};
            }
            off += w;
        }
    }
    transfer_job job{transfer_job::direction::upload, remote, buffer.path(), false, append};
    return run_transfer(what, session, job);
}

} // namespace vt::tool
