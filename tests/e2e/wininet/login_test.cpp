// Logins against real servers: accepted, refused password, anonymous, and no server.
#include "engine_fixture.hpp"

namespace vt::test {
namespace {

using vt::platform::GetLastError;

// Only the password test takes the server parameter; the two plain tests below set up their own
// peers.
class Login : public ::testing::TestWithParam<server_kind> {};

TEST_P(Login, AcceptsTheAccountAndRefusesAWrongPassword) {
    server_under_test server(GetParam());
    {
        // Scoped so that this connection is closed before the refused login starts.
        engine_connection ok(server, true);
        EXPECT_NE(ok.conn, 0u);
        EXPECT_EQ(ok.error, 0u) << last_reply();
        // Success also clears the thread's last error, not just the fixture's copy.
        EXPECT_EQ(GetLastError(), 0u);
    }
    engine_connection refused(server.address(), server.port(),
                              {.user = "test", .password = "wrong"});
    EXPECT_EQ(refused.conn, 0u);
    EXPECT_EQ(refused.error, wi::ERROR_INTERNET_INCORRECT_PASSWORD);
    DWORD code = 0;
    char text[512];
    DWORD length = sizeof text;
    ASSERT_TRUE(wi::InternetGetLastResponseInfoA(&code, text, &length));
    // The code is the reply's number, while the text holds the whole reply, number and line end
    // included.
    EXPECT_EQ(code, 530u);
    EXPECT_EQ(std::string(text, 4), "530 ");
    // Holds only if length leaves out the NUL: had it been counted, this would start one character
    // later and give "\n".
    EXPECT_EQ(std::string(text + length - 2), "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Servers, Login,
                         ::testing::Values(server_kind::pyftpd_mlsd, server_kind::vsftpd),
                         [](const auto& info) { return name_of(info.param); });

TEST(Login, NullUserIsAnonymous) {
    vsftpd_server server; // anonymous logins without a password
    write_file(server.root() / "pub.txt", "public");
    engine_connection c(server.address(), server.port(), {.user = nullptr, .password = nullptr});
    ASSERT_EQ(c.error, 0u) << last_reply();
    // A download shows that the session is usable, beyond the login being accepted.
    EXPECT_EQ(download(c.conn, "pub.txt").bytes, "public");
}

TEST(Login, NothingListeningIsCannotConnect) {
    // Nothing is started on this port, so the connection attempt itself has to fail.
    const std::uint16_t port = pick_free_port();
    engine_connection c("127.0.0.1", port, {});
    EXPECT_EQ(c.conn, 0u);
    EXPECT_EQ(c.error, wi::ERROR_INTERNET_CANNOT_CONNECT);
}

} // namespace
} // namespace vt::test
