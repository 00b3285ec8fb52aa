// Data-side calls made while the client is busy are refused with "FTP component not
// ready" and leave the running request alone: no second command goes out, and a
// transfer under way keeps its data connection and its byte count.
#include "ftp_client/ftp_client.hpp"
#include "scripted/ftp_client_data/scripted_session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::test {
namespace {

using ftp::TCustomFtpCli;
using ftp::TFtpClient;
using strings = std::vector<std::string>;

// The transfer starters, each called while PWD waits for its reply. The PWD must end
// as itself, and the next command the server sees must be the NOOP sent after it.
TEST(refused_while_busy, a_transfer_start_while_a_command_waits) {
    struct row {
        const char* name;
        void (TCustomFtpCli::*start)();
    };
    for (const row& r :
         {row{"RETR", &TCustomFtpCli::SendRetr}, row{"LIST", &TCustomFtpCli::SendList},
          row{"NLST", &TCustomFtpCli::SendNlst}, row{"STOR", &TCustomFtpCli::SendStor},
          row{"APPE", &TCustomFtpCli::SendAppe}}) {
        for (const data_mode mode : {data_mode::active, data_mode::passive}) {
            SCOPED_TRACE(std::string(r.name) + ", " + mode_name(mode));
            ftp_script s = login_script();
            s.on("PWD").reply("257 \"/home\"");
            s.on("NOOP").reply("200 NOOP ok");
            scripted_session session(std::move(s), mode);
            ASSERT_TRUE(session.login());
            strings errors;
            session.client.OnError = [&](TCustomFtpCli&, std::string& msg) {
                errors.push_back(msg);
            };
            write_file(session.local / "f", "local data");
            session.client.HostFileName = "f";
            session.client.LocalFileName((session.local / "f").string());

            session.client.SendPwd();
            (session.client.*r.start)();
            EXPECT_EQ(errors, strings{"FTP component not ready"});
            EXPECT_EQ(session.client.request_kind(), ftp::TFtpRequest::rqPwd);
            ASSERT_TRUE(session.client.WaitForRequest()) << session.why();
            EXPECT_EQ(session.client.reply_path(), "/home");

            session.client.LocalFileName("NOOP");
            EXPECT_TRUE(session.client.CallAndWait(&TCustomFtpCli::SendQuote)) << session.why();
            EXPECT_EQ(session.server.commands(),
                      (strings{"USER test", "PASS secret", "PWD", "NOOP"}));
            EXPECT_EQ(read_file(session.local / "f"), "local data");
        }
    }
}

class refused_during_transfer : public ::testing::TestWithParam<data_mode> {};

// SendDataPort called in the middle of a download: when RETR goes out (the data socket
// listens in active mode, is connected in passive mode) and once data flows.
TEST_P(refused_during_transfer, a_data_port_call_leaves_the_download_whole) {
    struct row {
        const char* name;
        bool at_command; // when RETR is sent, else at the first progress report
    };
    const std::string bytes = as_text(random_bytes(300000, 41));
    for (const row& r : {row{"RETR sent", true}, row{"data flowing", false}}) {
        SCOPED_TRACE(r.name);
        ftp_script s = login_script();
        data_port(s, GetParam());
        s.on("RETR f").reply("150 Opening").send_data(bytes).close_data().reply("226 Done");
        scripted_session session(std::move(s), GetParam());
        ASSERT_TRUE(session.login());
        strings errors;
        session.client.OnError = [&](TCustomFtpCli&, std::string& msg) { errors.push_back(msg); };
        bool called = false;
        const auto refused_call = [&](TCustomFtpCli& c) {
            if (!called) {
                called = true;
                c.SendDataPort();
            }
        };
        if (r.at_command) {
            session.client.OnCommand = [&](TCustomFtpCli& c, std::string& cmd) {
                if (cmd == "RETR f")
                    refused_call(c);
            };
        } else {
            session.client.OnProgress = [&](TCustomFtpCli& c, std::int64_t count, bool&) {
                if (count > 0)
                    refused_call(c);
            };
        }
        session.client.HostFileName = "f";
        session.client.LocalFileName((session.local / "f").string());
        EXPECT_TRUE(session.client.GetSync()) << session.why();
        EXPECT_TRUE(called);
        EXPECT_EQ(errors, strings{"FTP component not ready"});
        EXPECT_TRUE(read_file(session.local / "f") == bytes);
        // The statistics line counts the whole file.
        EXPECT_EQ(
            session.record.shown("! " + std::to_string(bytes.size()) + " bytes received").size(),
            1u)
            << session.why();
    }
}

INSTANTIATE_TEST_SUITE_P(modes, refused_during_transfer,
                         ::testing::Values(data_mode::active, data_mode::passive),
                         [](const auto& info) { return mode_name(info.param); });

} // namespace
} // namespace vt::test
