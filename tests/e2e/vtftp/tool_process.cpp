// Starting vtftp for the end-to-end tests.
#include "tool_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vt::test {

namespace {

// The environment of a user with nothing configured: no proxy, no password, no netrc
// outside the test's own HOME.
std::vector<std::string> clean_environment(const tool_options& options) {
    // The values are laid down in three layers, each replacing the one before: these defaults, the
    // sanitizer settings, then the test's own env. Nothing else is inherited from the machine, so
    // a variable the tool needs has to be listed here or passed in options.env.
    std::map<std::string, std::string> env{
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"HOME", options.home.string()},
        {"LANG", "C"},
        {"TERM", "xterm"},
        {"VT_FTPLIB_REGISTRY", (options.home / "no-registry.reg").string()},
    };
    // Sanitizer settings of the build pass through, so the ASan build reports alike.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        // An unset variable gives null and stays absent, rather than being passed on as empty.
        if (const char* value = std::getenv(keep)) {
            env[keep] = value;
        }
    }
    // Comes last so a test can replace a default, as the proxy test does with VT_FTPLIB_REGISTRY.
    for (const auto& [key, value] : options.env) {
        env[key] = value;
    }
    std::vector<std::string> out;
    for (const auto& [key, value] : env) {
        out.push_back(key + "=" + value);
    }
    return out;
}

// Runs in the child after fork: never returns.
[[noreturn]] void exec_tool(const std::vector<std::string>& args, const tool_options& options) {
    const std::filesystem::path cwd = options.cwd.empty() ? options.home : options.cwd;
    if (chdir(cwd.c_str()) != 0) {
        // _exit skips the exit handlers and stdio buffers that the child copied from the test
        // process. The codes 126 and 127 follow the shell's habit for a command that could not be
        // started and keep such a failure apart from the tool's own 0, 1, 2 and 130.
        _exit(126);
    }
    std::vector<std::string> argv_text{VTFTP_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // The pointers go into the strings of argv_text, so that vector must be complete before this
    // loop; growing it later could move the strings.
    std::vector<char*> argv;
    for (auto& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text = clean_environment(options);
    std::vector<char*> envp;
    for (auto& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // Die with the test rather than linger after it.
    signal(SIGINT, SIG_DFL);
    // An ignored signal stays ignored across execve, so without the reset above a test run started
    // with SIGINT ignored would hand that on to the tool. execve returns only on failure.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets only the field that applies: a normal exit with 130 gives exit_code 130 and signal 0, while
// death by SIGKILL leaves exit_code at -1 and sets signal to 9.
void decode_status(int status, tool_result& result) {
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

// Waits for the pid's exit through a pidfd with a deadline; reaps it.
bool wait_exit(pid_t pid, int pidfd, std::chrono::milliseconds timeout, tool_result& result) {
    // A pidfd becomes readable when its process ends, which gives a wait with a timeout that
    // waitpid lacks.
    pollfd p{pidfd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(timeout.count()));
    // Covers both the timeout and a failed poll. The child is not reaped in either case, so the
    // caller still has to deal with it.
    if (ready <= 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) {
        decode_status(status, result);
    }
    return true;
}

// Must be called before the child is reaped, since its pid could then belong to another process.
int open_pidfd(pid_t pid) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        throw std::runtime_error("pidfd_open failed");
    }
    return fd;
}

} // namespace

tool_process::tool_process(const std::vector<std::string>& args, const tool_options& options) {
    static int counter = 0;
    // The pid and the counter keep the names apart when several processes share one HOME, for
    // example "4711-1" and "4711-2".
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
    const auto dir = options.home;
    FOut = dir / (".vtftp-out-" + tag);
    FErr = dir / (".vtftp-err-" + tag);
    FIn = dir / (".vtftp-in-" + tag);
    // The temporary stream closes at the end of this statement, so the whole input is on disk
    // before the child opens it.
    std::ofstream(FIn, std::ios::binary) << options.input;
    FPid = fork();
    if (FPid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (FPid == 0) {
        // Plain files let the child write any amount while nobody reads; a full pipe would block
        // it.
        const int in = open(FIn.c_str(), O_RDONLY);
        const int out = open(FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0) {
            _exit(126);
        }
        exec_tool(args, options);
    }
    FPidFd = open_pidfd(FPid);
}

tool_process::~tool_process() {
    // True only if wait was never called, for instance after a failed ASSERT.
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    if (FPidFd >= 0) {
        close(FPidFd);
    }
    // The error code overload keeps a file that is already gone from throwing out of the
    // destructor.
    std::error_code ec;
    for (const auto& f : {FOut, FErr, FIn}) {
        std::filesystem::remove(f, ec);
    }
}

// Call it only before wait, which sets FPid to -1; kill takes -1 as every process the user may
// signal.
void tool_process::send_signal(int sig) const {
    kill(FPid, sig);
}

tool_result tool_process::wait(std::chrono::milliseconds timeout) {
    tool_result result;
    if (!wait_exit(FPid, FPidFd, timeout, result)) {
        // The killed process is reaped without decoding its status, so the result keeps exit_code
        // -1 and signal 0.
        result.timed_out = true;
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    // Tells the destructor that the child is reaped, so it does not signal a pid that may be in
    // use again.
    FPid = -1;
    result.out = slurp(FOut);
    result.err = slurp(FErr);
    return result;
}

tool_result run_tool(const std::vector<std::string>& args, const tool_options& options) {
    tool_process process(args, options);
    return process.wait(options.timeout);
}

tool_on_terminal::tool_on_terminal(const std::vector<std::string>& args,
                                   const tool_options& options) {
    // A fixed size keeps the width of the progress display independent of where the tests run.
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    FPid = forkpty(&FMaster, nullptr, nullptr, &size);
    if (FPid < 0) {
        throw std::runtime_error("forkpty failed");
    }
    if (FPid == 0) {
        exec_tool(args, options);
    }
}

tool_on_terminal::~tool_on_terminal() {
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    if (FMaster >= 0) {
        close(FMaster);
    }
}

// False means that nothing more came: the timeout passed, or the terminal was closed.
bool tool_on_terminal::read_some(std::chrono::milliseconds timeout) {
    pollfd p{FMaster, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    char buf[4096];
    const ssize_t n = read(FMaster, buf, sizeof buf);
    if (n <= 0) {
        return false; // EIO: the terminal's last user has gone
    }
    FScreen.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool tool_on_terminal::read_until(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (FScreen.find(text) == std::string::npos) {
        // The remaining time is worked out anew in each round, so many small reads cannot stretch
        // the deadline. The whole screen is searched each time because the text may arrive split
        // over two reads.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_some(left)) {
            return FScreen.find(text) != std::string::npos;
        }
    }
    return true;
}

void tool_on_terminal::type(const std::string& text) {
    if (write(FMaster, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("writing to the terminal failed");
    }
}

tool_result tool_on_terminal::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The output is drained before waiting for the exit, as a process blocked on a full
        // terminal buffer would never end.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_some(left)) {
            break;
        }
    }
    tool_result result;
    const int pidfd = open_pidfd(FPid);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // With no time left the timeout is 0, which still notices an exit that has already happened.
    // On a real timeout FPid is kept, so the destructor kills and reaps the process.
    if (!wait_exit(FPid, pidfd, left.count() > 0 ? left : 0ms, result)) {
        result.timed_out = true;
    } else {
        FPid = -1;
    }
    close(pidfd);
    // Holds everything since the start, including what read_until consumed; err stays empty
    // because both streams go to the terminal.
    result.out = FScreen;
    return result;
}

} // namespace vt::test
