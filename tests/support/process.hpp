// A child process for test peers: started in its own process group with its output in a
// log file, stopped with every process it forked when the owner goes away.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vt::test {

class child_process {
public:
    child_process() = default;
    // Starts argv[0] (a full path) with argv; stdout and stderr append to log_file. The
    // child gets SIGKILL if the creating thread ends first, so a crashed test leaves no
    // server behind. Throws std::runtime_error when the process cannot be created.
    child_process(const std::vector<std::string>& argv, const std::filesystem::path& log_file);
    ~child_process() { stop(); }
    child_process(child_process&& other) noexcept;
    child_process& operator=(child_process&& other) noexcept;
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // Kills the process group, every descendant (servers that call setsid or setpgid for
    // their sessions) and the process itself, then reaps it. Safe to call twice.
    void stop();
    // True while the process has not exited (reaps it when it has).
    bool running();
    pid_t pid() const { return FPid; }

private:
    pid_t FPid = -1;
};

// Every descendant of pid, children first found first, read from /proc.
std::vector<pid_t> descendants_of(pid_t pid);

} // namespace vt::test
