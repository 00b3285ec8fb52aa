// The local file of a socket download: replaced only by data that arrives, so a download
// the server accepts and then ends without a byte leaves an existing file as it was;
// and a local file that cannot be created ends the download at its first data, with the
// transfer aborted instead of pulled to its end.
#include "socket_session.hpp"
#include "support/scripted_server.hpp"

#include <filesystem>
#include <functional>

namespace vt::test {
namespace {

// A scripted server on port 21 of an address of its own, logged in as test/secret.
ftp_script socket_login() {
    ftp_script s;
    s.greet("220 Scripted");
    s.on("USER test").reply("331 Password please");
    s.on("PASS secret").reply("230 Logged in");
    return s;
}

// The steps of a socket download of f.bin up to its RETR.
script_step& download_steps(ftp_script& s, const char* size_reply) {
    s.on("SIZE f.bin").reply(size_reply);
    s.on("TYPE I").reply("200 Binary");
    s.on_prefix("PORT ").reply("200 PORT ok");
    return s.on("RETR f.bin");
}

TEST(SocketDownloadLocalFile, IsReplacedOnlyByWhatArrives) {
    struct row {
        const char* what;
        std::function<void(script_step&)> answer;
        std::int32_t result;
        std::string after;
    };
    const row rows[] = {
        {"refused after 150",
         [](script_step& s) { s.reply("150 Here it comes").reply("451 Read error"); }, 1,
         "precious"},
        {"a stranger on the data port, then a refusal",
         [](script_step& s) {
             s.reply("150 Here it comes").stranger_connect().reply("425 No data connection");
         },
         1, "precious"},
        {"an empty file",
         [](script_step& s) { s.reply("150 Here").connect_port().close_data().reply("226 Ok"); }, 0,
         ""},
        {"new bytes",
         [](script_step& s) {
             s.reply("150 Here").send_data("fresh").close_data().reply("226 Ok");
         },
         0, "fresh"},
    };
    for (const row& r : rows) {
        const std::string address = unique_loopback_address();
        scripted_server server(address, 21);
        ftp_script s = socket_login();
        r.answer(download_steps(s, "550 No SIZE here"));
        server.play(std::move(s));
        ASSERT_EQ(open_socket_session(address), 0) << server.report();

        temp_dir local{"socket-untouched"};
        write_file(local / "f.bin", "precious");
        EXPECT_EQ(DownloadFTPFile((local / "f.bin").c_str(), "f.bin", nullptr, 0), r.result)
            << r.what << "\n"
            << server.report();
        EXPECT_EQ(read_file(local / "f.bin"), r.after) << r.what << "\n" << server.report();
        EXPECT_TRUE(server.wait_done()) << r.what << "\n" << server.report();
        FinalizeFTPSession();
    }
}

TEST(SocketDownloadLocalFile, AnUncreatableFileAbortsTheTransferAtItsFirstData) {
    const std::string address = unique_loopback_address();
    scripted_server server(address, 21);
    ftp_script s = socket_login();
    // Far more than socket buffers hold: a client that pulls it all is seen to.
    const std::string big(64 * 1024 * 1024, 'b');
    download_steps(s, "213 67108864")
        .reply("150 Opening BINARY mode data connection for f.bin (67108864 bytes)")
        .offer_data(big)
        .reply("426 Connection closed; transfer aborted");
    s.on("DELE other").reply("250 Deleted");
    server.play(std::move(s));
    ASSERT_EQ(open_socket_session(address), 0) << server.report();

    temp_dir local{"socket-uncreatable"};
    const std::string target = (local / "missing-dir" / "f.bin").string();
    EXPECT_EQ(DownloadFTPFile(target.c_str(), "f.bin", nullptr, 0), 1) << server.report();
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_NE(last_response(), "426 Timeout") << server.report();
    // The session is in step: the next command gets its own reply.
    EXPECT_EQ(DeleteFTPFile("other"), 0) << last_response() << "\n" << server.report();
    EXPECT_TRUE(server.wait_done()) << server.report();
    EXPECT_NE(server.report().find("the client closed early"), std::string::npos)
        << server.report();
    FinalizeFTPSession();
}

} // namespace
} // namespace vt::test
