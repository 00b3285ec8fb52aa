// The blocking calls' timeout: it limits the time without progress, not the length of a
// request. A server that never greets or a download that stalls ends with "426 Timeout";
// data that keeps trickling in keeps the call alive; after a timeout every later call
// fails at once.
#include "scripted/ftp_client_data/scripted_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sys/resource.h>

namespace vt::test {
namespace {

using clock_type = std::chrono::steady_clock;

double processor_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(timeout, a_server_that_never_greets_and_every_later_call) {
    scripted_session session(ftp_script{}, data_mode::passive); // no greeting at all
    session.client.Timeout = 1;
    const auto start = clock_type::now();
    const double cpu = processor_seconds();
    EXPECT_FALSE(session.client.LoginSync());
    EXPECT_GE(clock_type::now() - start, 1s);
    // The wait sleeps until the deadline; a loop that spun would burn the whole second.
    EXPECT_LT(processor_seconds() - cpu, 0.3);
    EXPECT_EQ(session.client.ErrorMessage(), "426 Timeout");
    EXPECT_EQ(session.client.reply_code(), 426);
    EXPECT_FALSE(session.client.control_up());

    // Both connections are gone: later calls are refused before anything is sent.
    session.client.Timeout = 30;
    session.client.HostDirName = "pub";
    session.client.HostFileName = "f";
    session.client.LocalFileName((session.local / "f").string());
    const auto later = clock_type::now();
    EXPECT_FALSE(session.client.ChangeDirSync());
    EXPECT_FALSE(session.client.GetSync());
    EXPECT_FALSE(session.client.DeleteSync());
    EXPECT_LT(clock_type::now() - later, 1s);
    EXPECT_TRUE(session.server.commands().empty());
}

TEST(timeout, a_download_that_stalls_times_out) {
    ftp_script s = login_script();
    data_port(s, data_mode::passive);
    s.on("RETR f").reply("150 Opening").send_data(as_text(random_bytes(3000, 15))).hang();
    scripted_session session(std::move(s), data_mode::passive);
    ASSERT_TRUE(session.login());
    session.client.Timeout = 1;
    session.client.HostFileName = "f";
    session.client.LocalFileName((session.local / "f").string());
    EXPECT_FALSE(session.client.GetSync());
    EXPECT_EQ(session.client.ErrorMessage(), "426 Timeout");
    EXPECT_FALSE(session.record.progress.empty()); // it had made progress, then stopped
}

TEST(timeout, data_that_trickles_in_steadily_keeps_the_call_alive) {
    const std::string bytes = as_text(random_bytes(6000, 16));
    ftp_script s = login_script();
    data_port(s, data_mode::passive);
    script_step& retr = s.on("RETR f").reply("150 Opening");
    // Six pieces 400 ms apart: 2.4 s in all against a timeout of 1 s.
    for (std::size_t i = 0; i < 6; ++i)
        retr.send_data(bytes.substr(i * 1000, 1000)).delay(400ms);
    retr.close_data().reply("226 Done");
    scripted_session session(std::move(s), data_mode::passive);
    ASSERT_TRUE(session.login());
    session.client.Timeout = 1;
    session.client.HostFileName = "f";
    session.client.LocalFileName((session.local / "f").string());
    const auto start = clock_type::now();
    ASSERT_TRUE(session.client.GetSync()) << session.why();
    EXPECT_GE(clock_type::now() - start, 2s);
    EXPECT_TRUE(read_file(session.local / "f") == bytes);
}

TEST(timeout, a_blocking_call_from_a_handler_during_a_wait_fails_at_once) {
    scripted_session session(login_script(), data_mode::passive);
    platform::message_loop& loop = platform::message_loop::current();
    int inner_result = -1;
    const platform::window_handle window =
        loop.create_window([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
            session.client.HostDirName = "pub";
            inner_result = session.client.ChangeDirSync() ? 1 : 0;
            return std::intptr_t{0};
        });
    // Dispatched by the login's wait, while the greeting is still awaited.
    ASSERT_TRUE(platform::PostMessage(window, platform::WM_USER + 50, 0, 0));
    EXPECT_TRUE(session.client.LoginSync()) << session.why();
    loop.destroy_window(window);
    EXPECT_EQ(inner_result, 0);
    EXPECT_EQ(session.server.commands(), (std::vector<std::string>{"USER test", "PASS secret"}));
}

// A handler that destroys the client while a blocking call waits: during the abort of a
// timeout (the close, the change to stIdle that ends it) or on a close by the server. The
// call returns false and touches nothing of the client; the ASan build reports any use.
TEST(timeout, a_handler_that_destroys_the_client_during_the_wait) {
    struct row {
        const char* name;
        bool server_closes; // the server closes at DELE, else DELE is never answered
        bool on_state_change;
    };
    for (const row& r : {row{"timeout, OnSessionClosed", false, false},
                         row{"timeout, OnStateChange to stIdle", false, true},
                         row{"server closes, OnSessionClosed", true, false}}) {
        SCOPED_TRACE(r.name);
        ftp_script s = login_script();
        if (r.server_closes)
            s.on("DELE f").close();
        else
            s.on("DELE f").hang();
        scripted_server server(std::move(s));
        auto client = std::make_unique<ftp::TFtpClient>();
        aim(*client, server.address(), server.port());
        ASSERT_TRUE(client->LoginSync()) << client->ErrorMessage() << server.report();
        client->Timeout = 1;
        client->HostFileName = "f";
        if (r.on_state_change) {
            client->OnStateChange = [&](ftp::TCustomFtpCli& c) {
                if (c.client_state() == ftp::TFtpClientState::stIdle)
                    client.reset();
            };
        } else {
            client->OnSessionClosed = [&](ftp::TCustomFtpCli&, std::uint16_t) { client.reset(); };
        }
        EXPECT_FALSE(client->DeleteSync());
        EXPECT_FALSE(client);
        platform::message_loop::current().process_messages();
    }
}

} // namespace
} // namespace vt::test
