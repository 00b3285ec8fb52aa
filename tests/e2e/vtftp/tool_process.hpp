// Running the built vtftp binary as a user would: with its own environment (HOME in a
// temp dir, no proxy settings of the machine), standard input from a text or from a
// pseudo-terminal, and its output and exit status collected with deadlines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vt::test {

using namespace std::chrono_literals;

struct tool_result {
    int exit_code = -1; // -1 when ended by a signal or still running at the deadline
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct tool_options {
    std::filesystem::path home;               // HOME; required
    std::filesystem::path cwd;                // empty: home
    std::map<std::string, std::string> env{}; // added to the clean environment
    std::string input{};                      // standard input (not a terminal)
    std::chrono::milliseconds timeout = 60s;
};

// A vtftp process whose standard output and error go to files.
class tool_process {
public:
    tool_process(const std::vector<std::string>& args, const tool_options& options);
    ~tool_process();
    tool_process(const tool_process&) = delete;
    tool_process& operator=(const tool_process&) = delete;

    pid_t pid() const { return FPid; }
    void send_signal(int sig) const;
    // Waits for the exit; kills the process at the deadline (timed_out is then set).
    tool_result wait(std::chrono::milliseconds timeout);

private:
    pid_t FPid = -1;
    int FPidFd = -1;
    std::filesystem::path FOut;
    std::filesystem::path FErr;
    std::filesystem::path FIn;
};

// Runs vtftp to its end.
tool_result run_tool(const std::vector<std::string>& args, const tool_options& options);

// vtftp on a pseudo-terminal: standard input, output and error are all the terminal.
class tool_on_terminal {
public:
    tool_on_terminal(const std::vector<std::string>& args, const tool_options& options);
    ~tool_on_terminal();
    tool_on_terminal(const tool_on_terminal&) = delete;
    tool_on_terminal& operator=(const tool_on_terminal&) = delete;

    // Reads terminal output until it holds text; false at the deadline or the end.
    bool read_until(const std::string& text, std::chrono::milliseconds timeout);
    // Types text on the terminal's keyboard.
    void type(const std::string& text);
    // Reads the rest of the output and waits for the exit.
    tool_result wait(std::chrono::milliseconds timeout);
    // Everything the terminal showed so far.
    const std::string& screen() const { return FScreen; }

private:
    bool read_some(std::chrono::milliseconds timeout);

    pid_t FPid = -1;
    int FMaster = -1;
    std::string FScreen;
};

} // namespace vt::test
