// Starting and stopping peer processes.
#include "support/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>

namespace vt::test {

namespace {

// The parent pid from /proc/PID/stat; the command name in parentheses may hold spaces,
// so the fields are counted after its closing parenthesis.
pid_t parent_of(const std::filesystem::path& stat_file) {
    std::ifstream in(stat_file);
    std::string line;
    if (!std::getline(in, line)) {
        return -1;
    }
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) {
        return -1;
    }
    // ") S PPID ..."
    auto start = line.find(' ', close + 2);
    if (start == std::string::npos) {
        return -1;
    }
    ++start;
    pid_t ppid = -1;
    auto res = std::from_chars(line.data() + start, line.data() + line.size(), ppid);
    return res.ec == std::errc() ? ppid : -1;
}

} // namespace

std::vector<pid_t> descendants_of(pid_t pid) {
    std::multimap<pid_t, pid_t> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        pid_t child = 0;
        auto res = std::from_chars(name.data(), name.data() + name.size(), child);
        if (res.ec != std::errc() || res.ptr != name.data() + name.size()) {
            continue;
        }
        pid_t parent = parent_of(entry.path() / "stat");
        if (parent > 0) {
            children.emplace(parent, child);
        }
    }
    std::vector<pid_t> out;
    std::vector<pid_t> todo{pid};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        auto [lo, hi] = children.equal_range(p);
        for (auto it = lo; it != hi; ++it) {
            out.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    return out;
}

child_process::child_process(const std::vector<std::string>& argv,
                             const std::filesystem::path& log_file) {
    if (argv.empty()) {
        throw std::invalid_argument("child_process: empty argv");
    }
    // Everything the child needs is prepared before fork: after it, only async-signal-safe
    // calls are allowed in a process that may have other threads.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const std::string log = log_file.string();
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
        }
        // Listening sockets of the test process must not stay open in the server.
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    FPid = pid;
    // Also from the parent, so that stop() finds the group even if the child has not run yet.
    ::setpgid(pid, pid);
}

child_process::child_process(child_process&& other) noexcept
    : FPid(std::exchange(other.FPid, -1)) {}

child_process& child_process::operator=(child_process&& other) noexcept {
    if (this != &other) {
        stop();
        FPid = std::exchange(other.FPid, -1);
    }
    return *this;
}

bool child_process::running() {
    if (FPid <= 0) {
        return false;
    }
    int status = 0;
    pid_t r = ::waitpid(FPid, &status, WNOHANG);
    if (r == FPid) {
        // Reaped: sessions it forked may still live in its group; stop() still kills them.
        ::kill(-FPid, SIGKILL);
        FPid = -1;
        return false;
    }
    return r == 0;
}

void child_process::stop() {
    if (FPid <= 0) {
        return;
    }
    // Stop the server first so it forks no more sessions, then its sessions.
    ::kill(FPid, SIGSTOP);
    const auto others = descendants_of(FPid);
    ::kill(-FPid, SIGKILL);
    for (pid_t p : others) {
        ::kill(p, SIGKILL);
    }
    ::kill(FPid, SIGKILL);
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
}

} // namespace vt::test
