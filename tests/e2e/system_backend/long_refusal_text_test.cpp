// A server refusal longer than the 260-byte last-response buffer: GetLastFTPResponse
// gives the reply's beginning, cut to the buffer, never the older text that the buffer
// held (which could say that the operation succeeded).
#include "system_session.hpp"

namespace vt::test {
namespace {

TEST(SystemLongRefusal, TextIsTheReplyCutToTheBuffer) {
    const std::string path(300, 'p');
    ftp_script s = logged_in_script();
    s.on("DELE " + path).reply("550 " + path + ": No such file or directory");
    s.on("QUIT").reply("221 Bye");
    scripted_server server(std::move(s));
    ASSERT_EQ(open_system_session(server.address(), server.port()), 0) << server.report();
    ASSERT_EQ(last_response(), "The operation completed successfully (Code 0)");

    EXPECT_EQ(DeleteFTPFile(path.c_str()), 12003) << server.report();
    const std::string whole = "550 " + path + ": No such file or directory\r\n";
    EXPECT_EQ(last_response(), whole.substr(0, 259));
    FinalizeFTPSession();
    EXPECT_TRUE(server.wait_done()) << server.report();
}

} // namespace
} // namespace vt::test
