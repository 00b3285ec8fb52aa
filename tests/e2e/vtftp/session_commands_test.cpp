// vtftp's commands against pyftpdlib with each backend: transfers keep every byte, the
// file operations change the server's folder, scripts run in one session and stop at
// the first failure, and a failure reports the server's answer.
#include "tool_fixture.hpp"

namespace vt::test {
namespace {

namespace fs = std::filesystem;

// Runs vtftp as a separate process for each script or command and checks its exit code, its output
// and the server's folder, which the tests read directly on the local disk. The base fixture's
// SetUp gives each test a new pyftpdlib server and a work folder that is vtftp's current
// directory, so relative local names resolve there. The backend parameter reaches the base through
// the constructor and decides both the server's address and the --backend argument.
class VtftpSession : public tool_test, public ::testing::WithParamInterface<tool_backend> {
protected:
    VtftpSession() : tool_test(GetParam()) {}
};

TEST_P(VtftpSession, UploadAndDownloadKeepEveryByte) {
    // 3 MiB + 77 is 3,145,805 bytes, an odd size, so a transfer in even-sized blocks has to end
    // with a partial one.
    const auto bytes = random_bytes(3 * 1024 * 1024 + 77, 7);
    write_file(FWork / "up.bin", bytes);

    auto put = tool({"put", "up.bin"});
    ASSERT_EQ(put.exit_code, 0) << said(put);
    EXPECT_EQ(read_file_bytes(root() / "up.bin"), bytes) << "put without REMOTE uses the base name";

    // The folder has to exist before the get: it makes "into" a directory to place up.bin in, not
    // the name of the local file.
    fs::create_directory(FWork / "into");
    auto get = tool({"get", "up.bin", "into"});
    ASSERT_EQ(get.exit_code, 0) << said(get);
    EXPECT_EQ(read_file_bytes(FWork / "into" / "up.bin"), bytes) << "get into a directory";
    EXPECT_TRUE(get.err.empty()) << "no progress display off a terminal: " << get.err;
}

TEST_P(VtftpSession, ScriptRunsAllCommandsInOneSession) {
    write_file(FWork / "a.txt", "alpha\n");
    // count_logins reads the whole log, so the count before the run is the base: exactly one more
    // means that all four commands shared one login.
    const std::size_t logins_before = count_logins(*FServer);
    // The quotes keep the space inside one name. The file goes up as "first name.txt" and is then
    // renamed, so only b.txt may remain.
    auto made = tool({"-c", "mkdir d; put a.txt 'd/first name.txt'; mv 'd/first name.txt' d/b.txt; "
                            "ls d"});
    ASSERT_EQ(made.exit_code, 0) << said(made);
    EXPECT_EQ(read_file(root() / "d" / "b.txt"), "alpha\n");
    EXPECT_FALSE(fs::exists(root() / "d" / "first name.txt"));
    EXPECT_NE(made.out.find("b.txt"), std::string::npos)
        << "ls shows the renamed file: " << made.out;
    EXPECT_EQ(made.out.find('\r'), std::string::npos) << "listings print with Unix line ends";
    EXPECT_EQ(count_logins(*FServer), logins_before + 1) << FServer->logs();

    // rmdir comes after rm because d has to be empty by then.
    auto removed = tool({"-c", "rm d/b.txt; rmdir d"});
    ASSERT_EQ(removed.exit_code, 0) << said(removed);
    EXPECT_FALSE(fs::exists(root() / "d"));
}

TEST_P(VtftpSession, CommandsFromStandardInputRunInOneSession) {
    write_file(FWork / "a.txt", "alpha\n");
    const std::size_t logins_before = count_logins(*FServer);
    tool_options o = options();
    o.input = "# set up\nmkdir s\nput a.txt s/a.txt\n\nls s\n";
    // No words follow the target, so vtftp takes its commands from standard input. The comment
    // line and the blank line in it must count as no command, or the exit code would not be 0.
    auto r = tool_with(o, {});
    ASSERT_EQ(r.exit_code, 0) << said(r);
    EXPECT_EQ(read_file(root() / "s" / "a.txt"), "alpha\n");
    EXPECT_NE(r.out.find("a.txt"), std::string::npos) << r.out;
    EXPECT_EQ(count_logins(*FServer), logins_before + 1) << FServer->logs();
}

TEST_P(VtftpSession, FailureStopsTheScriptAndReportsTheServersAnswer) {
    // mkdir would succeed if it ran, so a missing "after" folder shows that the script stopped at
    // rm.
    auto r = tool({"-c", "rm no-such-file; mkdir after"});
    EXPECT_EQ(r.exit_code, 1) << said(r);
    EXPECT_FALSE(fs::exists(root() / "after")) << "the script goes on after a failure";
    // The assertion also guards the next check: for an empty text, find gives npos and size() - 1
    // wraps to the same value, so the comparison would pass.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_NE(r.err.find("rm no-such-file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("550"), std::string::npos) << "the server's reply: " << r.err;
}

TEST_P(VtftpSession, RefusedDownloadLeavesTheLocalFileAlone) {
    write_file(FWork / "keep.txt", "precious");
    auto r = tool({"get", "missing.txt", "keep.txt"});
    EXPECT_EQ(r.exit_code, 1) << said(r);
    EXPECT_EQ(read_file(FWork / "keep.txt"), "precious");
}

TEST_P(VtftpSession, UploadOfAMissingLocalFileSendsNothing) {
    auto r = tool({"put", "absent.bin"});
    EXPECT_EQ(r.exit_code, 5) << said(r);
    EXPECT_NE(r.err.find("absent.bin"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(root() / "absent.bin"));
}

TEST_P(VtftpSession, WrongPasswordFailsWithTheServersAnswer) {
    tool_options o = options();
    // Replaces the right password that options() has set.
    o.env["VTFTP_PASSWORD"] = "wrong";
    auto r = tool_with(o, {"ls"});
    EXPECT_EQ(r.exit_code, 4) << said(r);
    EXPECT_NE(r.err.find("cannot log in to " + FServer->address()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the server refused: 530"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("wrong"), std::string::npos) << "the password is printed: " << r.err;
}

TEST_P(VtftpSession, ListingShowsControlBytesEscapedOnATerminalAndRawInAPipe) {
    write_file(root() / "evil\x1b[31mred", "x");
    write_file(root() / "plain.txt", "x");

    // tool() sends the output to a file, so the terminal run passes its own backend and target.
    tool_on_terminal term({"--backend", backend_name(GetParam()), target(), "ls", "-l"}, options());
    auto shown = term.wait(30s);
    ASSERT_EQ(shown.exit_code, 0) << said(shown);
    EXPECT_NE(shown.out.find("plain.txt"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << "raw escape reached the terminal";
    // The server's own listing text: escaped for the terminal, raw for a pipe.
    EXPECT_NE(shown.out.find("evil\\033[31mred"), std::string::npos) << shown.out;

    auto piped = tool({"ls", "-l"});
    ASSERT_EQ(piped.exit_code, 0) << said(piped);
    EXPECT_NE(piped.out.find("evil\x1b[31mred"), std::string::npos) << piped.out;
    EXPECT_NE(piped.out.find("-rw"), std::string::npos) << "permissions kept: " << piped.out;
}

// The generator ends each test's name with its backend, as in
// Backends/VtftpSession.WrongPasswordFailsWithTheServersAnswer/socket.
INSTANTIATE_TEST_SUITE_P(Backends, VtftpSession,
                         ::testing::Values(tool_backend::system, tool_backend::socket),
                         [](const auto& info) { return backend_name(info.param); });

} // namespace
} // namespace vt::test
