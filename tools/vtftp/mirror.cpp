// mirror: scan both trees, plan, then transfer with one session per thread.
#include "mirror.hpp"

#include "interrupt.hpp"
#include "progress.hpp"
#include "terminal_text.hpp"
#include "transfer.hpp"

#include "vt_ftp.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vt::tool {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view part_suffix = ".vtftp-part";
constexpr std::int64_t unknown_time = std::numeric_limits<std::int64_t>::min();

struct tree_entry {
    bool dir = false;
    std::uint64_t size = 0;
    std::int64_t mtime = unknown_time;
};
using tree = std::map<std::string, tree_entry>; // by path relative to the top

bool excluded(const std::vector<std::string>& patterns, const std::string& rel,
              const std::string& name) {
    for (const auto& p : patterns) {
        if (fnmatch(p.c_str(), name.c_str(), 0) == 0 ||
            fnmatch(p.c_str(), rel.c_str(), FNM_PATHNAME) == 0) {
            return true;
        }
    }
    return false;
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

int scan_remote(vt_ftp* s, const std::string& top, const std::string& rel,
                const std::vector<std::string>& patterns, tree& out) {
    std::vector<find_entry> entries;
    if (const int rc = list_entries(s, rel.empty() ? top : join_path(top, rel), entries);
        rc != VT_FTP_OK) {
        return rc;
    }
    for (const auto& e : entries) {
        const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
        if (excluded(patterns, path, e.name) ||
            (e.kind != entry_kind::dir && e.kind != entry_kind::file)) {
            continue;
        }
        out[path] = {e.kind == entry_kind::dir, e.size, e.mtime};
        if (e.kind == entry_kind::dir) {
            if (const int rc = scan_remote(s, top, path, patterns, out); rc != VT_FTP_OK) {
                return rc;
            }
        }
    }
    return VT_FTP_OK;
}

bool scan_local(const fs::path& top, const std::vector<std::string>& patterns, tree& out,
                std::string& error) {
    std::error_code ec;
    fs::recursive_directory_iterator it(top, ec), end;
    if (ec) {
        error = top.string() + ": " + ec.message();
        return false;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            error = ec.message();
            return false;
        }
        const fs::path& p = it->path();
        const std::string rel = p.lexically_relative(top).generic_string();
        const std::string name = p.filename().string();
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || excluded(patterns, rel, name) ||
            ends_with(name, part_suffix)) {
            if (S_ISDIR(st.st_mode)) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            out[rel] = {true, 0, st.st_mtime};
        } else if (S_ISREG(st.st_mode)) {
            out[rel] = {false, static_cast<std::uint64_t>(st.st_size), st.st_mtime};
        }
    }
    return true;
}

struct file_job {
    std::string rel;
    std::uint64_t size = 0;
    std::int64_t mtime = unknown_time;
    bool resume = false; // uploads: continue the server's shorter copy
};

// The files done and bytes moved of the whole mirror, drawn on a terminal.
class mirror_meter {
public:
    mirror_meter(std::size_t files, std::uint64_t bytes, bool enabled)
        : FFiles(files), FBytes(bytes), FEnabled(enabled && isatty(STDERR_FILENO) != 0) {}

    void moved(std::uint64_t n) {
        std::lock_guard lock(FLock);
        FMoved += n;
        draw(false);
    }
    void file_done() {
        std::lock_guard lock(FLock);
        ++FDone;
        draw(true);
    }
    void finish() {
        std::lock_guard lock(FLock);
        if (FDrawn) {
            draw(true);
            std::fputc('\n', stderr);
        }
    }

private:
    void draw(bool now) {
        if (!FEnabled) {
            return;
        }
        const auto t = std::chrono::steady_clock::now();
        if (!now && FDrawn && t - FLast < std::chrono::milliseconds(100)) {
            return;
        }
        FLast = t;
        std::string line = "mirror: " + std::to_string(FDone) + "/" + std::to_string(FFiles) +
                           " files, " + format_bytes(static_cast<std::int64_t>(FMoved)) + " / " +
                           format_bytes(static_cast<std::int64_t>(FBytes));
        line.resize(std::max<std::size_t>(line.size(), 50), ' ');
        std::fprintf(stderr, "\r%s", line.c_str());
        std::fflush(stderr);
        FDrawn = true;
    }

    std::mutex FLock;
    std::size_t FFiles;
    std::uint64_t FBytes;
    bool FEnabled;
    std::size_t FDone = 0;
    std::uint64_t FMoved = 0;
    bool FDrawn = false;
    std::chrono::steady_clock::time_point FLast;
};

void set_local_mtime(const std::string& path, std::int64_t mtime) {
    if (mtime == unknown_time) {
        return;
    }
    timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(mtime);
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Creates a remote directory; one that exists already is fine.
int ensure_remote_dir(vt_ftp* s, const std::string& dir) {
    const int rc = vt_ftp_mkdir(s, dir.c_str());
    if (rc != VT_FTP_E_REFUSED) {
        return rc;
    }
    const char* here = nullptr;
    if (vt_ftp_pwd(s, &here) != VT_FTP_OK) {
        return rc;
    }
    const std::string back = here;
    if (vt_ftp_cwd(s, dir.c_str()) != VT_FTP_OK) {
        return rc;
    }
    return vt_ftp_cwd(s, back.c_str());
}

} // namespace

outcome run_mirror(const command& cmd, ftp_session& session) {
    vt_ftp* s = session.handle();
    const bool upload = cmd.reverse;
    std::string what = "mirror";
    for (const auto& a : cmd.args) {
        what += " " + one_line(a);
    }
    auto fail = [&](int rc) -> outcome {
        if (rc == VT_FTP_E_CANCELLED && interrupt_requested()) {
            return {exit_interrupted, false};
        }
        std::fprintf(stderr, "vtftp: %s: %s\n", what.c_str(), cause_text(s, rc).c_str());
        return {status_for(rc), false};
    };
    auto local_fail = [&](const std::string& why) -> outcome {
        std::fprintf(stderr, "vtftp: %s: %s\n", what.c_str(), one_line(why).c_str());
        return {exit_local, false};
    };

    // Remote paths are made absolute, so that every session finds them from its login.
    const char* here = nullptr;
    if (const int rc = vt_ftp_pwd(s, &here); rc != VT_FTP_OK) {
        return fail(rc);
    }
    const std::string cwd = here;
    auto absolute = [&](const std::string& p) {
        return !p.empty() && p.front() == '/' ? p : join_path(cwd, p);
    };
    const std::string& src = cmd.args[0];
    std::string dst = cmd.args.size() > 1 ? cmd.args[1] : base_name(src);
    if (dst.empty() || dst == "/" || dst == "..") {
        dst = ".";
    }
    const std::string remote_top = absolute(upload ? (dst == "." ? std::string() : dst) : src);
    const fs::path local_top = upload ? fs::path(src) : fs::path(dst);

    tree source;
    tree target;
    std::string error;
    if (upload) {
        std::error_code ec;
        if (!fs::is_directory(local_top, ec)) {
            return local_fail(src + " is not a local directory");
        }
        if (!scan_local(local_top, cmd.excludes, source, error)) {
            return local_fail(error);
        }
        const int rc = scan_remote(s, remote_top, "", cmd.excludes, target);
        if (rc == VT_FTP_E_REFUSED) {
            target.clear(); // not there yet
        } else if (rc != VT_FTP_OK) {
            return fail(rc);
        }
    } else {
        if (const int rc = scan_remote(s, remote_top, "", cmd.excludes, source); rc != VT_FTP_OK) {
            return fail(rc);
        }
        std::error_code ec;
        if (fs::is_directory(local_top, ec) &&
            !scan_local(local_top, cmd.excludes, target, error)) {
            return local_fail(error);
        }
    }

    std::vector<std::string> dirs;
    std::vector<file_job> files;
    std::uint64_t bytes = 0;
    std::size_t skipped = 0;
    for (const auto& [rel, e] : source) {
        const auto there = target.find(rel);
        if (e.dir) {
            if (there == target.end()) {
                dirs.push_back(rel);
            }
            continue;
        }
        bool need = there == target.end() || there->second.dir || there->second.size != e.size;
        const bool newer = there != target.end() && e.mtime != unknown_time &&
                           there->second.mtime != unknown_time && e.mtime > there->second.mtime;
        if (cmd.only_newer && there != target.end()) {
            need = newer;
        } else {
            need = need || newer;
        }
        if (!need) {
            ++skipped;
            continue;
        }
        file_job job{rel, e.size, e.mtime};
        // A shorter copy on the server no older than the local file is an upload cut short.
        job.resume = upload && there != target.end() && !there->second.dir &&
                     there->second.size < e.size && e.mtime != unknown_time &&
                     there->second.mtime != unknown_time && there->second.mtime >= e.mtime;
        bytes += e.size;
        files.push_back(job);
    }
    std::vector<std::pair<std::string, bool>> extra; // path, is a directory; deepest first
    if (cmd.delete_extra) {
        for (auto it = target.rbegin(); it != target.rend(); ++it) {
            if (source.find(it->first) == source.end()) {
                extra.emplace_back(it->first, it->second.dir);
            }
        }
    }

    if (cmd.dry_run) {
        const bool top_missing = upload ? false : !fs::exists(local_top);
        if (top_missing) {
            std::printf("mkdir %s\n", local_top.c_str());
        }
        for (const auto& d : dirs) {
            std::printf("mkdir %s\n", d.c_str());
        }
        for (const auto& f : files) {
            std::printf("%s %s\n", upload ? "put" : "get", f.rel.c_str());
        }
        for (const auto& [path, is_dir] : extra) {
            std::printf("%s %s\n", is_dir ? "rmdir" : "rm", path.c_str());
        }
        return {};
    }

    // Directories first, parents before children (the map's order).
    if (upload) {
        if (!remote_top.empty()) {
            if (const int rc = ensure_remote_dir(s, remote_top); rc != VT_FTP_OK) {
                return fail(rc);
            }
        }
        for (const auto& d : dirs) {
            if (const int rc = ensure_remote_dir(s, join_path(remote_top, d)); rc != VT_FTP_OK) {
                return fail(rc);
            }
        }
    } else {
        std::error_code ec;
        fs::create_directories(local_top, ec);
        for (const auto& d : dirs) {
            fs::create_directories(local_top / d, ec);
            if (ec) {
                return local_fail("cannot create " + (local_top / d).string() + ": " +
                                  ec.message());
            }
        }
    }

    mirror_meter meter(files.size(), bytes, !session.spec().opts.quiet);
    std::atomic<std::size_t> next{0};
    std::atomic<int> first_failure{exit_ok};
    auto work = [&](ftp_session& own) {
        const bytes_moved_fn moved = [&](std::uint64_t n) { meter.moved(n); };
        for (;;) {
            if (interrupt_requested() || first_failure.load() == exit_interrupted) {
                return;
            }
            const std::size_t i = next.fetch_add(1);
            if (i >= files.size()) {
                return;
            }
            const file_job& f = files[i];
            const std::string remote = join_path(remote_top, f.rel);
            const std::string local = (local_top / f.rel).string();
            outcome result;
            if (upload) {
                transfer_job job{transfer_job::direction::upload, remote, local, f.resume, false};
                result = run_transfer((f.resume ? "put -c " : "put ") + one_line(f.rel), own, job,
                                      moved);
            } else {
                // Into a part file that a later run resumes; the final name only once complete.
                const std::string part = local + std::string(part_suffix);
                // A part as long as the file or longer is not the start of this one.
                std::error_code size_ec;
                if (const auto had = fs::file_size(part, size_ec); !size_ec && had >= f.size) {
                    fs::remove(part, size_ec);
                }
                transfer_job job{transfer_job::direction::download, remote, part, true, false};
                result = run_transfer("get " + one_line(f.rel), own, job, moved);
                if (result.status == exit_ok) {
                    std::error_code ec;
                    fs::rename(part, local, ec);
                    if (ec) {
                        std::fprintf(stderr, "vtftp: %s: cannot replace %s: %s\n", what.c_str(),
                                     one_line(local).c_str(), ec.message().c_str());
                        result.status = exit_local;
                    } else {
                        set_local_mtime(local, f.mtime);
                    }
                }
            }
            if (result.status != exit_ok) {
                int expected = exit_ok;
                first_failure.compare_exchange_strong(expected, result.status);
                if (result.status == exit_interrupted) {
                    first_failure.store(exit_interrupted);
                    return;
                }
                continue;
            }
            meter.file_done();
        }
    };
    const unsigned workers =
        static_cast<unsigned>(std::min<std::size_t>(cmd.parallel, files.size()));
    if (workers <= 1) {
        work(session);
    } else {
        std::vector<std::thread> threads;
        for (unsigned w = 0; w < workers; ++w) {
            threads.emplace_back([&] {
                ftp_session own(session.spec());
                if (const int status = own.open(); status != exit_ok) {
                    int expected = exit_ok;
                    first_failure.compare_exchange_strong(expected, status);
                    return;
                }
                work(own);
            });
        }
        for (auto& t : threads) {
            t.join();
        }
    }
    meter.finish();
    if (interrupt_requested()) {
        return {exit_interrupted, false};
    }
    if (first_failure.load() != exit_ok) {
        return {first_failure.load(), false};
    }

    for (const auto& [path, is_dir] : extra) {
        if (upload) {
            const std::string remote = join_path(remote_top, path);
            const int rc =
                is_dir ? vt_ftp_rmdir(s, remote.c_str()) : vt_ftp_delete(s, remote.c_str());
            if (rc != VT_FTP_OK) {
                return fail(rc);
            }
        } else {
            std::error_code ec;
            fs::remove(local_top / path, ec);
            if (ec) {
                return local_fail("cannot remove " + (local_top / path).string() + ": " +
                                  ec.message());
            }
        }
    }
    if (!session.spec().opts.quiet) {
        std::fprintf(stderr, "mirror: %zu transferred, %zu up to date, %zu deleted\n", files.size(),
                     skipped, extra.size());
    }
    return {};
}

} // namespace vt::tool
