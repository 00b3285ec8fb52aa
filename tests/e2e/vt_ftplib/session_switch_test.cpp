// Opening a session of the other backend without FinalizeFTPSession: a socket session
// is released, the system connection keeps serving the system-only exports.
#include "e2e/vt_ftplib/host_callback.hpp"
#include "support/files.hpp"
#include "support/peers.hpp"
#include "support/scripted_server.hpp"
#include "vt_ftplib.h"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

TEST(SessionSwitch, SocketSessionIsReleasedWhenASystemSessionFollows) {
    const std::string address = unique_loopback_address();
    ftp_script s;
    s.greet("220 socket side");
    s.on("USER test").reply("331 Password please");
    s.on("PASS secret").reply("230 Logged in");
    // The socket session below is opened with an empty port text and still has to reach this
    // server, which is why it listens on port 21.
    scripted_server socket_server(address, 21);
    // The script stops after the login, since this session is only opened and then released.
    socket_server.play(std::move(s));
    pyftpd_server system_server;
    const std::string port = std::to_string(system_server.port());

    ASSERT_EQ(InitializeFTPSession(2, 1, address.c_str(), "test", "secret", "", nullptr, nullptr, 0,
                                   0, 0),
              0)
        << socket_server.report();
    // Nothing finalizes the socket session before this call; the switch itself has to release it.
    ASSERT_EQ(InitializeFTPSession(1, 1, system_server.address().c_str(), "test", "secret",
                                   port.c_str(), nullptr, nullptr, 0, 0, 1),
              0)
        << last_response();
    // Checked before FinalizeFTPSession, so the closed connection can only be the work of the
    // switch.
    EXPECT_TRUE(socket_server.wait_client_closed()) << socket_server.report();
    EXPECT_EQ(FinalizeFTPSession(), 0);
}

TEST(SessionSwitch, SystemConnectionServesItsExportsDuringASocketSession) {
    pyftpd_options o;
    o.address = unique_loopback_address();
    o.port = 21;
    // One server takes both sessions, so both act on the same files.
    pyftpd_server server(o);
    write_file(server.root() / "f.txt", "x");
    write_file(server.root() / "g.txt", "y");

    ASSERT_EQ(InitializeFTPSession(1, 1, o.address.c_str(), "test", "secret", "21", nullptr,
                                   nullptr, 0, 0, 1),
              0)
        << last_response();
    // The order matters: the system session is opened first, and its connection must outlive the
    // opening of the socket session.
    ASSERT_EQ(InitializeFTPSession(2, 1, o.address.c_str(), "test", "secret", "", nullptr, nullptr,
                                   0, 0, 0),
              0)
        << last_response();
    // Answered over the system connection although the socket session is the current one; the
    // deletion that follows takes the other path.
    EXPECT_TRUE(FTPFileExists("f.txt"));
    EXPECT_EQ(DeleteFTPFile("g.txt"), 0); // through the socket session
    // Looks at the server's directory directly, so the result does not depend on either session's
    // view.
    EXPECT_FALSE(std::filesystem::exists(server.root() / "g.txt"));
    FinalizeFTPSession();
}

} // namespace
} // namespace vt::test
