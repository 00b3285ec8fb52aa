// What no real server does on demand: refusals at each login step, silence, closes and
// resets, multi-line replies, transfers refused at their end, a foreign 227 address and
// a stranger on the active data port.
#include "scripted_fixture.hpp"

namespace vt::test {
namespace {

using vt::platform::GetLastError;

// Each row scripts its own login from the greeting on and stops at the step that fails. The error
// code tells which step that was, and the last response must hold the server's text unchanged.
TEST(ScriptedLogin, EachRefusalHasItsCodeAndTheReplyText) {
    // A null reply means the row expects no particular last response, and that check is skipped.
    struct row {
        const char* what;
        std::function<void(ftp_script&)> script;
        DWORD expected;
        const char* reply;
    };
    const row rows[] = {
        {"greeting refused", [](ftp_script& s) { s.greet("421 Too busy"); },
         wi::ERROR_INTERNET_EXTENDED_ERROR, "421 Too busy\r\n"},
        {"user refused",
         [](ftp_script& s) {
             s.greet("220 Hi");
             s.on("USER u").reply("530 Not you");
         },
         wi::ERROR_INTERNET_INCORRECT_USER_NAME, "530 Not you\r\n"},
        {"password refused",
         [](ftp_script& s) {
             s.greet("220 Hi");
             s.on("USER u").reply("331 Password");
             s.on("PASS p").reply("530 Wrong");
         },
         wi::ERROR_INTERNET_INCORRECT_PASSWORD, "530 Wrong\r\n"},
        {"account wanted",
         [](ftp_script& s) {
             s.greet("220 Hi");
             s.on("USER u").reply("331 Password");
             // 332 is neither a success nor a wrong password: the server wants an account as well.
             // It ends the login with the general extended error, and the text tells the caller
             // why.
             s.on("PASS p").reply("332 Need account");
         },
         wi::ERROR_INTERNET_EXTENDED_ERROR, "332 Need account\r\n"},
        {"multi-line greeting then refusal",
         [](ftp_script& s) {
             // The greeting runs from "220-" to the line that has the same code and a space.
             // Taking "220 there" as a reply of its own would make it the answer to USER.
             s.greet("220-Hello").lines({"220 there"});
             // The middle line has no code and still belongs to the reply. All three lines, each
             // with its CR LF, make up the last response.
             s.on("USER u").lines({"530-No", " really", "530 not"});
         },
         wi::ERROR_INTERNET_INCORRECT_USER_NAME, "530-No\r\n really\r\n530 not\r\n"},
        // A code is three digits followed by a space, a hyphen or the line end: a line led
        // by four is no reply, least of all a 230.
        {"password answered with four digits",
         [](ftp_script& s) {
             s.greet("220 Hi");
             s.on("USER u").reply("331 Password");
             s.on("PASS p").reply("2300 hmm");
         },
         wi::ERROR_FTP_DROPPED, nullptr},
        {"greeting with a code run into its text", [](ftp_script& s) { s.greet("220Hi"); },
         wi::ERROR_FTP_DROPPED, nullptr},
        {"never greets", [](ftp_script&) {}, wi::ERROR_INTERNET_TIMEOUT, nullptr},
        {"closes instead of greeting", [](ftp_script& s) { s.greet("").close(); },
         wi::ERROR_INTERNET_CONNECTION_ABORTED, nullptr},
    };
    // A fresh server and connection for each row, as a failed login leaves nothing to go on with.
    for (const row& r : rows) {
        ftp_script s;
        r.script(s);
        scripted_server server(std::move(s));
        engine_connection c(server.address(), server.port(), scripted_login());
        // A failed login gives no connection handle; the fixture keeps the error for the check
        // that follows.
        EXPECT_EQ(c.conn, 0u) << r.what;
        EXPECT_EQ(c.error, r.expected) << r.what << "\n" << server.report();
        if (r.reply != nullptr) {
            EXPECT_EQ(last_reply(), r.reply) << r.what;
        }
    }
}

// The first command reports how the connection broke, the second only that it is gone. A late
// answer to "DELE x" could otherwise be taken for the answer to "DELE y".
TEST(ScriptedCommands, SilenceTimesOutAndABrokenConnectionStaysBroken) {
    struct row {
        const char* what;
        std::function<void(script_step&)> answer;
        DWORD expected;
    };
    // The 421 row is a well-formed reply, so it gives the extended error like any refusal, but the
    // code also announces the end of the connection and the next command must fail like after a
    // close. The huge line has a valid code and is still refused, at 5006 bytes, for its length.
    const row rows[] = {
        {"silence", [](script_step& s) { s.hang(); }, wi::ERROR_INTERNET_TIMEOUT},
        {"close", [](script_step& s) { s.close(); }, wi::ERROR_INTERNET_CONNECTION_ABORTED},
        {"reset", [](script_step& s) { s.reset(); }, wi::ERROR_INTERNET_CONNECTION_RESET},
        {"421", [](script_step& s) { s.reply("421 Shutting down"); },
         wi::ERROR_INTERNET_EXTENDED_ERROR},
        // Not FTP any more: a line longer than any reply, or one without a code.
        {"huge line", [](script_step& s) { s.raw("550 " + std::string(5000, 'x') + "\r\n"); },
         wi::ERROR_FTP_DROPPED},
        {"no code", [](script_step& s) { s.raw("HTTP/1.1 400 Bad Request\r\n"); },
         wi::ERROR_FTP_DROPPED},
    };
    for (const row& r : rows) {
        ftp_script s = logged_in();
        r.answer(s.on("DELE x"));
        scripted_server server(std::move(s));
        engine_connection c(server.address(), server.port(), scripted_login());
        ASSERT_EQ(c.error, 0u) << r.what << "\n" << server.report();
        EXPECT_FALSE(wi::FtpDeleteFileA(c.conn, "x")) << r.what;
        EXPECT_EQ(GetLastError(), r.expected) << r.what;
        // Nothing more is sent on a connection that lost step with its server.
        EXPECT_FALSE(wi::FtpDeleteFileA(c.conn, "y")) << r.what;
        EXPECT_EQ(GetLastError(), wi::ERROR_INTERNET_CONNECTION_ABORTED) << r.what;
        // The server's own record shows that "DELE y" was refused on the client's side and never
        // sent.
        EXPECT_EQ(server.commands().back(), "DELE x") << r.what;
    }
}

// Cuts after every byte, so a text reaches the client one byte at a time.
std::vector<std::size_t> every_byte(std::string_view text) {
    std::vector<std::size_t> cuts;
    // Starts at 1, since a cut at 0 would give an empty first piece. "abc" gives the cuts 1 and 2,
    // and an empty or one-byte text gives none.
    for (std::size_t i = 1; i < text.size(); ++i) {
        cuts.push_back(i);
    }
    return cuts;
}

TEST(ScriptedCommands, AWholeReplyMustArriveWithinTheReceiveTimeout) {
    // Each piece comes well within the 1 s timeout, the whole reply only after seconds:
    // a reply that trickles in must not restart the clock with every byte.
    const std::string greeting = "220 A greeting that takes its time\r\n";
    std::string banner;
    std::vector<std::size_t> banner_cuts;
    // Each line has 19 bytes, so the cuts fall at 19, 38 and so on up to 152, each just after a
    // line end. With 500 ms between the nine pieces the banner takes about 4 s, though complete
    // lines keep arriving.
    for (int i = 0; i < 8; ++i) {
        banner += "220-Banner line " + std::to_string(i) + "\r\n";
        banner_cuts.push_back(banner.size());
    }
    // The space after the code ends the reply; until this line arrives the client has no complete
    // greeting.
    banner += "220 Welcome\r\n";
    // 35 bytes with 150 ms between them take about 5 s, several times the timeout, while no single
    // gap comes near it.
    const std::string refusal = "550 A refusal that takes its time\r\n";
    struct row {
        const char* what;
        std::function<void(ftp_script&)> script;
        // True where the slow text is the greeting: the login itself must then time out.
        bool login_fails;
    };
    const row rows[] = {
        {"greeting a byte at a time",
         [&](ftp_script& s) { s.greet("").split(greeting, every_byte(greeting), 150ms); }, true},
        {"banner a line at a time",
         [&](ftp_script& s) { s.greet("").split(banner, banner_cuts, 500ms); }, true},
        {"command reply a byte at a time",
         [&](ftp_script& s) {
             // Replaces the empty script, because this row needs a quick login before the slow
             // reply.
             s = logged_in();
             s.on("DELE x").split(refusal, every_byte(refusal), 150ms);
         },
         false},
    };
    for (const row& r : rows) {
        ftp_script s;
        r.script(s);
        scripted_server server(std::move(s));
        engine_connection c(server.address(), server.port(), scripted_login());
        // There is no connection to send a command on in these rows, so the loop moves on after
        // checking the login error.
        if (r.login_fails) {
            EXPECT_EQ(c.conn, 0u) << r.what;
            EXPECT_EQ(c.error, wi::ERROR_INTERNET_TIMEOUT) << r.what << "\n" << server.report();
            continue;
        }
        ASSERT_EQ(c.error, 0u) << r.what << "\n" << server.report();
        EXPECT_FALSE(wi::FtpDeleteFileA(c.conn, "x")) << r.what;
        EXPECT_EQ(GetLastError(), wi::ERROR_INTERNET_TIMEOUT) << r.what << "\n" << server.report();
    }
}

TEST(ScriptedCommands, TimeoutsComeFromHandleZeroTheRootOrTheConnection) {
    // Handle 0 sets the defaults of later root handles.
    DWORD t = short_timeout_ms;
    // The default is changed before the connection below is made, and the options there name no
    // receive timeout, so the short wait can come only from handle 0.
    ASSERT_TRUE(wi::InternetSetOptionA(0, wi::INTERNET_OPTION_RECEIVE_TIMEOUT, &t, sizeof t));
    {
        // An empty script sends no greeting, so the login waits until the receive timeout.
        scripted_server silent{ftp_script{}};
        engine_connection c(silent.address(), silent.port(), {.user = "u", .password = "p"});
        EXPECT_EQ(c.error, wi::ERROR_INTERNET_TIMEOUT);
    }
    // The default outlives this block, so it is put back before the next connection and for later
    // tests. The check just before is an EXPECT, so its failure does not skip this.
    t = wi::default_receive_timeout_ms;
    ASSERT_TRUE(wi::InternetSetOptionA(0, wi::INTERNET_OPTION_RECEIVE_TIMEOUT, &t, sizeof t));

    // Set on a connection, a timeout applies to its next command.
    ftp_script s = logged_in();
    s.on("DELE x").hang();
    scripted_server server(std::move(s));
    // Logs in under the restored default. The short timeout is set only afterwards, on the
    // connection handle.
    engine_connection c(server.address(), server.port(), {.user = "u", .password = "p"});
    ASSERT_EQ(c.error, 0u) << server.report();
    t = short_timeout_ms;
    ASSERT_TRUE(wi::InternetSetOptionA(c.conn, wi::INTERNET_OPTION_RECEIVE_TIMEOUT, &t, sizeof t));
    // Without the option on the connection this would wait for the much later default, as the
    // server stays silent.
    EXPECT_FALSE(wi::FtpDeleteFileA(c.conn, "x"));
    EXPECT_EQ(GetLastError(), wi::ERROR_INTERNET_TIMEOUT);
}

TEST(ScriptedCommands, MultiLineRefusalIsTheLastResponse) {
    ftp_script s = logged_in();
    s.on("RMD d").lines({"550-Cannot remove d:", " it is not empty", "550 Giving up"});
    // Inside the quotes of a 257 reply a doubled quote stands for one, so the path is read up to
    // the first single quote and its pairs are halved.
    s.on("PWD").reply("257 \"/with \"\"quote\"\"\" is here");
    scripted_server server(std::move(s));
    engine_connection c(server.address(), server.port(), scripted_login());
    ASSERT_EQ(c.error, 0u) << server.report();

    EXPECT_FALSE(wi::FtpRemoveDirectoryA(c.conn, "d"));
    EXPECT_EQ(GetLastError(), wi::ERROR_INTERNET_EXTENDED_ERROR);
    // The lines come to 22, 18 and 15 bytes with their CR LF, 55 in all.
    const std::string expected = "550-Cannot remove d:\r\n it is not empty\r\n550 Giving up\r\n";
    DWORD code = 0;
    char text[256];
    // The length goes in as the size of the buffer and comes back as the size needed with the
    // terminating zero, here 56.
    DWORD length = 10; // too small: nothing written, the size needed comes back
    // A marker: if it is still there after the failed call, no part of the text was copied.
    text[0] = 'x';
    EXPECT_FALSE(wi::InternetGetLastResponseInfoA(&code, text, &length));
    EXPECT_EQ(GetLastError(), wi::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, expected.size() + 1);
    EXPECT_EQ(text[0], 'x');
    // Must be set again, since the failed call put 56 in it. On success it comes back as 55,
    // without the terminating zero, which is why the string below is built from text and length.
    length = sizeof text;
    ASSERT_TRUE(wi::InternetGetLastResponseInfoA(&code, text, &length));
    EXPECT_EQ(code, 550u);
    EXPECT_EQ(std::string(text, length), expected);

    char path[64];
    // The refusal did not harm the connection: the next command gets its own answer.
    length = sizeof path;
    ASSERT_TRUE(wi::FtpGetCurrentDirectoryA(c.conn, path, &length));
    EXPECT_STREQ(path, "/with \"quote\"");
}

// A transfer counts as done only when its final reply says so, even if all its bytes went through.
// Both directions are refused after the data, and a third transfer shows that each final reply was
// read.
TEST(ScriptedTransfers, RefusedAtTheEndIsAFailure) {
    const std::string data(1000, 'd');
    ftp_script s = logged_in();
    s.on("TYPE I").reply("200 Binary");
    s.on("PASV").pasv();
    // The server takes the whole upload before it refuses, so the error can come only from the
    // final reply, not from a failed write.
    s.on("STOR up").reply("150 Go").receive_data().reply("552 Quota exceeded");
    s.on("PASV").pasv();
    s.on("RETR down").reply("150 Here").send_data(data).close_data().reply("451 Disk error");
    s.on("PASV").pasv();
    s.on("RETR fine").reply("150 Here").send_data("abc").close_data().reply("226 Done");
    scripted_server server(std::move(s));
    engine_connection c(server.address(), server.port(), scripted_login());
    ASSERT_EQ(c.error, 0u) << server.report();

    EXPECT_EQ(upload(c.conn, "up", data), wi::ERROR_INTERNET_EXTENDED_ERROR);
    EXPECT_EQ(last_reply(), "552 Quota exceeded\r\n");
    const download_result refused = download(c.conn, "down");
    EXPECT_EQ(refused.error, wi::ERROR_INTERNET_EXTENDED_ERROR);
    EXPECT_EQ(refused.bytes, data); // what arrived is still handed out
    EXPECT_EQ(last_reply(), "451 Disk error\r\n");
    // And the connection is still in step.
    const download_result fine = download(c.conn, "fine");
    EXPECT_EQ(fine.error, 0u) << server.report();
    EXPECT_EQ(fine.bytes, "abc");
    // Waits for the server to finish its script before looking at what it received.
    ASSERT_TRUE(server.wait_done()) << server.report();
    ASSERT_EQ(server.uploads().size(), 1u);
    // The bytes did reach the server; the 552 alone makes the upload a failure.
    EXPECT_EQ(server.uploads()[0], data);
}

// In binary mode the count in the preliminary reply is held against the bytes received. A
// difference fails the download even though the server ends with 226, which is how a cut data
// connection can be told from a finished one.
TEST(ScriptedTransfers, ABinaryDownloadMustBeAsLongAsAnnounced) {
    struct row {
        const char* what;
        const char* preliminary;
        std::size_t sent;
        DWORD expected;
        // For a mismatch the last response is a 426 text made on the client's side, as the server
        // itself reported success.
        const char* last_response; // nullptr: the server's 226
    };
    // The count is found in either case of "bytes" and after another pair of parentheses, as in
    // "(for f) (70000 bytes)". "(some bytes)" holds no number, so any length is accepted.
    const row rows[] = {
        {"cut short", "150 Opening BINARY mode data connection for f (1000000 bytes).", 300'000,
         wi::ERROR_INTERNET_EXTENDED_ERROR,
         "426 Transfer size mismatch: expected 1000000 bytes, received 300000\r\n"},
        {"longer", "125 Transfer starting (10 Bytes)", 12, wi::ERROR_INTERNET_EXTENDED_ERROR,
         "426 Transfer size mismatch: expected 10 bytes, received 12\r\n"},
        {"as announced", "150 Here (for f) (70000 bytes)", 70'000, 0, nullptr},
        {"nothing announced", "150 Here (some bytes)", 5000, 0, nullptr},
    };
    for (const row& r : rows) {
        const std::string data(r.sent, 'd');
        ftp_script s = logged_in();
        s.on("TYPE I").reply("200 Binary");
        s.on("PASV").pasv();
        s.on("RETR f").reply(r.preliminary).send_data(data).close_data().reply("226 Done");
        s.on("PWD").reply("257 \"/\"");
        scripted_server server(std::move(s));
        engine_connection c(server.address(), server.port(), scripted_login());
        ASSERT_EQ(c.error, 0u) << server.report();
        const download_result d = download(c.conn, "f");
        EXPECT_EQ(d.error, r.expected) << r.what << "\n" << server.report();
        // The bytes that arrived are handed out in each row, also when the download is reported as
        // failed.
        EXPECT_EQ(d.bytes.size(), r.sent) << r.what;
        EXPECT_EQ(last_reply(), r.last_response ? r.last_response : "226 Done\r\n") << r.what;
        // The final reply was read: the connection is in step.
        char path[16];
        DWORD length = sizeof path;
        // An unread 226 would be taken as the answer to PWD here, and the call would fail.
        EXPECT_TRUE(wi::FtpGetCurrentDirectoryA(c.conn, path, &length)) << r.what;
    }
}

TEST(ScriptedTransfers, AnAsciiDownloadIsNotHeldToTheAnnouncedCount) {
    // Line ends change the count in ASCII mode, so the announced size says nothing.
    ftp_script s = logged_in();
    s.on("TYPE A").reply("200 ASCII");
    s.on("PASV").pasv();
    // Six bytes are sent against three announced; in binary mode such a surplus is an error, as in
    // the test above.
    s.on("RETR t").reply("150 Here (3 bytes)").send_data("a\r\nb\r\n").close_data().reply("226 Ok");
    scripted_server server(std::move(s));
    engine_connection c(server.address(), server.port(), scripted_login());
    ASSERT_EQ(c.error, 0u) << server.report();
    const HINTERNET file =
        wi::FtpOpenFileA(c.conn, "t", wi::GENERIC_READ, wi::FTP_TRANSFER_TYPE_ASCII, 0);
    ASSERT_NE(file, 0u) << server.report();
    char block[64];
    DWORD got = 0;
    EXPECT_TRUE(wi::InternetReadFile(file, block, sizeof block, &got)) << GetLastError();
    // The text arrives with its CR LF pairs as sent.
    EXPECT_EQ(std::string(block, got), "a\r\nb\r\n");
    // The close must succeed too: a length mismatch may not turn up at the end instead.
    EXPECT_TRUE(wi::InternetCloseHandle(file));
}

// 1000 bytes arrive and then nothing, with the data connection left open. A stall must be told
// from the end of the file, which would be a successful read.
TEST(ScriptedTransfers, AStalledDownloadTimesOut) {
    ftp_script s = logged_in();
    s.on("TYPE I").reply("200 Binary");
    s.on("PASV").pasv();
    s.on("RETR slow").reply("150 Here").send_data(std::string(1000, 's')).hang();
    scripted_server server(std::move(s));
    engine_connection c(server.address(), server.port(), scripted_login());
    ASSERT_EQ(c.error, 0u) << server.report();

    const HINTERNET file =
        wi::FtpOpenFileA(c.conn, "slow", wi::GENERIC_READ, wi::FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(file, 0u) << server.report();
    char block[512];
    DWORD got = 0;
    // The first block is filled from the data at hand, so it succeeds without waiting for more.
    EXPECT_TRUE(wi::InternetReadFile(file, block, sizeof block, &got));
    EXPECT_EQ(got, 512u);
    EXPECT_FALSE(wi::InternetReadFile(file, block, sizeof block, &got));
    EXPECT_EQ(GetLastError(), wi::ERROR_INTERNET_TIMEOUT);
    // The failed read still reports the 1000 - 512 = 488 bytes it had received before the wait ran
    // out, so a caller must look at the count on failure as well.
    EXPECT_EQ(got, 488u);
    // The close waits for a final reply that never comes: the connection is lost.
    EXPECT_FALSE(wi::InternetCloseHandle(file));
    EXPECT_EQ(GetLastError(), wi::ERROR_INTERNET_TIMEOUT);
    // After the timeout a late reply could belong to the transfer, so the connection takes no
    // further command.
    EXPECT_FALSE(wi::FtpDeleteFileA(c.conn, "slow"));
    EXPECT_EQ(GetLastError(), wi::ERROR_INTERNET_CONNECTION_ABORTED);
}

TEST(ScriptedTransfers, AListingWithoutEndIsCutOffAndTheConnectionStaysInStep) {
    // Past the 256 MiB cap, in lines too long to be entries, so the parser has no work.
    std::string line(100 * 1024, 'n');
    line += "\r\n";
    std::string huge;
    // The loop stops with the first line that passes 257 MiB, so the text exceeds that by at most
    // one line. Reserving for it avoids copying hundreds of megabytes as the string grows.
    huge.reserve(257 * 1024 * 1024 + line.size());
    // One MiB more than the cap, so the limit is passed before the listing could end by itself.
    while (huge.size() <= 257 * 1024 * 1024) {
        huge += line;
    }
    ftp_script s = logged_in();
    s.on("TYPE A").reply("200 ASCII");
    s.on("PASV").pasv();
    // The client stops reading partway, so the data is offered rather than expected to be taken
    // whole. The 426 is the reply to the listing that was cut off.
    s.on("LIST").reply("150 Listing").offer_data(huge).reply("426 Connection closed");
    s.on("PWD").reply("257 \"/\"");
    scripted_server server(std::move(s));
    engine_connection c(server.address(), server.port(), scripted_login());
    ASSERT_EQ(c.error, 0u) << server.report();
    wi::WIN32_FIND_DATAA data;
    EXPECT_EQ(wi::FtpFindFirstFileA(c.conn, nullptr, &data, 0, 0), 0u);
    // The cap is reported as lack of memory, and no part of the listing is handed out.
    EXPECT_EQ(GetLastError(), vt::platform::ERROR_NOT_ENOUGH_MEMORY);
    char path[16];
    DWORD length = sizeof path;
    // Succeeds only if the 426 was read as the end of LIST; otherwise PWD would get it as its
    // answer.
    EXPECT_TRUE(wi::FtpGetCurrentDirectoryA(c.conn, path, &length)) << server.report();
    EXPECT_STREQ(path, "/");
}

TEST(ScriptedTransfers, ListingLinesAcrossReadsOverlongLinesAndALastLineWithoutEnd) {
    // The engine reads a listing 64 KiB at a time: "second" straddles the first boundary,
    // the junk line spans several reads and is no entry.
    std::string listing = "-rw-r--r--   1 u g  5 Jan 02  2024 first\r\n";
    // Pads the listing to 65,518 bytes with the CR LF, whatever the first line's length. The line
    // for "second" then starts 18 bytes before the 65,536 boundary and is cut just after its group
    // column.
    listing += std::string(65536 - 20 - listing.size(), 'p') + "\r\n";
    listing += "-rw-r--r--   1 u g  7 Jan 02  2024 second\r\n";
    // At 200 KiB this line is longer than three reads, so it has to be skipped across them without
    // losing the line that follows.
    listing += std::string(200 * 1024, 'x') + "\r\n";
    // Ends in LF alone, and the next line in nothing at all: both must still count as lines.
    listing += "-rw-r--r--   1 u g  9 Jan 02  2024 third\n";
    listing += "drwxr-xr-x   2 u g  0 Jan 02  2024 last-without-line-end";
    ftp_script s = logged_in();
    s.on("TYPE A").reply("200 ASCII");
    s.on("PASV").pasv();
    s.on("LIST").reply("150 Listing").send_data(listing).close_data().reply("226 Done");
    scripted_server server(std::move(s));
    engine_connection c(server.address(), server.port(), scripted_login());
    ASSERT_EQ(c.error, 0u) << server.report();
    // A vector and not a set, so the order of the entries and any repeated one are checked as
    // well.
    std::vector<std::string> names;
    wi::WIN32_FIND_DATAA data;
    const HINTERNET h = wi::FtpFindFirstFileA(c.conn, nullptr, &data, 0, 0);
    ASSERT_NE(h, 0u) << GetLastError() << "\n" << server.report();
    do {
        names.push_back(data.cFileName);
    } while (wi::InternetFindNextFileA(h, &data));
    EXPECT_TRUE(wi::InternetCloseHandle(h));
    EXPECT_EQ(names,
              (std::vector<std::string>{"first", "second", "third", "last-without-line-end"}));
}

// The final reply travels on the control connection and the end of the data on another, so either
// may be seen first. The engine has to wait for both, in each direction.
TEST(ScriptedTransfers, TheFinalReplyMayComeBeforeOrAfterTheDataClose) {
    ftp_script s = logged_in();
    s.on("TYPE I").reply("200 Binary");
    s.on("PASV").pasv();
    // The 226 is sent while the data connection is still open; the bytes must be read to their end
    // all the same.
    s.on("RETR early").reply("125 Already open").send_data("early").reply("226 Done").close_data();
    s.on("PASV").pasv();
    s.on("RETR late")
        .reply("150 Here")
        .send_data("late")
        .close_data()
        .delay(50ms)
        .reply("226 Done");
    s.on("PASV").pasv();
    // The server reports success before it has read the upload. The client must still send
    // everything, which the recorded payload shows at the end.
    s.on("STOR up").reply("150 Go").reply("226 Stored before you finished").receive_data();
    s.on("PWD").reply("257 \"/\"");
    scripted_server server(std::move(s));
    engine_connection c(server.address(), server.port(), scripted_login());
    ASSERT_EQ(c.error, 0u) << server.report();
    EXPECT_EQ(download(c.conn, "early").bytes, "early") << server.report();
    EXPECT_EQ(download(c.conn, "late").bytes, "late") << server.report();
    EXPECT_EQ(upload(c.conn, "up", "payload"), 0u) << server.report();
    char path[16];
    DWORD length = sizeof path;
    // Checks that none of the three early or late replies was left over for the next command.
    EXPECT_TRUE(wi::FtpGetCurrentDirectoryA(c.conn, path, &length)) << server.report();
    ASSERT_TRUE(server.wait_done()) << server.report();
    EXPECT_EQ(server.uploads(), std::vector<std::string>{"payload"});
}

TEST(ScriptedTransfers, PassiveGoesToTheControlPeerWhatever227Says) {
    ftp_script s = logged_in();
    s.on("TYPE I").reply("200 Binary");
    // The reply names another host; the data connection must still come to us.
    s.on("PASV").pasv("10,9,8,7");
    // The data is served from the listener the script opened on its own address, so it can arrive
    // only if the client ignores the host in the reply and uses just the port.
    s.on("RETR f").reply("150 Here").send_data("abc").close_data().reply("226 Done");
    scripted_server server(std::move(s));
    engine_connection c(server.address(), server.port(), scripted_login());
    ASSERT_EQ(c.error, 0u) << server.report();
    const download_result d = download(c.conn, "f");
    EXPECT_EQ(d.error, 0u) << server.report();
    EXPECT_EQ(d.bytes, "abc");
}

// In active mode the client listens and anyone may connect to its port. A connection that is not
// from the server must be closed without ending the wait for the right one.
TEST(ScriptedTransfers, ActiveModeClosesAStrangerAndTakesTheServer) {
    ftp_script s = logged_in();
    s.on("TYPE I").reply("200 Binary");
    // Matched by prefix because the last two numbers of a PORT command encode the port, which
    // differs from run to run.
    s.on_prefix("PORT 127,0,0,1,").reply("200 PORT ok");
    // The stranger connects first on purpose: a client that took the first connection it got would
    // read no "xyz".
    s.on("RETR f")
        .reply("150 Here")
        .stranger_connect()
        .connect_port()
        .send_data("xyz")
        .close_data()
        .reply("226 Done");
    scripted_server server(std::move(s));
    // False selects active mode, so the client sends PORT and waits to be connected to.
    engine_connection c(server.address(), server.port(), scripted_login(false));
    ASSERT_EQ(c.error, 0u) << server.report();
    const download_result d = download(c.conn, "f");
    EXPECT_EQ(d.error, 0u) << server.report();
    EXPECT_EQ(d.bytes, "xyz");
    ASSERT_TRUE(server.wait_done()) << server.report();
    // Compared with an optional that holds true, so the check also fails when the script recorded
    // no outcome for the stranger.
    EXPECT_EQ(server.stranger_closed(), std::optional<bool>(true)) << server.report();
}

TEST(ScriptedTransfers, AFinalReplyInsteadOfTheActiveDataConnectionEndsTheWait) {
    // The server accepts the command and then gives up without connecting: its reply
    // must end the wait at once and leave the connection in step, not hold the call
    // until the connect timeout and lose the connection.
    struct row {
        const char* what;
        // Answers "RETR f" without ever connecting to the port; the second transfer in the same
        // script does connect.
        std::function<void(script_step&)> answer;
        const char* reply;
    };
    // The second row puts both replies in one write. The 451 may then have been read together with
    // the 150, so waiting for new bytes on the control connection is not enough: what is already
    // buffered counts too. In the third row closing the stranger must not stop the watch for the
    // reply.
    const row rows[] = {
        {"a refusal after 150",
         [](script_step& s) { s.reply("150 Here").delay(50ms).reply("425 Cannot connect"); },
         "425 Cannot connect\r\n"},
        {"both replies in one piece",
         [](script_step& s) { s.raw("150 Here\r\n451 Nothing to send\r\n"); },
         "451 Nothing to send\r\n"},
        {"a stranger first",
         [](script_step& s) {
             s.reply("125 Here").stranger_connect().reply("425 No data connection");
         },
         "425 No data connection\r\n"},
    };
    for (const row& r : rows) {
        ftp_script s = logged_in();
        s.on("TYPE I").reply("200 Binary");
        s.on_prefix("PORT 127,0,0,1,").reply("200 PORT ok");
        r.answer(s.on("RETR f"));
        // A second PORT for the second transfer: the port of the failed one is not used again.
        s.on_prefix("PORT 127,0,0,1,").reply("200 PORT ok");
        s.on("RETR g")
            .reply("150 Here")
            .connect_port()
            .send_data("ok")
            .close_data()
            .reply("226 Ok");
        scripted_server server(std::move(s));
        engine_connection c(server.address(), server.port(), scripted_login(false));
        ASSERT_EQ(c.error, 0u) << server.report();
        // 20 s is far more than the 50 ms delay in the script, so the connect timeout cannot be
        // what ends the wait when the reply is handled.
        DWORD t = 20'000;
        ASSERT_TRUE(
            wi::InternetSetOptionA(c.conn, wi::INTERNET_OPTION_CONNECT_TIMEOUT, &t, sizeof t));
        const download_result refused = download(c.conn, "f");
        EXPECT_EQ(refused.error, wi::ERROR_INTERNET_EXTENDED_ERROR) << r.what << "\n"
                                                                    << server.report();
        EXPECT_EQ(last_reply(), r.reply) << r.what;
        // Works only if the refusal was taken as the final reply to "RETR f"; left unread, it
        // would answer the next PORT.
        const download_result next = download(c.conn, "g");
        EXPECT_EQ(next.error, 0u) << r.what << "\n" << server.report();
        EXPECT_EQ(next.bytes, "ok") << r.what;
    }
}

} // namespace
} // namespace vt::test
