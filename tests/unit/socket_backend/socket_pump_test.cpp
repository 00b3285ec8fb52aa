// The message-pump hook the socket backend installs on its client's sockets: it lets
// the thread's messages through during the client's waits, a quit message marks the
// data socket terminated, and while the session is released it only marks both
// sockets terminated.
#include "platform/message_queue.hpp"
#include "socket_backend/sockftp.hpp"
#include "support/files.hpp"
#include "support/scripted_server.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

class SocketPump : public ::testing::Test {
protected:
    void SetUp() override {
        ftp_script s;
        s.greet("220 Scripted");
        s.on("USER test").reply("331 Password please");
        s.on("PASS secret").reply("230 Logged in");
        server.play(std::move(s));
    }
    void TearDown() override {
        backend.reset();
        vt::platform::message_loop::current().clear_quit();
    }
    std::int32_t open() {
        backend = std::make_unique<vt::socket_backend::sockftp_backend>();
        vt::session::session_settings settings;
        settings.SessionMode = 2;
        settings.ProxyMode = 1;
        return backend->open_session(settings, {address.c_str(), "test", "secret"});
    }
    std::unique_ptr<vt::socket_backend::sockftp_backend> backend;
    std::string address = unique_loopback_address();
    scripted_server server{address, 21};
};

TEST_F(SocketPump, QuitMessageDuringAWaitMarksTheDataSocket) {
    // The quit waits in the queue until the login's wait lets messages through.
    vt::platform::PostQuitMessage(0);
    ASSERT_EQ(open(), 0) << server.report();
    EXPECT_TRUE(backend->SessionClient().data_socket().Terminated());
    EXPECT_FALSE(backend->SessionClient().control_socket().Terminated());
}

TEST_F(SocketPump, ReleasingSessionOnlyMarksBothSockets) {
    ASSERT_EQ(open(), 0) << server.report();
    bool dispatched = false;
    auto& loop = vt::platform::message_loop::current();
    const auto window = loop.create_window([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
        dispatched = true;
        return std::intptr_t{0};
    });
    vt::platform::PostMessage(window, vt::platform::WM_USER + 7, 0, 0);

    backend->SessionAdapter().set_closing();
    backend->SessionAdapter().SocketPump(backend->SessionClient().control_socket());
    EXPECT_TRUE(backend->SessionClient().control_socket().Terminated());
    EXPECT_TRUE(backend->SessionClient().data_socket().Terminated());
    EXPECT_FALSE(dispatched);
    loop.destroy_window(window);
}

} // namespace
} // namespace vt::test
