// Every way a host process may end with the library's state left behind: returning from
// main with a session of either backend open, exit() from inside a progress callback,
// after a failed InitializeFTPSession, exit() from a thread that never called the
// library, and the end of the thread that opened a socket session. Each runs as a child
// process; in the sanitizer build a use of freed memory on the way out is reported on
// its standard error and changes its exit code.
#include "support/files.hpp"
#include "support/peers.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace vt::test {
namespace {

struct exit_case {
    const char* scenario;
    int exit_code;
};

void PrintTo(const exit_case& c, std::ostream* out) {
    *out << c.scenario;
}

struct run_result {
    int exit_code = -1; // -1: ended by a signal or killed at the deadline
    int signal = 0;
    std::string err;
};

run_result run_host(const std::vector<std::string>& args, const std::filesystem::path& err_file) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    run_result result;
    int status = 0;
    // A generous bound for a loaded machine; a host that hangs on the way out fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.err = "killed at the deadline\n";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.err += read_file(err_file);
    return result;
}

class ProcessExit : public ::testing::TestWithParam<exit_case> {};

TEST_P(ProcessExit, TouchesNoFreedMemory) {
    pyftpd_options o;
    o.address = unique_loopback_address();
    o.port = 21;
    pyftpd_server server(o);
    // Large enough that a download reports progress before it ends.
    write_file(server.root() / "big.bin", std::string(4 << 20, 'x'));
    temp_dir local{"exit-host"};

    const run_result r =
        run_host({EXIT_HOST_BINARY, GetParam().scenario, o.address, local.path().string()},
                 local / "output.txt");
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, GetParam().exit_code) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Ways, ProcessExit,
                         ::testing::Values(exit_case{"return-with-socket-session", 0},
                                           exit_case{"return-with-system-session", 0},
                                           exit_case{"return-with-both", 0},
                                           exit_case{"exit-in-socket-callback", 42},
                                           exit_case{"exit-in-system-callback", 42},
                                           exit_case{"return-after-failed-socket-login", 0},
                                           exit_case{"return-after-failed-system-login", 0},
                                           exit_case{"exit-from-a-thread-that-never-called", 43},
                                           exit_case{"owner-thread-ends-first", 0}),
                         [](const ::testing::TestParamInfo<exit_case>& info) {
                             std::string name = info.param.scenario;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

} // namespace
} // namespace vt::test
