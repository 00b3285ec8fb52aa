// A download replaces the local file only with data: one the server accepts (150) and
// then ends without a byte leaves an existing file as it was; an empty file that
// arrives whole does replace it.
#include "system_session.hpp"

#include <functional>
#include <optional>

namespace vt::test {
namespace {

// Plays each way a RETR can end against a scripted server and compares the local file with what
// the download should leave. Each row supplies only the RETR answer; the loop puts the same login,
// TYPE, PASV and QUIT steps around it, in the order the client sends them. A file holding
// "precious" exists before every download, so leaving it alone, emptying it and replacing it give
// three different contents. The second test repeats the 451 ending with no local file and checks
// that none is created.
TEST(SystemDownloadLocalFile, IsReplacedOnlyByWhatArrives) {
    struct row {
        const char* what;
        std::function<void(script_step&)> answer;
        std::int32_t result;
        std::string after;
    };
    const row rows[] = {
        {"refused after 150",
         [](script_step& s) { s.reply("150 Here it comes").close_data().reply("451 Read error"); },
         12003, "precious"},
        {"data connection reset after 150",
         [](script_step& s) { s.reply("150 Here it comes").reset_data().reply("426 Aborted"); },
         12031, "precious"},
        {"an empty file", [](script_step& s) { s.reply("150 Here").close_data().reply("226 Ok"); },
         0, ""},
        {"new bytes",
         [](script_step& s) {
             s.reply("150 Here").send_data("fresh").close_data().reply("226 Ok");
         },
         0, "fresh"},
    };
    for (const row& r : rows) {
        ftp_script s = logged_in_script();
        s.on("TYPE I").reply("200 Binary");
        s.on("PASV").pasv();
        // The row completes this step in place, so it has to run between the PASV and QUIT steps
        // for the script to keep the client's order.
        r.answer(s.on("RETR f.bin"));
        s.on("QUIT").reply("221 Bye");
        scripted_server server(std::move(s));
        ASSERT_EQ(open_system_session(server.address(), server.port()), 0) << server.report();

        temp_dir local{"untouched"};
        write_file(local / "f.bin", "precious");
        EXPECT_EQ(DownloadFTPFile((local / "f.bin").c_str(), "f.bin", nullptr, 0), r.result)
            << r.what << "\n"
            << server.report();
        EXPECT_EQ(read_file(local / "f.bin"), r.after) << r.what;
        // The script ends with QUIT, so the session is closed before the server is asked whether
        // its script was played to the end.
        FinalizeFTPSession();
        EXPECT_TRUE(server.wait_done()) << r.what << "\n" << server.report();
    }
}

TEST(SystemDownloadLocalFile, NoFileAppearsForATransferThatBringsNothing) {
    ftp_script s = logged_in_script();
    s.on("TYPE I").reply("200 Binary");
    s.on("PASV").pasv();
    s.on("RETR f.bin").reply("150 Here").close_data().reply("451 Read error");
    s.on("QUIT").reply("221 Bye");
    scripted_server server(std::move(s));
    ASSERT_EQ(open_system_session(server.address(), server.port()), 0) << server.report();
    temp_dir local{"untouched"};
    EXPECT_EQ(DownloadFTPFile((local / "f.bin").c_str(), "f.bin", nullptr, 0), 12003);
    // The final 451 is the last response, not the earlier 150, and it keeps its line ending.
    EXPECT_EQ(last_response(), "451 Read error\r\n");
    EXPECT_FALSE(std::filesystem::exists(local / "f.bin"));
    FinalizeFTPSession();
}

} // namespace
} // namespace vt::test
