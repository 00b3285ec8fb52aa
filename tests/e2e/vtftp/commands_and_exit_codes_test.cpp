// The commands that work on the server's tree with each engine (cd, pwd, size, mtime,
// quote, mkdir -p, mget, mput, resume, standard input and output, URLs with a path,
// active mode), and every exit status from a real cause.
#include "tool_fixture.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

// Runs the vtftp tool against live servers, once per backend, and checks the exit status, the two
// output streams and the files left on either side. Files under root() are the server's and files
// under FWork are the tool's local ones, so a transfer is proved by reading the opposite side.
// Tests that need another address, login or server call run_tool and pass --backend themselves.
// Several tests reuse files that an earlier step of the same test produced, so the order of the
// steps matters.
class VtftpCommands : public tool_test, public ::testing::WithParamInterface<tool_backend> {
protected:
    VtftpCommands() : tool_test(GetParam()) {}
};

TEST_P(VtftpCommands, NavigateAndAskAboutFiles) {
    write_file(FWork / "x.txt", "twelve bytes");
    // All commands of one -c string share a session, so cd affects those after it. The second
    // mkdir -p names directories that already exist and must still succeed.
    auto r = tool({"-c", "mkdir -p a/b/c; mkdir -p a/b; cd a/b; pwd; put x.txt; size x.txt; "
                         "mtime x.txt; quote NOOP; exists x.txt; isdir c; cd ..; pwd"});
    ASSERT_EQ(r.exit_code, 0) << said(r);
    EXPECT_TRUE(fs::is_directory(root() / "a" / "b" / "c"));
    EXPECT_EQ(read_file(root() / "a" / "b" / "x.txt"), "twelve bytes") << "put went to the cd";
    // One search covers three commands: pwd prints /a/b, size prints 12 for "twelve bytes", and
    // mtime begins with the year's 20. Any output from put between them would break the match.
    EXPECT_NE(r.out.find("/a/b\n12\n20"), std::string::npos) << "pwd, size, mtime: " << r.out;
    EXPECT_NE(r.out.find("Z\n200"), std::string::npos) << "mtime in UTC, NOOP's reply: " << r.out;
    // These are the answers of exists and isdir, then pwd after cd .. has gone from /a/b to /a.
    EXPECT_NE(r.out.find("yes\nyes\n/a\n"), std::string::npos) << r.out;

    auto refused = tool({"quote", "SITE", "NOSUCHTHING"});
    EXPECT_EQ(refused.exit_code, 1) << said(refused);
    // The text ends at the first digit of the reply code, so any 5xx refusal matches.
    EXPECT_NE(refused.err.find("quote SITE NOSUCHTHING: the server refused: 5"), std::string::npos)
        << refused.err;
    auto no_parent = tool({"mkdir", "p/q"});
    EXPECT_EQ(no_parent.exit_code, 1) << "mkdir without -p: " << said(no_parent);
}

TEST_P(VtftpCommands, StandardInputAndOutputCarryTheBytes) {
    // 716803 random bytes hold zeros and line ends in all likelihood, so text conversion or a cut
    // at a zero byte would show. The odd 3 keeps the size off a multiple of 1024.
    const auto bytes = random_bytes(700 * 1024 + 3, 21);
    const std::string text(bytes.begin(), bytes.end());
    tool_options o = options();
    o.input = text;
    auto up = tool_with(o, {"put", "-", "in.bin"});
    ASSERT_EQ(up.exit_code, 0) << said(up);
    EXPECT_EQ(read_file_bytes(root() / "in.bin"), bytes);

    auto down = tool({"get", "in.bin", "-"});
    ASSERT_EQ(down.exit_code, 0) << said(down);
    // The comparison is exact, so a status message on standard output would fail it. EXPECT_TRUE
    // keeps a failure from printing the whole binary content.
    EXPECT_TRUE(down.out == text) << "standard output holds " << down.out.size() << " bytes";
    EXPECT_FALSE(fs::exists(FWork / "-")) << "a file named '-' was written";
}

TEST_P(VtftpCommands, ResumeAndAppendContinueWhereTheCopyEnds) {
    const auto bytes = random_bytes(1024 * 1024 + 17, 5);
    // The copy holds the first 300000 of 1048593 bytes, which leaves 748593 to fetch.
    const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + 300000);
    write_file(root() / "big.bin", bytes);
    write_file(FWork / "big.bin", head);
    auto get = tool({"--trace", (FWork / "get.trace").string(), "get", "-c", "big.bin"});
    ASSERT_EQ(get.exit_code, 0) << said(get);
    EXPECT_EQ(read_file_bytes(FWork / "big.bin"), bytes);
    // Equal bytes alone would also result from downloading the whole file again; the REST offset
    // proves that the transfer resumed at the copy's end.
    EXPECT_NE(read_file(FWork / "get.trace").find("> REST 300000"), std::string::npos)
        << read_file(FWork / "get.trace");

    // The local big.bin is complete by now, thanks to the get above, and serves as the source for
    // finishing the server's 300000-byte copy.
    write_file(root() / "up.bin", head);
    auto put = tool({"put", "-c", "big.bin", "up.bin"});
    ASSERT_EQ(put.exit_code, 0) << said(put);
    EXPECT_EQ(read_file_bytes(root() / "up.bin"), bytes);

    write_file(FWork / "tail.txt", "-tail");
    write_file(root() / "log.txt", "head");
    auto append = tool({"put", "--append", "tail.txt", "log.txt"});
    ASSERT_EQ(append.exit_code, 0) << said(append);
    // Replacing the file would leave "-tail", and resuming by size would skip the first four bytes
    // of the five and give "headl".
    EXPECT_EQ(read_file(root() / "log.txt"), "head-tail");
}

TEST_P(VtftpCommands, GlobsTransferEveryMatch) {
    fs::create_directories(root() / "pub");
    write_file(root() / "pub" / "one.txt", "1");
    write_file(root() / "pub" / "two words.txt", "2");
    write_file(root() / "pub" / "skip.bin", "s");
    auto mget = tool({"mget", "pub/*.txt"});
    ASSERT_EQ(mget.exit_code, 0) << said(mget);
    EXPECT_EQ(read_file(FWork / "one.txt"), "1");
    EXPECT_EQ(read_file(FWork / "two words.txt"), "2");
    EXPECT_FALSE(fs::exists(FWork / "skip.bin"));

    auto none = tool({"mget", "pub/*.iso"});
    // A pattern without a match is a failure with status 1, not an empty success.
    EXPECT_EQ(none.exit_code, 1) << said(none);
    EXPECT_NE(none.err.find("no remote file matches"), std::string::npos) << none.err;

    // The *.txt files sent here are the two that mget has just placed in FWork.
    auto mput = tool({"-c", "mkdir up; cd up; mput *.txt"});
    ASSERT_EQ(mput.exit_code, 0) << said(mput);
    EXPECT_EQ(read_file(root() / "up" / "two words.txt"), "2");
    EXPECT_EQ(read_file(root() / "up" / "one.txt"), "1");
}

TEST_P(VtftpCommands, AddressPathDownloadsOrListsAndActiveModeWorks) {
    fs::create_directories(root() / "pub" / "sub dir");
    write_file(root() / "pub" / "file.iso", "iso bytes");
    const std::string base =
        "ftp://test@" + FServer->address() + ":" + std::to_string(FServer->port());
    const std::string backend = backend_name(GetParam());
    // With no command given, a path without a trailing slash is downloaded under its last
    // component.
    auto fetched = run_tool({"-q", "--backend", backend, base + "/pub/file.iso"}, options());
    ASSERT_EQ(fetched.exit_code, 0) << said(fetched);
    EXPECT_EQ(read_file(FWork / "file.iso"), "iso bytes");

    // The trailing slash turns the same form of address into a listing.
    auto listed = run_tool({"-q", "--backend", backend, base + "/pub/"}, options());
    ASSERT_EQ(listed.exit_code, 0) << said(listed);
    EXPECT_NE(listed.out.find("file.iso"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("sub dir"), std::string::npos) << listed.out;

    // When a command follows, the path is the starting directory instead, and its %20 must be
    // decoded to a space.
    auto started =
        run_tool({"-q", "--backend", backend, base + "/pub/sub%20dir/", "pwd"}, options());
    ASSERT_EQ(started.exit_code, 0) << said(started);
    EXPECT_EQ(started.out, "/pub/sub dir\n");

    // Both a file and a listing are asked for, since each needs its own data connection, opened by
    // the server in active mode.
    auto active = tool({"--active", "-4", "-c", "get pub/file.iso active.iso; ls pub"});
    ASSERT_EQ(active.exit_code, 0) << said(active);
    EXPECT_EQ(read_file(FWork / "active.iso"), "iso bytes");
    EXPECT_NE(active.out.find("file.iso"), std::string::npos) << active.out;
}

TEST_P(VtftpCommands, TraceShowsTheDialogueWithThePasswordHidden) {
    auto r = tool({"-v", "pwd"});
    ASSERT_EQ(r.exit_code, 0) << said(r);
    EXPECT_NE(r.err.find("> USER test"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("> PASS ****"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("< 230"), std::string::npos) << r.err;
    // Searching all of the trace catches the password in places other than the masked PASS line.
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << "the password shows: " << r.err;
}

// Every exit status from what really causes it.
TEST_P(VtftpCommands, ExitStatusTellsTheCause) {
    // A listener that never accepts: the connection completes, no greeting ever comes.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one; getsockname reads it back for the
    // address used below.
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t len = sizeof at;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &len);
    const std::string silent_port = std::to_string(ntohs(at.sin_port));
    // A port where nothing listens.
    const std::string closed = unique_loopback_address();

    // The password reaches the tool through its environment, so a copy of the options with another
    // value is enough to make the login fail.
    tool_options wrong = options();
    wrong.env["VTFTP_PASSWORD"] = "wrong";
    struct exit_case {
        std::vector<std::string> args;
        tool_options opts;
        int status;
        std::string message;
    };
    const std::string backend = backend_name(GetParam());
    // The rows cover status 1 to 6: server refusal, bad usage, no connection (a closed port and an
    // unknown host), failed login, local file error and timeout. In the last row the connection
    // itself succeeds, so --connect-timeout must also bound the wait for the greeting.
    const std::vector<exit_case> cases{
        {{target(), "rm", "nothing.txt"},
         options(),
         1,
         "vtftp: rm nothing.txt: the server refused: 550"},
        {{target(), "get", "-x", "f"}, options(), 2, "get: unknown option '-x'"},
        {{"test@" + closed + ":2121", "ls"},
         options(),
         3,
         "vtftp: cannot connect to " + closed + " port 2121: " +
             // The system engine does not say why a connection failed.
             (GetParam() == tool_backend::socket ? "connection refused" : "")},
        {{"test@no-such-host.invalid", "ls"}, options(), 3, "host name not found"},
        {{target(), "ls"}, wrong, 4, "cannot log in to " + FServer->address()},
        {{target(), "put", "missing.bin"}, options(), 5, "missing.bin"},
        {{"--connect-timeout", "2", "test@127.0.0.1:" + silent_port, "ls"},
         options(),
         6,
         "timed out"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-q", "--backend", backend};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_tool(args, c.opts);
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        EXPECT_EQ(r.exit_code, c.status) << joined << said(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << joined << said(r);
        // Messages must be plain words, with neither Winsock wording nor a numeric error code,
        // whichever backend failed.
        EXPECT_EQ(r.err.find("Winsock"), std::string::npos) << joined << said(r);
        EXPECT_EQ(r.err.find("(code "), std::string::npos) << joined << said(r);
    }
    ::close(silent);

    // A local file that cannot be written: the download's directory is not there.
    write_file(root() / "here.txt", "h");
    // The remote file exists, so only the local side can cause this failure. The missing.bin row
    // covers a local file that cannot be read.
    auto local = tool({"get", "here.txt", "no-dir/here.txt"});
    EXPECT_EQ(local.exit_code, 5) << said(local);
}

// A server that refuses PORT and EPRT: an active listing fails with the refusal instead
// of printing nothing and succeeding.
TEST_P(VtftpCommands, RefusedActiveModeIsAFailure) {
    pyftpd_options o;
    // Both commands are turned off because either one is enough to set up an active data
    // connection.
    o.port_command = false;
    o.eprt = false;
    if (GetParam() == tool_backend::socket) {
        o.address = unique_loopback_address();
    }
    pyftpd_server server(o);
    auto r = run_tool({"-q", "--backend", backend_name(GetParam()), "--active",
                       "test@" + server.address() + ":" + std::to_string(server.port()), "ls"},
                      options());
    EXPECT_EQ(r.exit_code, 1) << said(r);
    EXPECT_NE(r.err.find("vtftp: ls: the server refused"), std::string::npos) << r.err;
}

// IPv6: an address in brackets, and -6 / -4 choose the family.
TEST_P(VtftpCommands, IPv6AddressesInBrackets) {
    ensure_unix_account();
    vsftpd_options o;
    o.address = "::1";
    vsftpd_server server(o);
    write_file(server.root() / "six.txt", "over IPv6");
    server.hand_over();
    // This server checks a Unix account, so the fixture's password is replaced by that account's.
    tool_options to = options();
    to.env["VTFTP_PASSWORD"] = unix_password;
    // The brackets keep the colons of the address apart from the one before the port.
    const std::string target = std::string(unix_user) + "@[::1]:" + std::to_string(server.port());
    auto r = run_tool(
        {"-q", "--backend", backend_name(GetParam()), "-6", target, "-c", "get six.txt; ls -l"},
        to);
    ASSERT_EQ(r.exit_code, 0) << said(r) << server.logs();
    EXPECT_EQ(read_file(FWork / "six.txt"), "over IPv6");
    EXPECT_NE(r.out.find("six.txt"), std::string::npos) << r.out;
    auto refused =
        run_tool({"-q", "--backend", backend_name(GetParam()), target, "get", "pub/x.iso"}, to);
    EXPECT_EQ(refused.exit_code, 1) << said(refused);
    // The whole of standard error is compared, so -q must leave exactly this one line. No -6 is
    // given: the address alone settles the family.
    EXPECT_EQ(refused.err, "vtftp: get pub/x.iso: the server refused: 550 Failed to open file.\n");
    auto v4 = run_tool({"-q", "--backend", backend_name(GetParam()), "-4", target, "ls"}, to);
    // The conflict between -4 and the address counts as a failed connection, status 3, not as bad
    // usage.
    EXPECT_EQ(v4.exit_code, 3) << "an IPv6 address over IPv4 only: " << said(v4);
}

INSTANTIATE_TEST_SUITE_P(Backends, VtftpCommands,
                         ::testing::Values(tool_backend::system, tool_backend::socket),
                         [](const auto& info) { return backend_name(info.param); });

} // namespace
} // namespace vt::test
