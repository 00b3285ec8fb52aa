// vtftp's interactive shell on a terminal: line editing, help, history, quit.
#include "tool_fixture.hpp"

#include <sys/stat.h>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

class VtftpShell : public tool_test {};

TEST_F(VtftpShell, EditsLinesKeepsHistoryAndAnswersHelp) {
    tool_on_terminal term({target()}, options());
    ASSERT_TRUE(term.read_until("vtftp> ", 20s)) << term.screen();

    term.type("help\n");
    ASSERT_TRUE(term.read_until("Commands (help COMMAND", 20s)) << term.screen();
    term.type("help get\n");
    ASSERT_TRUE(term.read_until("download REMOTE", 20s)) << term.screen();
    term.type("help nosuch\n");
    ASSERT_TRUE(term.read_until("no command 'nosuch'", 20s)) << term.screen();

    // Ctrl-A goes to the start of the line: "kdir edited" becomes "mkdir edited". A
    // terminal without line editing would send the ^A byte with the line.
    term.type("kdir edited\x01m\n");
    term.type("quit\n");
    auto r = term.wait(30s);
    ASSERT_EQ(r.exit_code, 0) << said(r);
    EXPECT_TRUE(fs::is_directory(root() / "edited")) << term.screen();

    const fs::path history = FHome.path() / ".vtftp_history";
    // libedit writes a space in the history file as "\040".
    const std::string saved = read_file(history);
    EXPECT_TRUE(saved.find("mkdir edited") != std::string::npos ||
                saved.find("mkdir\\040edited") != std::string::npos)
        << saved;
    struct stat info {};
    ASSERT_EQ(::stat(history.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the history is for its owner only";
}

TEST_F(VtftpShell, AFailedCommandDoesNotEndTheSession) {
    tool_on_terminal term({target()}, options());
    ASSERT_TRUE(term.read_until("vtftp> ", 20s)) << term.screen();
    term.type("rm no-such-file\n");
    term.type("mkdir after\n");
    term.type("quit\n");
    auto r = term.wait(30s);
    EXPECT_TRUE(fs::is_directory(root() / "after")) << term.screen();
    EXPECT_FALSE(r.timed_out) << term.screen();
}

} // namespace
} // namespace vt::test
