// Opening and releasing socket sessions: a failed login that still leaves a session, the
// anonymous defaults, a second InitializeFTPSession that releases the first session,
// and a server that never greets.
#include "socket_session.hpp"
#include "support/scripted_server.hpp"

#include <chrono>

namespace vt::test {
namespace {

// The open returns 1 for the refused login, but the session objects stay. So the first
// DeleteFTPFile fails in the ordinary way, with 1 and no error text, while the same call after
// FinalizeFTPSession gives VT_FTP_ERROR_RAISED.
TEST(SocketSession, FailedLoginStillLeavesASessionToRelease) {
    pyftpd_server server(port_21_options());
    EXPECT_EQ(open_socket_session(server.address(), 1, "test", "wrong"), 1);
    EXPECT_EQ(last_response().substr(0, 4), "530 ");
    EXPECT_EQ(DeleteFTPFile("x"), 1);
    EXPECT_EQ(GetLastFTPError(), nullptr);
    EXPECT_EQ(FinalizeFTPSession(), 0);
    EXPECT_EQ(DeleteFTPFile("x"), VT_FTP_ERROR_RAISED);
}

TEST(SocketSession, AccountWithALineBreakIsNeverSent) {
    const std::string address = unique_loopback_address();
    scripted_server server(address, 21);
    // One script is queued for each open below, as each open makes a connection of its own.
    // Neither script has a PASS step, since neither login should get that far.
    for (int session = 0; session < 2; ++session) {
        ftp_script s;
        s.greet("220 Scripted");
        s.on("USER test").reply("331 Password please");
        server.play(std::move(s));
    }
    EXPECT_EQ(open_socket_session(address, 1, "test\r\nDELE x", "secret"), 1);
    EXPECT_EQ(FinalizeFTPSession(), 0);
    EXPECT_EQ(open_socket_session(address, 1, "test", "secret\r\nDELE x"), 1);
    EXPECT_EQ(FinalizeFTPSession(), 0);
    // The list covers both sessions. Searching the whole line catches DELE both as a command of
    // its own and as a tail on USER or PASS.
    for (const std::string& command : server.commands())
        EXPECT_EQ(command.find("DELE"), std::string::npos) << server.report();
}

TEST(SocketSession, EmptyServerFailsTheLogin) {
    EXPECT_EQ(open_socket_session(""), 1);
    EXPECT_EQ(FinalizeFTPSession(), 0);
}

TEST(SocketSession, NullAccountLogsInAnonymouslyWithTheDefaultPassword) {
    const std::string address = unique_loopback_address();
    ftp_script s;
    s.greet("220 Scripted");
    s.on("USER anonymous").reply("331 Any e-mail address");
    // Matched by prefix because the test fixes only the shape of the default password, 13
    // characters with an '@' among them.
    s.on_prefix("PASS ").reply("230 Welcome");
    scripted_server server(address, 21);
    server.play(std::move(s));

    EXPECT_EQ(open_socket_session(address, 1, nullptr, nullptr), 0) << server.report();
    EXPECT_TRUE(server.wait_done()) << server.report();
    const auto commands = server.commands();
    // Exactly USER and PASS. The assertion must stop the test here, because commands[1] is read
    // next; "PASS " is 5 characters long, so substr(5) leaves the password.
    ASSERT_EQ(commands.size(), 2u) << server.report();
    const std::string password = commands[1].substr(5);
    EXPECT_EQ(password.size(), 13u);
    EXPECT_NE(password.find('@'), std::string::npos);
    FinalizeFTPSession();
}

TEST(SocketSession, SecondInitializeReleasesTheFirstSession) {
    const std::string first_address = unique_loopback_address();
    ftp_script s;
    s.greet("220 first");
    s.on("USER test").reply("331 Password please");
    s.on("PASS secret").reply("230 Logged in");
    scripted_server first(first_address, 21);
    first.play(std::move(s));
    pyftpd_server second(port_21_options());

    ASSERT_EQ(open_socket_session(first_address), 0) << first.report();
    ASSERT_EQ(open_socket_session(second.address()), 0);
    // The first client was destroyed: its control connection closed, without a QUIT.
    EXPECT_TRUE(first.wait_client_closed()) << first.report();
    // The two commands are USER and PASS; a QUIT would make three.
    EXPECT_EQ(first.commands().size(), 2u) << first.report();

    // A file deleted on the second server shows which session the library's calls now act on.
    write_file(second.root() / "f.txt", "x");
    EXPECT_EQ(DeleteFTPFile("f.txt"), 0);
    EXPECT_EQ(FinalizeFTPSession(), 0);
}

TEST(SocketSession, ServerThatNeverGreetsTimesOutAfterFifteenSeconds) {
    const std::string address = unique_loopback_address();
    scripted_server silent(address, 21);
    // An empty script has no greeting, so the client is left waiting for its first reply.
    silent.play(ftp_script{});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open_socket_session(address), 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound leaves a second of slack under fifteen. The upper one allows for a slow
    // machine, yet two full waits in a row (2 x 15 = 30) would fail it.
    EXPECT_GE(waited, std::chrono::seconds(14));
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_EQ(FinalizeFTPSession(), 0);
}

} // namespace
} // namespace vt::test
