// The message-pump hook the socket backend installs on its client's sockets: it lets
// the thread's messages through during the client's waits, a quit message marks the
// data socket terminated, and while the session is released it only marks both
// sockets terminated.
#include "platform/message_queue.hpp"
#include "socket_backend/sockftp.hpp"
#include "support/files.hpp"
#include "support/scripted_server.hpp"
#include "vt_ftplib/session_settings.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

using vt::socket_backend::SessionAdapter;
using vt::socket_backend::SessionClient;

class SocketPump : public ::testing::Test {
protected:
    void SetUp() override {
        vt::session::store_settings(2, 1, 0);
        ftp_script s;
        s.greet("220 Scripted");
        s.on("USER test").reply("331 Password please");
        s.on("PASS secret").reply("230 Logged in");
        server.play(std::move(s));
    }
    void TearDown() override {
        vt::socket_backend::SocketCloseSession();
        vt::session::clear_settings();
        vt::platform::message_loop::current().clear_quit();
    }
    std::string address = unique_loopback_address();
    scripted_server server{address, 21};
};

TEST_F(SocketPump, QuitMessageDuringAWaitMarksTheDataSocket) {
    // The quit waits in the queue until the login's wait lets messages through.
    vt::platform::PostQuitMessage(0);
    ASSERT_EQ(
        vt::socket_backend::SocketOpenSession(address.c_str(), "test", "secret", nullptr, nullptr),
        0)
        << server.report();
    EXPECT_TRUE(SessionClient()->data_socket().Terminated());
    EXPECT_FALSE(SessionClient()->control_socket().Terminated());
}

TEST_F(SocketPump, ReleasingSessionOnlyMarksBothSockets) {
    ASSERT_EQ(
        vt::socket_backend::SocketOpenSession(address.c_str(), "test", "secret", nullptr, nullptr),
        0)
        << server.report();
    bool dispatched = false;
    auto& loop = vt::platform::message_loop::current();
    const auto window = loop.create_window([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
        dispatched = true;
        return std::intptr_t{0};
    });
    vt::platform::PostMessage(window, vt::platform::WM_USER + 7, 0, 0);

    SessionAdapter()->set_closing();
    SessionAdapter()->SocketPump(SessionClient()->control_socket());
    EXPECT_TRUE(SessionClient()->control_socket().Terminated());
    EXPECT_TRUE(SessionClient()->data_socket().Terminated());
    EXPECT_FALSE(dispatched);
    loop.destroy_window(window);
}

} // namespace
} // namespace vt::test
