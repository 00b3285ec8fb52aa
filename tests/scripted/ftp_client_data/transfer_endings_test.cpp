// How a transfer ends: the final reply before or after the data close, a data
// connection reset after the 226, a reply nobody asked for in the middle, empty files
// both ways, the statistics line, and a refused download that must leave the local
// side alone.
#include "scripted/ftp_client_data/scripted_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

// Which of the two signals that end a download the server gives first, its final 226 or the end of
// the data connection. The test puts 100 ms between them, so the client has normally dealt with
// the first before the second is sent.
enum class ending { reply_then_close, close_then_reply, reply_then_reset };

// One row of the table below. The name becomes the suffix of the test's name, so it has to be
// unique in the table and made of letters, digits and underscores.
struct ending_case {
    const char* name;
    data_mode mode;
    ending how;
    bool ok;
    // 0 in the rows that succeed, 10054 in the rows whose data connection is reset.
    std::int32_t result; // command_result() afterwards
};

class transfer_endings : public ::testing::TestWithParam<ending_case> {};

// The same 10000 bytes are sent in each row and only the ending differs, so a failure points at
// how the client joins the reply with the data close and not at the data itself.
TEST_P(transfer_endings, result_follows_reply_and_data_close_in_either_order) {
    const ending_case& c = GetParam();
    const std::string bytes = as_text(random_bytes(10000, 5));
    ftp_script s = login_script();
    data_port(s, c.mode);
    // The step is kept by reference so that the switch can add the ending behind the 150 and the
    // data. That has to happen before the script is moved into the session.
    script_step& retr = s.on("RETR f.bin").reply("150 Opening data connection").send_data(bytes);
    switch (c.how) {
    case ending::reply_then_close:
        retr.reply("226 Transfer complete").delay(100ms).close_data();
        break;
    case ending::close_then_reply:
        retr.close_data().delay(100ms).reply("226 Transfer complete");
        break;
    // The server has already reported success here, yet the expected outcome is a failed download:
    // a 226 does not make up for a data connection that ends in a reset.
    case ending::reply_then_reset:
        retr.reply("226 Transfer complete").delay(100ms).reset_data();
        break;
    }
    scripted_session session(std::move(s), c.mode);
    ASSERT_TRUE(session.login());
    session.client.HostFileName = "f.bin";
    session.client.LocalFileName((session.local / "f.bin").string());
    EXPECT_EQ(session.client.GetSync(), c.ok) << session.why();
    EXPECT_EQ(session.client.command_result(), c.result);
    // Checked in the failing rows too: the reset comes 100 ms after the data and the 226, and all
    // the bytes must still be in the file. Comparing inside EXPECT_TRUE keeps a mismatch from
    // printing 10000 random bytes.
    EXPECT_TRUE(read_file(session.local / "f.bin") == bytes);
}

INSTANTIATE_TEST_SUITE_P(
    cases, transfer_endings,
    ::testing::Values(
        ending_case{"passive_226_first", data_mode::passive, ending::reply_then_close, true, 0},
        ending_case{"passive_close_first", data_mode::passive, ending::close_then_reply, true, 0},
        ending_case{"active_226_first", data_mode::active, ending::reply_then_close, true, 0},
        ending_case{"active_close_first", data_mode::active, ending::close_then_reply, true, 0},
        ending_case{"passive_reset_after_226", data_mode::passive, ending::reply_then_reset, false,
                    10054},
        ending_case{"active_reset_after_226", data_mode::active, ending::reply_then_reset, false,
                    10054}),
    [](const auto& info) { return std::string(info.param.name); });

// A positive reply after the 150 that is not 226 or 250 answers nothing of the transfer
// (a second answer to an earlier command, say): the transfer goes on to its own final
// reply, and the next command gets its own answer, not the one before.
class stray_reply : public ::testing::TestWithParam<data_mode> {};

// Each direction gets its own script and session, so nothing the stray reply upsets in the
// download can carry over into the upload.
TEST_P(stray_reply, after_the_150_neither_ends_the_transfer_nor_shifts_later_answers) {
    const std::string bytes = as_text(random_bytes(50000, 31));
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        ftp_script s = login_script();
        data_port(s, GetParam());
        // Both replies go out in one piece, so the 200 reaches the client right behind the 150,
        // before the data has been moved.
        const char* opening = "150 Opening\r\n200 Nobody asked for this\r\n";
        if (upload)
            s.on("STOR f").raw(opening).receive_data().reply("226 Done");
        else
            s.on("RETR f").raw(opening).send_data(bytes).close_data().reply("226 Done");
        // This shows a shift by one. Had the 200 been taken as the transfer's end, the 226 would
        // be left over as the answer to PWD, and the path would not be /here.
        s.on("PWD").reply("257 \"/here\"");
        scripted_session session(std::move(s), GetParam());
        ASSERT_TRUE(session.login());
        // Written in both passes. The download goes to the other name, "down", so this file cannot
        // make its comparison succeed.
        write_file(session.local / "up", bytes);
        session.client.HostFileName = "f";
        session.client.LocalFileName((session.local / (upload ? "up" : "down")).string());
        ASSERT_TRUE(upload ? session.client.PutSync() : session.client.GetSync()) << session.why();
        EXPECT_EQ(session.client.reply_line(), "226 Done");
        // The stray reply does not end the transfer, but it must still be shown to the user, and
        // once only.
        EXPECT_EQ(session.record.shown("< 200 Nobody asked for this").size(), 1u);
        ASSERT_TRUE(session.client.CallAndWait(&ftp::TCustomFtpCli::SendPwd)) << session.why();
        EXPECT_EQ(session.client.reply_path(), "/here");
        // The server runs beside the client, so its script has to be finished before the uploads
        // it collected are read.
        ASSERT_TRUE(session.server.wait_done()) << session.server.report();
        if (upload)
            EXPECT_TRUE(session.server.uploads().at(0) == bytes);
        else
            EXPECT_TRUE(read_file(session.local / "down") == bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(modes, stray_reply,
                         ::testing::Values(data_mode::active, data_mode::passive),
                         [](const auto& info) { return mode_name(info.param); });

class empty_files : public ::testing::TestWithParam<data_mode> {};

// No data byte arrives here, so a client that opened its file on the first byte would leave the
// old contents in place. Opening and cutting the file must not depend on data coming.
TEST_P(empty_files, download_creates_an_empty_file_and_reports_zero_bytes) {
    ftp_script s = login_script();
    data_port(s, GetParam());
    s.on("RETR empty").reply("150 Opening").close_data().reply("226 Done");
    scripted_session session(std::move(s), GetParam());
    ASSERT_TRUE(session.login());
    // The twelve old bytes make the size check meaningful: 0 afterwards proves that the file was
    // emptied, not just that it exists.
    write_file(session.local / "empty", "old contents");
    session.client.HostFileName = "empty";
    session.client.LocalFileName((session.local / "empty").string());
    ASSERT_TRUE(session.client.GetSync()) << session.why();
    EXPECT_EQ(fs::file_size(session.local / "empty"), 0u);
    // The text looked for stops after "in ", so the part of the line that differs from run to run
    // is not compared.
    const auto stats = session.record.shown("! 0 bytes received/sent in ");
    ASSERT_EQ(stats.size(), 1u) << session.record.transcript();
}

// The data connection must be opened and closed even though there is nothing to send, since the
// server's step waits for the end of the data before it gives the 226.
TEST_P(empty_files, upload_of_an_empty_file_sends_nothing_and_succeeds) {
    ftp_script s = login_script();
    data_port(s, GetParam());
    s.on("STOR empty").reply("150 Ok to send data").receive_data().reply("226 Done");
    scripted_session session(std::move(s), GetParam());
    ASSERT_TRUE(session.login());
    write_file(session.local / "empty", "");
    session.client.HostFileName = "empty";
    session.client.LocalFileName((session.local / "empty").string());
    ASSERT_TRUE(session.client.PutSync()) << session.why();
    ASSERT_TRUE(session.server.wait_done()) << session.server.report();
    // One upload of no bytes, which is not the same as an empty list: that would mean no upload
    // was received at all.
    EXPECT_EQ(session.server.uploads(), std::vector<std::string>{""});
    EXPECT_EQ(session.record.shown("! 0 bytes received/sent in ").size(), 1u);
}

// The counterpart with data: 20000 bytes sent must appear as 20000 in the line, so a count stuck
// at 0 cannot pass.
TEST_P(empty_files, statistics_line_counts_the_bytes_moved) {
    const std::string bytes = as_text(random_bytes(20000, 6));
    ftp_script s = login_script();
    data_port(s, GetParam());
    s.on("RETR f").reply("150 Opening").send_data(bytes).close_data().reply("226 Done");
    scripted_session session(std::move(s), GetParam());
    ASSERT_TRUE(session.login());
    session.client.HostFileName = "f";
    session.client.LocalFileName((session.local / "f").string());
    ASSERT_TRUE(session.client.GetSync()) << session.why();
    const auto stats = session.record.shown("! 20000 bytes received/sent in ");
    ASSERT_EQ(stats.size(), 1u) << session.record.transcript();
}

INSTANTIATE_TEST_SUITE_P(modes, empty_files,
                         ::testing::Values(data_mode::active, data_mode::passive),
                         [](const auto& info) { return mode_name(info.param); });

struct refused_case {
    const char* name;
    data_mode mode;
    bool existing; // a local file of that name exists before the download
};

class refused_download : public ::testing::TestWithParam<refused_case> {};

// The 550 comes in place of the 150, so the data port is agreed but no data follows. The local
// file must not be created or cut before the server has accepted the RETR.
TEST_P(refused_download, leaves_the_local_side_as_it_was) {
    const refused_case& c = GetParam();
    ftp_script s = login_script();
    data_port(s, c.mode);
    s.on("RETR missing").reply("550 missing: No such file or directory");
    scripted_session session(std::move(s), c.mode);
    ASSERT_TRUE(session.login());
    const fs::path local = session.local / "target";
    // With a file in place, the test catches a client that empties it too early; without one, a
    // client that leaves an empty file behind.
    if (c.existing)
        write_file(local, "precious local data");
    session.client.HostFileName = "missing";
    session.client.LocalFileName(local.string());
    EXPECT_FALSE(session.client.GetSync());
    // For a refusal the result is the reply's own code, and the message is the whole reply line.
    EXPECT_EQ(session.client.command_result(), 550);
    EXPECT_EQ(session.client.ErrorMessage(), "550 missing: No such file or directory");
    if (c.existing)
        EXPECT_EQ(read_file(local), "precious local data");
    else
        EXPECT_FALSE(fs::exists(local));
}

INSTANTIATE_TEST_SUITE_P(
    cases, refused_download,
    ::testing::Values(refused_case{"passive_no_file", data_mode::passive, false},
                      refused_case{"passive_existing_file", data_mode::passive, true},
                      refused_case{"active_no_file", data_mode::active, false},
                      refused_case{"active_existing_file", data_mode::active, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The first block, "a", "b" with their line ends, gives two lines. The second starts with a line
// end and gives an empty text, then "last", which is handed over although no line end follows it.
TEST(listing_lines, on_display_file_gets_each_line_and_no_local_file_is_made) {
    ftp_script s = login_script();
    data_port(s, data_mode::passive);
    // The 150 ms between the two blocks keep them apart on the way, so the client normally
    // receives them as two reads; the expected lines depend on that.
    s.on("LIST pub")
        .reply("150 Here comes the listing")
        .send_data("a\r\nb\r\n")
        .delay(150ms)
        .send_data("\r\nlast")
        .close_data()
        .reply("226 Done");
    scripted_session session(std::move(s), data_mode::passive);
    ASSERT_TRUE(session.login());
    std::vector<std::string> lines;
    session.client.OnDisplayFile = [&](ftp::TCustomFtpCli&, std::string& line) {
        lines.push_back(line);
    };
    // With this flag the listing goes to the handler, and the local name set below must stay
    // unused.
    session.client.DisplayFileFlag = true;
    session.client.HostFileName = "pub";
    session.client.LocalFileName((session.local / "ignored").string());
    ASSERT_TRUE(session.client.ListSync()) << session.why();
    // Each block is cut by itself; one that starts with a line end gives an empty text.
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "last"}));
    EXPECT_FALSE(fs::exists(session.local / "ignored"));
}

} // namespace
} // namespace vt::test
