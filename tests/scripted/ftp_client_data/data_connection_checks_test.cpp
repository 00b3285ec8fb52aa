// Where data connections go and come from: a 227 that names another host, 227 replies
// that name nothing, a PASV answered otherwise, a refused passive connect, and a
// stranger connecting to the active-mode port before the server does.
#include "platform/memory_stream.hpp"
#include "scripted/ftp_client_data/scripted_session.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

TEST(passive_address, a_227_naming_another_host_still_goes_to_the_server) {
    const std::string bytes = as_text(random_bytes(5000, 8));
    ftp_script s = login_script();
    s.on("PASV").pasv("10,9,8,7");
    s.on("RETR f").reply("150 Opening").send_data(bytes).close_data().reply("226 Done");
    scripted_session session(std::move(s), data_mode::passive);
    ASSERT_TRUE(session.login());
    session.client.HostFileName = "f";
    session.client.LocalFileName((session.local / "f").string());
    ASSERT_TRUE(session.client.GetSync()) << session.why();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of random bytes, as
    // EXPECT_EQ would.
    EXPECT_TRUE(read_file(session.local / "f") == bytes);
}

TEST(passive_address, trusting_the_reply_goes_where_it_says) {
    ftp_script s = login_script();
    // Nothing listens on 127.0.0.3: a client that follows the reply is refused there.
    s.on("PASV").pasv("127,0,0,3");
    scripted_session session(std::move(s), data_mode::passive);
    session.client.trust_passive_address = true;
    ASSERT_TRUE(session.login());
    session.client.HostFileName = "f";
    session.client.LocalFileName((session.local / "f").string());
    EXPECT_FALSE(session.client.GetSync());
    // The client makes up this 550 itself: the server's last reply was the 227. The 10061 in the
    // text is the Winsock number for a refused connection.
    EXPECT_EQ(session.client.command_result(), 550);
    EXPECT_EQ(session.client.reply_line(), "Unable to establish data connection, error #10061");
    // Nothing was asked of the server that a late reply could answer.
    EXPECT_EQ(session.server.commands(),
              (std::vector<std::string>{"USER test", "PASS secret", "PASV"}));
}

// One PASV answer that leaves the client without an address to connect to. The name becomes part
// of the test's name, so it may hold just letters, digits and underscores and must be unique.
struct bad_reply_case {
    const char* name;
    const char* reply;
    // A 227 that cannot be parsed is turned into 550, while a reply with another code keeps that
    // code, as the 200 in the last case shows.
    std::int32_t result;
};

class unusable_pasv_reply : public ::testing::TestWithParam<bad_reply_case> {};

TEST_P(unusable_pasv_reply, ends_the_request_with_a_failure_and_sends_no_transfer) {
    const bad_reply_case& c = GetParam();
    ftp_script s = login_script();
    s.on("PASV").reply(c.reply);
    scripted_session session(std::move(s), data_mode::passive);
    ASSERT_TRUE(session.login());
    session.client.HostFileName = "f";
    session.client.LocalFileName((session.local / "f").string());
    EXPECT_FALSE(session.client.GetSync());
    EXPECT_EQ(session.client.command_result(), c.result) << session.why();
    // Tells a failure caused by the reply from a request that merely waited until its time ran
    // out.
    EXPECT_NE(session.client.ErrorMessage(), "426 Timeout");
    EXPECT_EQ(session.server.commands(),
              (std::vector<std::string>{"USER test", "PASS secret", "PASV"}));
}

// A usable 227 carries six numbers, four for the host and two for the port, so five_numbers is one
// short.
INSTANTIATE_TEST_SUITE_P(
    replies, unusable_pasv_reply,
    ::testing::Values(bad_reply_case{"no_parenthesis", "227 Entering Passive Mode", 550},
                      bad_reply_case{"five_numbers", "227 Entering Passive Mode (1,2,3,4,5)", 550},
                      bad_reply_case{"words", "227 Entering Passive Mode (a,b,c,d,e,f)", 550},
                      bad_reply_case{"answered_200", "200 PASV is fine", 200}),
    [](const auto& info) { return std::string(info.param.name); });

// An upload whose passive connection cannot be made fails with 426 and lets go of its
// local file at once, not only when the next transfer starts.
TEST(passive_address, a_failed_upload_connection_fails_with_426_and_closes_the_local_file) {
    struct row {
        const char* name;
        // The first reply stops after the host and has no port. The second is well formed and
        // gives port 4 * 256 + 1 = 1025 on 127.0.0.3.
        const char* reply;
        bool trust;
        // An unusable 227 ends an upload with 426, where the same kind of reply ends a download
        // with 550.
        std::int32_t result;
    };
    // Nothing listens on 127.0.0.3.
    for (const row& r :
         {row{"unusable 227", "227 Entering Passive Mode (127,0,0,1)", false, 426},
          row{"refused connect", "227 Entering Passive Mode (127,0,0,3,4,1)", true, 550}}) {
        SCOPED_TRACE(r.name);
        ftp_script s = login_script();
        s.on("PASV").reply(r.reply);
        scripted_session session(std::move(s), data_mode::passive);
        session.client.trust_passive_address = r.trust;
        ASSERT_TRUE(session.login());
        write_file(session.local / "up", "data");
        session.client.HostFileName = "up";
        session.client.LocalFileName((session.local / "up").string());
        EXPECT_FALSE(session.client.PutSync());
        EXPECT_EQ(session.client.command_result(), r.result) << session.why();
        // Checked while the session is still alive, so a file that is closed only by the client's
        // destructor fails here.
        EXPECT_FALSE(open_in_this_process(session.local / "up"));
    }
}

TEST(active_peer, a_stranger_on_the_data_port_is_turned_away) {
    const std::string bytes = as_text(random_bytes(3000, 9));
    ftp_script s = login_script();
    data_port(s, data_mode::active);
    // The stranger has to come first in the script: the client must drop that connection and go on
    // listening, or the server's own data connection would find nobody to take it.
    s.on("RETR f")
        .stranger_connect()
        .reply("150 Opening")
        .send_data(bytes)
        .close_data()
        .reply("226 Done");
    scripted_session session(std::move(s), data_mode::active);
    ASSERT_TRUE(session.login());
    session.client.HostFileName = "f";
    session.client.LocalFileName((session.local / "f").string());
    ASSERT_TRUE(session.client.GetSync()) << session.why();
    // The optional must hold a value and that value must be true, so a stranger that never got as
    // far as connecting does not pass.
    EXPECT_EQ(session.server.stranger_closed(), std::optional<bool>(true));
    EXPECT_TRUE(read_file(session.local / "f") == bytes);
    EXPECT_EQ(session.record.shown("! Data connection from 127.0.0.2 refused").size(), 1u);
}

TEST(active_peer, with_the_check_off_the_first_connection_is_taken) {
    ftp_script s = login_script();
    data_port(s, data_mode::active);
    // With neither a reply nor data in the script, the client can only end this request by its
    // timeout, which is why GetSync is expected to fail.
    s.on("RETR f").stranger_connect();
    scripted_session session(std::move(s), data_mode::active);
    session.client.check_data_peer = false;
    session.client.Timeout = 4; // the stranger sends nothing and the server no reply
    ASSERT_TRUE(session.login());
    session.client.HostFileName = "f";
    session.client.LocalFileName((session.local / "f").string());
    EXPECT_FALSE(session.client.GetSync());
    // False means that the stranger did connect and was not closed by the client, unlike the test
    // above.
    EXPECT_EQ(session.server.stranger_closed(), std::optional<bool>(false));
    EXPECT_TRUE(session.record.shown("! Data connection from").empty());
}

TEST(active_peer, port_names_the_loopback_for_a_server_on_it) {
    ftp_script s = login_script();
    // Matched by prefix because the last two numbers of PORT encode the client's listening port,
    // which the script cannot know in advance.
    s.on_prefix("PORT 127,0,0,1,").reply("200 PORT ok");
    s.on("LIST").reply("150 Here it comes").send_data("x\r\n").close_data().reply("226 Done");
    scripted_session session(std::move(s), data_mode::active);
    ASSERT_TRUE(session.login());
    platform::memory_stream listing;
    // The client is given a pointer, so the stream has to stay alive until ListSync has written
    // the listing to it.
    session.client.SetCallerStream(&listing);
    ASSERT_TRUE(session.client.ListSync()) << session.why();
    EXPECT_EQ(listing.view(), "x\r\n");
}

} // namespace
} // namespace vt::test
