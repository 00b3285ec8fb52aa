// Handlers of the data side that destroy the client from inside their event: a progress
// report, a listing line, the question before an upload, the statistics line, the end of
// the request. The client must touch nothing of itself afterwards; the ASan build
// reports any use of it.
#include "ftp_client/ftp_client.hpp"
#include "platform/message_queue.hpp"
#include "scripted/ftp_client_data/scripted_session.hpp"
#include "support/run_until.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace vt::test {
namespace {

using ftp::TCustomFtpCli;
using ftp::TFtpClient;

// One event to destroy the client from. The test calls script before the server starts, bind after
// the login, so that login traffic cannot fire the handler, and start last.
struct destroy_case {
    const char* name;
    // The script after the login.
    std::function<void(ftp_script&, data_mode)> script;
    // Binds the event so that it calls destroy, and prepares the transfer.
    std::function<void(TFtpClient&, const std::function<void()>& destroy, const temp_dir&)> bind;
    // Starts the transfer without waiting for it.
    void (TCustomFtpCli::*start)();
};

std::vector<destroy_case> destroy_cases() {
    // The lambdas below capture this by value because they run after destroy_cases has returned.
    const std::string data = as_text(random_bytes(200000, 31));
    return {
        {"OnProgress, download",
         [data](ftp_script& s, data_mode mode) {
             data_port(s, mode);
             s.on("RETR f").reply("150 Here").send_data(data).close_data().reply("226 Done");
         },
         [](TFtpClient& c, const std::function<void()>& destroy, const temp_dir& local) {
             // destroy is copied into the handler: the reference passed to bind refers to a
             // temporary std::function that is gone once the bind call ends, long before the event
             // fires.
             c.OnProgress = [destroy](TCustomFtpCli&, std::int64_t count, bool&) {
                 // A report with a count of zero is passed over, so the client goes away while
                 // file data is moving.
                 if (count > 0)
                     destroy();
             };
             c.HostFileName = "f";
             c.LocalFileName((local / "f").string());
         },
         &TCustomFtpCli::BeginGet},
        {"OnProgress, upload",
         [](ftp_script& s, data_mode mode) {
             data_port(s, mode);
             s.on("STOR f").reply("150 Send").receive_data().reply("226 Done");
         },
         [data](TFtpClient& c, const std::function<void()>& destroy, const temp_dir& local) {
             write_file(local / "up", data);
             // Same rule as for the download, but here the client is destroyed while it is sending
             // its local file.
             c.OnProgress = [destroy](TCustomFtpCli&, std::int64_t count, bool&) {
                 if (count > 0)
                     destroy();
             };
             c.HostFileName = "f";
             c.LocalFileName((local / "up").string());
         },
         &TCustomFtpCli::BeginPut},
        {"OnDisplayFile, more lines in the same block",
         [](ftp_script& s, data_mode mode) {
             data_port(s, mode);
             // All three lines are sent as one piece, so the handler destroys the client at "a"
             // while "b" and "c" are still waiting to be split off and reported.
             s.on("LIST")
                 .reply("150 Here")
                 .send_data("a\r\nb\r\nc\r\n")
                 .close_data()
                 .reply("226 Done");
         },
         [](TFtpClient& c, const std::function<void()>& destroy, const temp_dir&) {
             c.OnDisplayFile = [destroy](TCustomFtpCli&, std::string&) { destroy(); };
             c.DisplayFileFlag = true;
             // An empty name makes the command a bare LIST, which is what the script answers.
             c.HostFileName.clear();
         },
         &TCustomFtpCli::BeginList},
        {"OnReadyToTransmit", [](ftp_script& s, data_mode mode) { data_port(s, mode); },
         [](TFtpClient& c, const std::function<void()>& destroy, const temp_dir& local) {
             write_file(local / "up", "x");
             c.OnReadyToTransmit = [destroy](TCustomFtpCli&, bool&) { destroy(); };
             c.HostFileName = "f";
             c.LocalFileName((local / "up").string());
         },
         &TCustomFtpCli::BeginPut},
        {"OnRequestDone, after a download",
         [](ftp_script& s, data_mode mode) {
             data_port(s, mode);
             s.on("RETR f").reply("150 Here").send_data("abc").close_data().reply("226 Done");
         },
         [](TFtpClient& c, const std::function<void()>& destroy, const temp_dir& local) {
             // This event comes at the end of the request, so the client is destroyed by the code
             // that is finishing it, after the file and the 226 have arrived.
             c.OnRequestDone = [destroy](TCustomFtpCli&, ftp::TFtpRequest, std::uint16_t) {
                 destroy();
             };
             c.HostFileName = "f";
             c.LocalFileName((local / "f").string());
         },
         &TCustomFtpCli::BeginGet},
        {"OnDisplay, statistics line",
         [](ftp_script& s, data_mode mode) {
             data_port(s, mode);
             s.on("RETR f").reply("150 Here").send_data("abc").close_data().reply("226 Done");
         },
         [](TFtpClient& c, const std::function<void()>& destroy, const temp_dir& local) {
             c.OnDisplay = [destroy](TCustomFtpCli&, std::string& msg) {
                 // OnDisplay also fires for other lines, so the text is searched for the
                 // statistics wording. Without this test the client would be destroyed at the
                 // first line displayed.
                 if (msg.find(" bytes received/sent in ") != std::string::npos)
                     destroy();
             };
             c.HostFileName = "f";
             c.LocalFileName((local / "f").string());
         },
         &TCustomFtpCli::BeginGet},
    };
}

class handler_destroys_client : public ::testing::TestWithParam<data_mode> {};

TEST_P(handler_destroys_client, nothing_of_it_is_touched_afterwards) {
    // Each row gets its own server, directory and client, because the client of the row before no
    // longer exists.
    for (destroy_case& row : destroy_cases()) {
        SCOPED_TRACE(row.name);
        ftp_script s = login_script();
        row.script(s, GetParam());
        scripted_server server(std::move(s));
        temp_dir local{"vt_data_destroy"};
        // Held by a unique_ptr so that a handler can end its life in the middle of an event. Being
        // declared after the server and the directory, it is also destroyed before them when the
        // login assertion returns early.
        auto client = std::make_unique<TFtpClient>();
        aim(*client, server.address(), server.port());
        use_mode(*client, GetParam());
        ASSERT_TRUE(client->LoginSync()) << client->ErrorMessage() << server.report();
        // Shared by reference between the handler and the wait below, and outlives both.
        bool destroyed = false;
        row.bind(
            *client,
            [&] {
                destroyed = true;
                // reset() empties the pointer before it deletes the client, so a second call of
                // destroy, for example from an event raised during destruction, finds null and
                // does nothing.
                client.reset();
            },
            local);
        ((*client).*row.start)();
        // The start call only begins the transfer, so the events that lead to the handler are
        // delivered by this loop. If the handler never fires, the row fails after ten seconds with
        // the server's report.
        EXPECT_TRUE(run_until([&] { return destroyed; })) << server.report();
        // Whatever the destroyed client had posted or left in the loop runs harmlessly.
        platform::message_loop::current().process_messages();
        EXPECT_FALSE(client);
    }
}

// Both modes are run because the client sets up its data connection differently in each: it
// listens in active mode and connects in passive mode.
INSTANTIATE_TEST_SUITE_P(modes, handler_destroys_client,
                         ::testing::Values(data_mode::active, data_mode::passive),
                         [](const auto& info) { return std::string(mode_name(info.param)); });

} // namespace
} // namespace vt::test
