// Listings of the socket backend that did not happen: a refused CWD, TYPE, PORT or LIST,
// a failure reply after 150, a data connection from the wrong peer. Each must come back
// as an empty text with the engine's code for the same cause and the server's reply as
// the last response, never as the previous directory's listing or as an empty one with
// a success code; nothing after the failed step is sent.
#include "socket_session.hpp"
#include "support/scripted_server.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vt::test {
namespace {

struct listing_failure {
    const char* name;
    // The steps from CWD on; the login comes before them.
    std::function<void(ftp_script&)> script;
    std::int32_t code;
    std::string last_response;
    // The last command the client may send.
    std::string last_command;
};

void PrintTo(const listing_failure& f, std::ostream* out) {
    *out << f.name;
}

// CWD, TYPE A and PORT accepted: the listing's steps before LIST.
void accepted_up_to_list(ftp_script& s) {
    s.on("CWD missing").reply("250 Directory changed.");
    s.on("TYPE A").reply("200 Type set to A.");
    s.on_prefix("PORT ").reply("200 PORT command successful.");
}

constexpr const char* partial_line = "-rw-r--r-- 1 ftp ftp 5 Jan 01 00:00 partial.txt\r\n";

std::vector<listing_failure> failures() {
    return {
        {"refused_cwd",
         [](ftp_script& s) { s.on("CWD missing").reply("550 missing: No such directory."); },
         VT_FTP_ERROR_EXTENDED, "550 missing: No such directory.", "CWD missing"},
        {"refused_type",
         [](ftp_script& s) {
             s.on("CWD missing").reply("250 Directory changed.");
             s.on("TYPE A").reply("504 Type not implemented.");
         },
         VT_FTP_ERROR_EXTENDED, "504 Type not implemented.", "TYPE A"},
        {"refused_port",
         [](ftp_script& s) {
             s.on("CWD missing").reply("250 Directory changed.");
             s.on("TYPE A").reply("200 Type set to A.");
             s.on_prefix("PORT ").reply("500 PORT not allowed here.");
         },
         VT_FTP_ERROR_EXTENDED, "500 PORT not allowed here.", "PORT"},
        {"refused_list",
         [](ftp_script& s) {
             accepted_up_to_list(s);
             s.on("LIST").reply("550 Permission denied.");
         },
         VT_FTP_ERROR_EXTENDED, "550 Permission denied.", "LIST"},
        {"failure_after_150_with_some_data",
         [](ftp_script& s) {
             accepted_up_to_list(s);
             s.on("LIST")
                 .reply("150 Here comes the directory listing.")
                 .send_data(partial_line)
                 .close_data()
                 .reply("551 Listing aborted: disk error.");
         },
         VT_FTP_ERROR_EXTENDED, "551 Listing aborted: disk error.", "LIST"},
        {"failure_after_150_without_data",
         [](ftp_script& s) {
             accepted_up_to_list(s);
             s.on("LIST")
                 .reply("150 Here comes the directory listing.")
                 .reply("425 Can't open data connection.");
         },
         VT_FTP_ERROR_EXTENDED, "425 Can't open data connection.", "LIST"},
        {"data_connection_from_the_wrong_peer",
         [](ftp_script& s) {
             accepted_up_to_list(s);
             // The stranger is turned away and the right peer never comes: the client's
             // wait runs out.
             s.on("LIST")
                 .reply("150 Here comes the directory listing.")
                 .stranger_connect()
                 .reply("226 Directory send OK.");
         },
         VT_FTP_ERROR_TIMEOUT, "226 Directory send OK.", "LIST"},
    };
}

class SocketListingFailure : public ::testing::TestWithParam<listing_failure> {
protected:
    void TearDown() override { FinalizeFTPSession(); }
};

TEST_P(SocketListingFailure, IsAnEmptyTextWithTheEnginesCode) {
    const listing_failure& f = GetParam();
    const std::string address = unique_loopback_address();
    ftp_script s;
    s.greet("220 Scripted");
    s.on("USER test").reply("331 Password please");
    s.on("PASS secret").reply("230 Logged in");
    f.script(s);
    scripted_server server(address, 21);
    server.play(std::move(s));
    ASSERT_EQ(open_socket_session(address), 0) << server.report();

    char* text = nullptr;
    std::int32_t length = -1;
    EXPECT_EQ(GetFTPDirectory("missing", &text, &length), f.code) << server.report();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(last_response(), f.last_response) << server.report();
    ASSERT_FALSE(server.commands().empty());
    EXPECT_EQ(server.commands().back().rfind(f.last_command, 0), 0u) << server.report();
}

INSTANTIATE_TEST_SUITE_P(Causes, SocketListingFailure, ::testing::ValuesIn(failures()),
                         [](const ::testing::TestParamInfo<listing_failure>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace vt::test
