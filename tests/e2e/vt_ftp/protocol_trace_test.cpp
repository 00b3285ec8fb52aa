// The protocol trace: its line forms, the hidden password, whole lines from sessions
// that share a file, and VT_FTPLIB_TRACE reaching every session of a process, the
// exports' included.
#include "session_fixture.hpp"
#include "vt_ftplib.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vt::test {
namespace {

namespace fs = std::filesystem;

// Reads the file anew on each call, so a later call sees lines added since. A newline at the end
// of the file adds no empty last line.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// True if some line starts with prefix. compare() clamps to the line's length, so a line shorter
// than prefix is simply no match.
bool contains_line(const std::vector<std::string>& lines, std::string_view prefix) {
    for (const std::string& l : lines) {
        if (l.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

// Every line is one event: a command, a reply line or a note.
void expect_well_formed(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
        // Two characters of mark and at least one of text. The ASSERT leaves this helper alone;
        // the calling test goes on with its own checks.
        ASSERT_GE(l.size(), 3u) << l;
        const std::string kind = l.substr(0, 2);
        EXPECT_TRUE(kind == "> " || kind == "< " || kind == "* ") << l;
    }
}

class Trace : public ::testing::TestWithParam<int> {};

TEST_P(Trace, FileGetsCommandsRepliesAndNotesButNoPassword) {
    pyftpd_server server;
    write_file(server.root() / "f.txt", "hello");
    temp_dir dir("vt-ftp-trace");
    const fs::path file = dir.path() / "trace.log";
    handle s = new_handle(GetParam());
    // Set before connecting, so that the greeting and the login are in the file too.
    ASSERT_EQ(vt_ftp_set(s.get(), "trace", file.c_str()), VT_FTP_OK) << said(s.get());
    ASSERT_EQ(vt_ftp_connect(s.get(), server.address().c_str(), server.port(), "test", "secret"),
              VT_FTP_OK)
        << said(s.get());
    std::string got;
    ASSERT_EQ(vt_ftp_get_to(s.get(), "f.txt", 0, collect_bytes, &got), VT_FTP_OK) << said(s.get());
    ASSERT_EQ(vt_ftp_quit(s.get()), VT_FTP_OK);
    const auto lines = lines_of(file);
    expect_well_formed(lines);
    EXPECT_TRUE(
        contains_line(lines, "* connecting to 127.0.0.1 port " + std::to_string(server.port())));
    EXPECT_TRUE(contains_line(lines, "< 220"));
    EXPECT_TRUE(contains_line(lines, "> USER test"));
    EXPECT_TRUE(contains_line(lines, "> PASS ****"));
    EXPECT_TRUE(contains_line(lines, "< 230"));
    EXPECT_TRUE(contains_line(lines, "> RETR f.txt"));
    // The 5 bytes are the "hello" written to f.txt above.
    EXPECT_TRUE(contains_line(lines, "* data connection closed after 5 bytes"));
    if (GetParam() == VT_FTP_ENGINE_SYSTEM) {
        // The prefix stops before the number, since the data port is not known to the test.
        EXPECT_TRUE(contains_line(lines, "* data connection opened with 127.0.0.1 port "));
    }
    EXPECT_TRUE(contains_line(lines, "> QUIT"));
    // Searches the whole text, so the password would also be found in a reply or a note, not just
    // in the PASS line.
    EXPECT_EQ(read_file(file).find("secret"), std::string::npos);
    // pyftpdlib offers UTF8 in its FEAT reply, and utf8 is "auto" by default.
    EXPECT_TRUE(contains_line(lines, "> OPTS UTF8 ON"));
    // Off again: nothing more is written.
    const std::size_t before = lines.size();
    // An empty path turns the trace off for this handle. The same handle then connects again, and
    // the line count must stay what it was after the quit.
    ASSERT_EQ(vt_ftp_set(s.get(), "trace", ""), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_connect(s.get(), server.address().c_str(), server.port(), "test", "secret"),
              VT_FTP_OK);
    EXPECT_EQ(lines_of(file).size(), before);
}

TEST_P(Trace, Utf8NoSendsNoOpts) {
    pyftpd_server server;
    temp_dir dir("vt-ftp-trace");
    const fs::path file = dir.path() / "trace.log";
    handle s = new_handle(GetParam());
    ASSERT_EQ(vt_ftp_set(s.get(), "trace", file.c_str()), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_set(s.get(), "utf8", "no"), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_connect(s.get(), server.address().c_str(), server.port(), "test", "secret"),
              VT_FTP_OK)
        << said(s.get());
    const auto lines = lines_of(file);
    // Shows that the trace was being written, so the missing OPTS below can't be due to an empty
    // file.
    EXPECT_TRUE(contains_line(lines, "> USER test"));
    EXPECT_FALSE(contains_line(lines, "> OPTS"));
}

INSTANTIATE_TEST_SUITE_P(BothEngines, Trace,
                         ::testing::Values(VT_FTP_ENGINE_SYSTEM, VT_FTP_ENGINE_SOCKET),
                         [](const auto& info) { return std::string(engine_name(info.param)); });

TEST(SharedTrace, SessionsOnThreadsWriteWholeLines) {
    pyftpd_server server;
    temp_dir dir("vt-ftp-trace");
    const fs::path file = dir.path() / "shared.log";
    constexpr int rounds = 40;
    std::vector<std::thread> threads;
    // Starts at -1, which is not VT_FTP_OK, so a slot left unwritten fails the comparison. The
    // threads write different elements, which needs no lock.
    std::vector<int> results(4, -1);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Threads 0 and 2 use the system engine, 1 and 3 the socket engine, so both engines
            // append to the one file.
            handle s = new_handle(t % 2 == 0 ? VT_FTP_ENGINE_SYSTEM : VT_FTP_ENGINE_SOCKET);
            int rc = vt_ftp_set(s.get(), "trace", file.c_str());
            if (rc == VT_FTP_OK) {
                rc = vt_ftp_connect(s.get(), server.address().c_str(), server.port(), "test",
                                    "secret");
            }
            const std::string command = "NOOP thread-" + std::to_string(t);
            // Stops at the first failure and keeps its code in rc, which is what the main thread
            // compares after the join.
            for (int i = 0; rc == VT_FTP_OK && i < rounds; ++i) {
                rc = vt_ftp_quote(s.get(), command.c_str());
            }
            results[t] = rc;
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(results, std::vector<int>(4, VT_FTP_OK));
    const auto lines = lines_of(file);
    expect_well_formed(lines);
    for (int t = 0; t < 4; ++t) {
        const std::string want = "> NOOP thread-" + std::to_string(t);
        // Compares whole lines, not prefixes: a command line split or mixed with another session's
        // text would not be equal, and the count would fall below 40.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), want), rounds) << want;
    }
}

// Runs in a child process started by the test below, with VT_FTPLIB_TRACE set: the
// variable is read once per process.
TEST(TraceEnvironmentChild, ExportsSession) {
    // In an ordinary run of all tests the port is not set and the case skips. The parent test sets
    // it to the port of its own server.
    const char* port = std::getenv("VT_FTP_TEST_PORT");
    if (port == nullptr) {
        GTEST_SKIP() << "only run by TraceEnvironment";
    }
    ASSERT_EQ(
        InitializeFTPSession(1, 1, "127.0.0.1", "test", "secret", port, nullptr, nullptr, 0, 0, 1),
        0);
    EXPECT_EQ(FinalizeFTPSession(), 0);
    handle s = new_handle(VT_FTP_ENGINE_SOCKET); // no trace option of its own
    ASSERT_EQ(vt_ftp_connect(s.get(), "127.0.0.1", std::atoi(port), "test", "secret"), VT_FTP_OK);
    EXPECT_EQ(vt_ftp_quote(s.get(), "NOOP from-handle"), VT_FTP_OK);
}

TEST(TraceEnvironment, ReachesTheExportsAndEveryHandle) {
    pyftpd_server server;
    temp_dir dir("vt-ftp-trace");
    const fs::path file = dir.path() / "env.log";
    std::vector<std::string> env_texts = {"VT_FTPLIB_TRACE=" + file.string(),
                                          "VT_FTP_TEST_PORT=" + std::to_string(server.port())};
    for (char** e = environ; *e != nullptr; ++e) {
        // 16 is the length of "VT_FTPLIB_TRACE=". A value inherited from the caller is left out,
        // so the child sees one setting, the path given above.
        if (std::strncmp(*e, "VT_FTPLIB_TRACE=", 16) != 0) {
            env_texts.emplace_back(*e);
        }
    }
    std::vector<char*> env;
    // Pointers are taken after env_texts is complete, because adding strings could move the
    // earlier ones. The list ends with a null pointer, as posix_spawn expects.
    for (std::string& t : env_texts) {
        env.push_back(t.data());
    }
    env.push_back(nullptr);
    // On Linux this link names the running test program, so the child is the same binary, limited
    // by the filter to the one case.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=TraceEnvironmentChild.ExportsSession";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    // The trace is read after the child has ended, so its sessions have finished writing.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A skipped case also exits with 0, so this check alone doesn't show that the sessions ran;
    // the line checks below do.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed";
    const auto lines = lines_of(file);
    expect_well_formed(lines);
    // The exports' session (USER test through the system backend) and the handle.
    EXPECT_GE(std::count(lines.begin(), lines.end(), "> USER test"), 2);
    EXPECT_GE(std::count(lines.begin(), lines.end(), "> PASS ****"), 2);
    // This text is sent by the handle alone, so it proves that a handle without a trace option
    // writes to the file as well.
    EXPECT_TRUE(contains_line(lines, "> NOOP from-handle"));
    EXPECT_EQ(read_file(file).find("secret"), std::string::npos);
}

} // namespace
} // namespace vt::test
