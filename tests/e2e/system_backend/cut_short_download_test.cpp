// A binary download that ends before the size the server announced, closed normally and
// confirmed with 226, is a failure whose last response gives both counts.
#include "system_session.hpp"

namespace vt::test {
namespace {

TEST(SystemCutShortDownload, FailsAndSaysHowManyBytesCame) {
    ftp_script s = logged_in_script();
    s.on("TYPE I").reply("200 Binary");
    s.on("PASV").pasv();
    s.on("RETR big.bin")
        .reply("150 Opening BINARY mode data connection for big.bin (1000000 bytes).")
        .send_data(std::string(300'000, 'b'))
        .close_data()
        .reply("226 Transfer complete");
    s.on("DELE other").reply("250 Deleted");
    s.on("QUIT").reply("221 Bye");
    scripted_server server(std::move(s));
    ASSERT_EQ(open_system_session(server.address(), server.port()), 0) << server.report();

    temp_dir local{"cut-short"};
    progress = {};
    progress.keep_all = false;
    EXPECT_EQ(DownloadFTPFile((local / "big.bin").c_str(), "big.bin", record_progress, 0), 12003)
        << server.report();
    EXPECT_EQ(last_response(),
              "426 Transfer size mismatch: expected 1000000 bytes, received 300000\r\n");
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.back().done, 300'000);
    // The final reply was taken: the session is in step for the next command.
    EXPECT_EQ(DeleteFTPFile("other"), 0) << last_response();
    FinalizeFTPSession();
    EXPECT_TRUE(server.wait_done()) << server.report();
}

} // namespace
} // namespace vt::test
