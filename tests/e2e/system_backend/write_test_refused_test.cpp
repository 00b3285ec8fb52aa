// TestWriteToFTP against a server that takes the probe's bytes but refuses the file in
// its final reply (a full disk, a quota): the account could not write, so the answer is
// false with that reply as the last response, and nothing is deleted in its place.
#include "system_session.hpp"

namespace vt::test {
namespace {

TEST(SystemWriteTest, FileRefusedInTheFinalReplyIsNoWrite) {
    ftp_script s = logged_in_script();
    // Is there a file of that name already? No.
    s.on("TYPE I").reply("200 Binary");
    s.on("PASV").pasv();
    s.on("RETR probe.bin").reply("550 No such file");
    s.on("TYPE A").reply("200 ASCII");
    s.on("PASV").pasv();
    s.on("LIST probe.bin").reply("550 No such file");
    s.on("TYPE I").reply("200 Binary");
    s.on("PASV").pasv();
    s.on("STOR probe.bin").reply("150 Go ahead").receive_data().reply("552 Quota exceeded");
    s.on("QUIT").reply("221 Bye");
    scripted_server server(std::move(s));
    ASSERT_EQ(open_system_session(server.address(), server.port()), 0) << server.report();

    EXPECT_FALSE(TestWriteToFTP("probe.bin")) << server.report();
    EXPECT_EQ(last_response(), "552 Quota exceeded\r\n");
    FinalizeFTPSession();
    EXPECT_TRUE(server.wait_done()) << server.report();
    ASSERT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(server.uploads()[0], std::string(259, '\0'));
}

} // namespace
} // namespace vt::test
