// Each command takes its own reply: replies that arrive unasked (a command answered twice,
// the rest of an ended transfer, a server speaking on its own) are dropped before the next
// command, a long line refused with 500 is followed by a NOOP that finds the end of its
// answers, and a command line no server takes is refused before it is sent.
#include "scripted_fixture.hpp"
#include "support/net.hpp"

#include <charconv>
#include <thread>
#include <unistd.h>

namespace vt::test {
namespace {

using vt::platform::GetLastError;

// An unasked reply that reaches the client in a read of its own, after the reply before
// it was taken: the server writes it only once the test has connected to a listener, and
// closes that connection after the write, so the test knows when it is there.
script_step& then_unasked(script_step& step, std::string_view line) {
    return step.listen_data().accept_data().reply(line).close_data();
}

// The test's half of then_unasked, where `before` is the reply written just before it:
// returns once the unasked reply has been written.
void wait_for_unasked(const scripted_server& server, const std::string& before) {
    const std::string marker = "*: data listener on ";
    std::string port_text;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (port_text.empty() && std::chrono::steady_clock::now() < deadline) {
        const std::string report = server.report();
        const std::size_t reply_at = report.find("S: " + before);
        const std::size_t at =
            reply_at == std::string::npos ? reply_at : report.find(marker, reply_at);
        if (at != std::string::npos) {
            const std::size_t colon = report.find(':', at + marker.size());
            port_text = report.substr(colon + 1, report.find('\n', colon) - colon - 1);
        } else {
            std::this_thread::yield();
        }
    }
    std::uint16_t port = 0;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    ASSERT_TRUE(ec == std::errc() && port != 0) << server.report();
    const unique_fd fd = connect_to(server.address(), port);
    ASSERT_TRUE(fd) << server.report();
    ASSERT_TRUE(wait_readable(fd.get(), 5s)) << server.report();
    char byte;
    EXPECT_EQ(::read(fd.get(), &byte, 1), 0) << server.report();
}

void expect_refused(HINTERNET conn, const char* name, const std::string& reply,
                    const std::string& what) {
    EXPECT_FALSE(wi::FtpDeleteFileA(conn, name)) << what;
    EXPECT_EQ(GetLastError(), wi::ERROR_INTERNET_EXTENDED_ERROR) << what;
    EXPECT_EQ(last_reply(), reply) << what;
}

TEST(RepliesInStep, AReplyNobodyAskedForIsNotTakenAsTheNextAnswer) {
    struct row {
        const char* what;
        std::function<void(script_step&)> answer; // to "DELE a", which succeeds
        bool unasked_later;                       // then_unasked used: wait for it
    };
    const row rows[] = {
        {"unasked reply in the same read",
         [](script_step& s) { s.raw("250 Deleted\r\n500 Command \"\" not understood.\r\n"); },
         false},
        {"unasked reply in a later read",
         [](script_step& s) { then_unasked(s.reply("250 Deleted a"), "500 Command too long."); },
         true},
        {"unasked multi-line reply split across reads",
         [](script_step& s) {
             s.split("250 Deleted\r\n500-Odd\r\n more\r\n500 end\r\n", {18, 27});
         },
         false},
        // Not unasked at all: the drop must not eat the rest of a reply still coming.
        {"own multi-line reply split across reads",
         [](script_step& s) {
             s.split("250-Deleted\r\n it is gone\r\n250 ok\r\n", {5, 16, 29});
         },
         false},
    };
    for (const row& r : rows) {
        ftp_script s = logged_in();
        r.answer(s.on("DELE a"));
        s.on("DELE missing").reply("550 missing: no such file");
        s.on("DELE b").reply("250 Deleted b");
        scripted_server server(std::move(s));
        engine_connection c(server.address(), server.port(), scripted_login());
        ASSERT_EQ(c.error, 0u) << r.what << "\n" << server.report();

        EXPECT_TRUE(wi::FtpDeleteFileA(c.conn, "a")) << r.what << "\n" << server.report();
        if (r.unasked_later) {
            wait_for_unasked(server, "250 Deleted a");
        }
        expect_refused(c.conn, "missing", "550 missing: no such file\r\n", r.what);
        EXPECT_TRUE(wi::FtpDeleteFileA(c.conn, "b")) << r.what;
        EXPECT_EQ(last_reply(), "250 Deleted b\r\n") << r.what;
        ASSERT_TRUE(server.wait_done()) << r.what << "\n" << server.report();
    }
}

TEST(RepliesInStep, AnUnasked421EndsTheConnectionBeforeTheNextCommand) {
    ftp_script s = logged_in();
    s.on("DELE a").raw("250 Deleted\r\n421 Idle too long, bye\r\n").close();
    scripted_server server(std::move(s));
    engine_connection c(server.address(), server.port(), scripted_login());
    ASSERT_EQ(c.error, 0u) << server.report();
    EXPECT_TRUE(wi::FtpDeleteFileA(c.conn, "a")) << server.report();
    EXPECT_FALSE(wi::FtpDeleteFileA(c.conn, "b"));
    EXPECT_EQ(GetLastError(), wi::ERROR_INTERNET_CONNECTION_ABORTED);
    EXPECT_EQ(last_reply(), "421 Idle too long, bye\r\n");
    EXPECT_EQ(server.commands().back(), "DELE a") << server.report();
}

TEST(RepliesInStep, ASecondReplyToADownloadClosedEarlyIsDropped) {
    const std::string big(1 << 20, 'b');
    for (const bool later : {false, true}) {
        const std::string what = later ? "226 in a later read" : "226 in the same read";
        ftp_script s = logged_in();
        s.on("TYPE I").reply("200 Binary");
        s.on("PASV").pasv();
        script_step& retr = s.on("RETR big").reply("150 Here").offer_data(big);
        if (later) {
            then_unasked(retr.reply("426 Transfer aborted"), "226 Abort done");
        } else {
            retr.raw("426 Transfer aborted\r\n226 Abort done\r\n");
        }
        s.on("DELE missing").reply("550 missing: no such file");
        scripted_server server(std::move(s));
        engine_connection c(server.address(), server.port(), scripted_login());
        ASSERT_EQ(c.error, 0u) << what << "\n" << server.report();

        const HINTERNET file =
            wi::FtpOpenFileA(c.conn, "big", wi::GENERIC_READ, wi::FTP_TRANSFER_TYPE_BINARY, 0);
        ASSERT_NE(file, 0u) << what << "\n" << server.report();
        char block[512];
        DWORD got = 0;
        EXPECT_TRUE(wi::InternetReadFile(file, block, sizeof block, &got)) << what;
        EXPECT_EQ(got, sizeof block) << what;
        EXPECT_TRUE(wi::InternetCloseHandle(file)) << what << "\n" << server.report();
        if (later) {
            wait_for_unasked(server, "426 Transfer aborted");
        }
        expect_refused(c.conn, "missing", "550 missing: no such file\r\n", what);
        ASSERT_TRUE(server.wait_done()) << what << "\n" << server.report();
    }
}

TEST(RepliesInStep, LongLinesAreRefusedUnsentOrFollowedByANoop) {
    ftp_script s = logged_in();
    s.on("MKD " + std::string(4092, 'n')).reply("257 Made");
    // Over 512 bytes: the NOOP after a 500 finds nothing more to drop here.
    s.on("MKD " + std::string(600, 'm')).reply("500 Line too long");
    s.on("NOOP").reply("200 Fine");
    s.on("DELE missing").reply("550 missing: no such file");
    scripted_server server(std::move(s));
    engine_connection c(server.address(), server.port(), scripted_login());
    ASSERT_EQ(c.error, 0u) << server.report();

    // 4096 bytes with the verb is the longest line sent; one more is refused here.
    EXPECT_TRUE(wi::FtpCreateDirectoryA(c.conn, std::string(4092, 'n').c_str())) << server.report();
    EXPECT_FALSE(wi::FtpCreateDirectoryA(c.conn, std::string(4093, 'n').c_str()));
    EXPECT_EQ(GetLastError(), vt::platform::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(wi::FtpCreateDirectoryA(c.conn, std::string(600, 'm').c_str()));
    EXPECT_EQ(GetLastError(), wi::ERROR_INTERNET_EXTENDED_ERROR);
    EXPECT_EQ(last_reply(), "500 Line too long\r\n");
    expect_refused(c.conn, "missing", "550 missing: no such file\r\n", "after the long line");
    ASSERT_TRUE(server.wait_done()) << server.report();
    EXPECT_EQ(server.commands().size(), 7u) << server.report();
}

// pyftpdlib answers an over-long command twice, in separate writes: the second may come
// only after the first was read.
TEST(RepliesInStep, PyftpdlibsTwoAnswersToALongNameLeaveLaterOnesInStep) {
    pyftpd_server server;
    engine_connection c(server.address(), server.port(), {});
    ASSERT_EQ(c.error, 0u);

    EXPECT_FALSE(wi::FtpCreateDirectoryA(c.conn, std::string(3000, 'a').c_str()));
    EXPECT_EQ(GetLastError(), wi::ERROR_INTERNET_EXTENDED_ERROR);
    EXPECT_EQ(last_reply().substr(0, 4), "500 ") << last_reply();
    EXPECT_FALSE(wi::FtpDeleteFileA(c.conn, "missing"));
    EXPECT_EQ(GetLastError(), wi::ERROR_INTERNET_EXTENDED_ERROR);
    EXPECT_EQ(last_reply().substr(0, 4), "550 ") << last_reply();
    EXPECT_FALSE(wi::FtpCreateDirectoryA(c.conn, std::string(5000, 'a').c_str()));
    EXPECT_EQ(GetLastError(), vt::platform::ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(wi::FtpCreateDirectoryA(c.conn, "made")) << last_reply();
    EXPECT_TRUE(std::filesystem::is_directory(server.root() / "made"));
}

} // namespace
} // namespace vt::test
