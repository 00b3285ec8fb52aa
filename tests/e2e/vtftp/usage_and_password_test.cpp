// What vtftp refuses before it connects (exit 2), and where the password comes from:
// VTFTP_PASSWORD, ~/.netrc, the address (with a warning) or a prompt without echo.
#include "tool_fixture.hpp"

#include <sys/stat.h>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

// Checks what vtftp says and returns before a session starts, then which source it takes the login
// from. The usage tests need no server. The password tests use the shared fixture's server and
// remove VTFTP_PASSWORD from the options first, so that the source under test is the only one
// left. They call run_tool or a terminal directly, because the fixture's shorthand fixes the form
// of the address and the options before it. The anonymous test starts a server of its own that
// allows such logins.
TEST(VtftpUsage, RefusalsComeBeforeAnyConnection) {
    // Nothing listens at this address: a refusal that tried to connect would fail with 3.
    const std::string nowhere = unique_loopback_address();
    temp_dir home("vtftp-home");
    tool_options o;
    o.home = home.path();
    // A missing password also ends with exit 2, so one is given here to leave the bad arguments as
    // the only cause.
    o.env["VTFTP_PASSWORD"] = "secret";
    // The arguments of one run and a piece of the message that must appear on standard error.
    struct refusal_case {
        std::vector<std::string> args;
        std::string reason_part;
    };
    // In the "ls; rm -" case the first command is valid. Exit 2 there shows that the whole script
    // is checked before its first command runs, as ls would have tried to connect.
    const std::vector<refusal_case> cases{
        {{"test@" + nowhere, "get", "-r", "x"}, "get: unknown option '-r'"},
        {{"test@" + nowhere, "-c", "ls; rm -"}, "'-' is no name"},
        {{"ftp://" + nowhere + "/file.iso", "ls"}, "give either a file"},
        {{"test@[" + nowhere, "ls"}, "closing ']'"},
        {{"--timeout", "soon", "test@" + nowhere, "ls"}, "--timeout takes"},
        {{"test@" + nowhere, "frobnicate"}, "unknown command"},
        {{"sftp://" + nowhere, "ls"}, "ftp://"},
        {{"--backend"}, "--backend takes"},
    };
    for (const auto& c : cases) {
        auto r = run_tool(c.args, o);
        // Names the failing case in the messages, since all of them share the same two checks.
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        EXPECT_EQ(r.exit_code, 2) << joined << said(r);
        EXPECT_NE(r.err.find(c.reason_part), std::string::npos) << joined << said(r);
    }
}

TEST(VtftpUsage, HelpDescribesEveryCommandAndOption) {
    temp_dir home("vtftp-home");
    tool_options o;
    o.home = home.path();
    auto r = run_tool({"--help"}, o);
    ASSERT_EQ(r.exit_code, 0) << said(r);
    // Each entry is searched for as an exact piece of the help text, spacing included: "3    name
    // lookup" needs its four spaces. A change to the layout of the help therefore has to be made
    // here too.
    for (const char* word : {"ls [-l] [--json] [DIR]",
                             "get [-c] REMOTE [LOCAL|-]",
                             "put [-c] [--append] LOCAL|-",
                             "mget [-c] GLOB",
                             "mput [-c] GLOB",
                             "cd DIR",
                             "pwd",
                             "rm FILE",
                             "rmdir DIR",
                             "mkdir [-p] DIR",
                             "mv OLD NEW",
                             "size FILE",
                             "mtime FILE",
                             "exists NAME",
                             "isdir DIR",
                             "find [DIR] [--json]",
                             "quote CMD",
                             "mirror [-R] [--parallel N] [--delete]",
                             "--only-newer",
                             "--dry-run",
                             "--exclude GLOB",
                             "can-write NAME",
                             "--backend",
                             "--passive",
                             "--active",
                             "-4, -6",
                             "--proxy",
                             "--no-proxy",
                             "--timeout S",
                             "--connect-timeout S",
                             "--retry N",
                             "--limit-rate RATE",
                             "-v, --verbose",
                             "--trace FILE",
                             "-c SCRIPT",
                             "-q",
                             "VTFTP_PASSWORD",
                             ".netrc",
                             "3    name lookup",
                             "4    login refused",
                             "5    local file",
                             "6    timeout",
                             "7    TLS",
                             "8    transfer",
                             "130"}) {
        // An expectation, not an assertion, so one run reports every missing entry.
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

// Uses the base's default, the system backend, so the server is not placed on port 21 by the
// fixture and the addresses below carry its port.
class VtftpPassword : public tool_test {};

TEST_F(VtftpPassword, NetrcNamesUserAndPassword) {
    write_file(FHome / ".netrc", "machine " + FServer->address() + " login test password secret\n");
    // Replaces the mode with 0600, whatever the umask gave the new file; the check for no warning
    // depends on it.
    fs::permissions(FHome / ".netrc", fs::perms::owner_read | fs::perms::owner_write);
    tool_options o = options();
    o.env.erase("VTFTP_PASSWORD");
    // Has no "test@" in front, so the user name has to come from .netrc as well. target() would
    // supply it.
    const std::string address = FServer->address() + ":" + std::to_string(FServer->port());
    auto r = run_tool({"-q", address, "mkdir", "by-netrc"}, o);
    EXPECT_EQ(r.exit_code, 0) << said(r);
    EXPECT_TRUE(fs::is_directory(root() / "by-netrc"));
    EXPECT_TRUE(r.err.empty()) << "a private .netrc gives no warning: " << r.err;

    // Adds one bit, from 0600 to 0640. The login still works, and the rmdir of the folder made by
    // the first run proves it, but a warning must now appear.
    fs::permissions(FHome / ".netrc", fs::perms::group_read, fs::perm_options::add);
    auto exposed = run_tool({"-q", address, "rmdir", "by-netrc"}, o);
    EXPECT_EQ(exposed.exit_code, 0) << said(exposed);
    EXPECT_NE(exposed.err.find("chmod 600"), std::string::npos) << exposed.err;
}

TEST_F(VtftpPassword, PasswordInTheAddressWorksWithAWarningAndIsNeverPrinted) {
    tool_options o = options();
    o.env.erase("VTFTP_PASSWORD");
    const std::string url =
        "ftp://test:secret@" + FServer->address() + ":" + std::to_string(FServer->port());
    // The mkdir proves that the login worked. The rm fails on purpose, which gives exit 1 and an
    // error message, so the search for the password covers that message as well as the warning.
    auto r = run_tool({"-q", url, "-c", "mkdir in-url; rm missing"}, o);
    EXPECT_EQ(r.exit_code, 1) << said(r);
    EXPECT_TRUE(fs::is_directory(root() / "in-url"));
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
}

TEST_F(VtftpPassword, WithoutAnySourceAndNoTerminalItStops) {
    tool_options o = options();
    o.env.erase("VTFTP_PASSWORD");
    // Standard input is no terminal here and the home folder holds no .netrc, so no source is
    // left. The message has to name the variable that would help.
    auto r = run_tool({target(), "ls"}, o);
    EXPECT_EQ(r.exit_code, 2) << said(r);
    EXPECT_NE(r.err.find("VTFTP_PASSWORD"), std::string::npos) << r.err;
}

TEST_F(VtftpPassword, PromptsWithoutEchoOnATerminal) {
    tool_options o = options();
    o.env.erase("VTFTP_PASSWORD");
    tool_on_terminal term({target(), "mkdir", "by-prompt"}, o);
    // Typing has to wait for the prompt: before it, the terminal may still have echo on and would
    // show the password. The assertion stops the test if no prompt comes.
    ASSERT_TRUE(term.read_until("Password for test@", 20s)) << term.screen();
    term.type("secret\n");
    auto r = term.wait(30s);
    EXPECT_EQ(r.exit_code, 0) << said(r);
    EXPECT_TRUE(fs::is_directory(root() / "by-prompt"));
    // Input, output and error are all the same terminal, so an echoed password would show up in
    // this text.
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << "echoed: " << r.out;
}

TEST(VtftpAnonymous, AddressWithoutUserLogsInAnonymouslyWithoutAPrompt) {
    pyftpd_options options;
    // The server has to allow anonymous logins, and reading is enough for ls.
    options.anonymous = anonymous_access::read_only;
    pyftpd_server server(options);
    write_file(server.root() / "public.txt", "for all");
    temp_dir home("vtftp-home");
    // Neither a password variable nor a .netrc is set up, so a login under any other name would
    // have nothing to use.
    tool_options o;
    o.home = home.path();
    // On a terminal, so that a prompt would show and wait.
    tool_on_terminal term({server.address() + ":" + std::to_string(server.port()), "ls"}, o);
    // A prompt would get no answer and hold the process until this deadline, which fails the exit
    // code check.
    auto r = term.wait(30s);
    EXPECT_EQ(r.exit_code, 0) << said(r);
    EXPECT_NE(r.out.find("public.txt"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Password"), std::string::npos) << r.out;
    // The server's log confirms the name used, which the listing alone would not show.
    EXPECT_NE(server.logs().find("USER 'anonymous' logged in"), std::string::npos) << server.logs();
}

} // namespace
} // namespace vt::test
