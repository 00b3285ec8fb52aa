// Transfers that do not run to their end are failures even when the server says 226:
// an abort through OnProgress in either direction, a cancel in OnReadyToTransmit, a
// local stream that cannot be written or read, a download that brings another count
// than the server named. A resume offset never outlives its request.
#include "ftp_client/ftp_client.hpp"
#include "scripted/ftp_client_data/scripted_session.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

using ftp::TCustomFtpCli;

// A caller's stream whose reads or writes fail after a number of bytes.
class failing_stream final : public platform::stream {
public:
    // good_bytes is the total the stream lets through before it fails. contents is what read hands
    // out, and a stream that is only written to leaves it empty.
    explicit failing_stream(std::size_t good_bytes, std::string contents = {})
        : good_(good_bytes), contents_(std::move(contents)) {}
    std::size_t read(void* data, std::size_t size) override {
        // The check comes before the copy, so the bytes up to the limit are delivered first and
        // only the read after them throws. It also keeps good_ - position_ below from wrapping
        // around.
        if (position_ >= good_)
            throw platform::stream_error(platform::stream_failure::io, "read failed");
        // The smallest of three bounds: the caller's buffer, the bytes left before the failure and
        // the bytes left in contents_. With good_ 3000 and 100000 bytes of contents, reads deliver
        // 3000 bytes in all and the next one throws. Contents shorter than good_ would end in a
        // read of 0 bytes instead.
        const std::size_t n = std::min({size, good_ - position_, contents_.size() - position_});
        std::copy_n(contents_.data() + position_, n, static_cast<char*>(data));
        position_ += n;
        return n;
    }
    void write(const void*, std::size_t size) override {
        // A write that would cross the limit throws as a whole and leaves position_ where it was.
        // With good_ 10000 and blocks of 4096 bytes, two writes pass (8192) and the third, which
        // would reach 12288, throws. A write ending exactly at good_ still passes.
        if (position_ + size > good_)
            throw platform::stream_error(platform::stream_failure::io, "disk full");
        position_ += size;
    }
    // Reports the offset asked for but leaves position_ alone, so the failure point depends on the
    // bytes moved, wherever the client seeks.
    std::int64_t seek(std::int64_t offset, platform::seek_origin) override { return offset; }
    std::int64_t size() override { return static_cast<std::int64_t>(contents_.size()); }

private:
    std::size_t good_;
    std::string contents_;
    // Bytes moved so far. read and write both advance it, so one object should serve one direction
    // only.
    std::size_t position_ = 0;
};

// Each TEST_P below runs once per data_mode, and GetParam() goes both to the script, through
// data_port, and to the session, so that the two sides agree on how the data connection is made.
class cut_short : public ::testing::TestWithParam<data_mode> {};

TEST_P(cut_short, abort_in_on_progress_fails_a_download_the_server_calls_complete) {
    ftp_script s = login_script();
    data_port(s, GetParam());
    s.on("RETR big")
        .reply("150 Opening")
        .offer_data(as_text(random_bytes(8 << 20, 10)))
        .close_data()
        .reply("226 Transfer complete");
    scripted_session session(std::move(s), GetParam());
    ASSERT_TRUE(session.login());
    // Asks for the abort at the first count above zero, when data has already arrived, so a
    // transfer under way is cut and not one that never started.
    session.client.OnProgress = [](TCustomFtpCli&, std::int64_t count, bool& abort) {
        abort = count > 0;
    };
    session.client.HostFileName = "big";
    session.client.LocalFileName((session.local / "big").string());
    EXPECT_FALSE(session.client.GetSync());
    // The 226 in the script must not win: the result is the client's own 426, with its own text in
    // ErrorMessage.
    EXPECT_EQ(session.client.command_result(), 426) << session.why();
    EXPECT_EQ(session.client.ErrorMessage(), "426 Transfer aborted by the application");
    EXPECT_EQ(session.record.shown("! Abort requested").size(), 1u);
    // The request waited for the final reply: the control connection is in step.
    EXPECT_TRUE(session.server.wait_done()) << session.server.report();
}

TEST_P(cut_short, abort_in_on_progress_fails_an_upload_the_server_calls_complete) {
    const std::size_t size = 4 << 20;
    ftp_script s = login_script();
    data_port(s, GetParam());
    s.on("STOR big").reply("150 Ok to send").receive_data().reply("226 Transfer complete");
    scripted_session session(std::move(s), GetParam());
    ASSERT_TRUE(session.login());
    write_file(session.local / "big", as_text(random_bytes(size, 11)));
    // The abort comes at the first reported count of 100000 or more, a small part of the 4194304
    // bytes in the file, so a client that stops sending leaves the server well short of the whole.
    session.client.OnProgress = [](TCustomFtpCli&, std::int64_t count, bool& abort) {
        abort = count >= 100000;
    };
    session.client.HostFileName = "big";
    session.client.LocalFileName((session.local / "big").string());
    EXPECT_FALSE(session.client.PutSync());
    EXPECT_EQ(session.client.command_result(), 426) << session.why();
    ASSERT_TRUE(session.server.wait_done()) << session.server.report();
    ASSERT_EQ(session.server.uploads().size(), 1u);
    // Only an upper bound is checked, because how much had already left when the abort took effect
    // varies from run to run.
    EXPECT_LT(session.server.uploads()[0].size(), size);
}

TEST_P(cut_short, an_upload_connection_the_server_closes_early_fails_despite_226) {
    ftp_script s = login_script();
    data_port(s, GetParam());
    // More than the sockets' buffers hold, so the close comes before the end is sent.
    s.on("STOR big").reply("150 Ok to send").close_data().reply("226 Transfer complete");
    scripted_session session(std::move(s), GetParam());
    ASSERT_TRUE(session.login());
    write_file(session.local / "big", as_text(random_bytes(32 << 20, 19)));
    session.client.HostFileName = "big";
    session.client.LocalFileName((session.local / "big").string());
    EXPECT_FALSE(session.client.PutSync());
    // The exact code is left open. What counts is that the call fails and, by the next line, that
    // it fails because of the closed connection and not by waiting until the timeout.
    EXPECT_NE(session.client.command_result(), 0) << session.why();
    EXPECT_NE(session.client.ErrorMessage(), "426 Timeout");
}

TEST_P(cut_short, cancel_in_on_ready_to_transmit_sends_no_stor) {
    ftp_script s = login_script();
    data_port(s, GetParam());
    // The script ends after the data port and has no STOR step: the handler is asked once the data
    // port is settled and before the upload command goes out.
    scripted_session session(std::move(s), GetParam());
    ASSERT_TRUE(session.login());
    write_file(session.local / "up", "data");
    session.client.OnReadyToTransmit = [](TCustomFtpCli&, bool& cancel) { cancel = true; };
    session.client.HostFileName = "up";
    session.client.LocalFileName((session.local / "up").string());
    EXPECT_FALSE(session.client.PutSync());
    EXPECT_EQ(session.client.command_result(), 426);
    EXPECT_EQ(session.client.ErrorMessage(), "426 Transmit cancelled by application");
    // The client's own message is also displayed, once, behind the "! " mark.
    EXPECT_EQ(session.record.shown("! 426 Transmit cancelled by application").size(), 1u);
    ASSERT_TRUE(session.server.wait_done());
    const auto commands = session.server.commands();
    EXPECT_EQ(commands.size(), 3u); // USER, PASS and the data port, no STOR
}

TEST_P(cut_short, a_local_write_error_fails_the_download) {
    ftp_script s = login_script();
    data_port(s, GetParam());
    s.on("RETR f")
        .reply("150 Opening")
        .offer_data(as_text(random_bytes(1 << 20, 12)))
        .close_data()
        .reply("226 Transfer complete");
    scripted_session session(std::move(s), GetParam());
    ASSERT_TRUE(session.login());
    // Accepts 10000 of the 1048576 bytes offered, so the error falls in the middle of the
    // download. The client is handed a pointer, so the stream has to live until GetSync returns.
    failing_stream disk(10000);
    session.client.SetCallerStream(&disk);
    session.client.HostFileName = "f";
    EXPECT_FALSE(session.client.GetSync());
    // A failure on the local side is reported as 550, where an abort by the application gives 426.
    EXPECT_EQ(session.client.command_result(), 550) << session.why();
    EXPECT_EQ(session.record.shown("! Error writing local file").size(), 1u);
    EXPECT_TRUE(session.server.wait_done()) << session.server.report();
}

TEST_P(cut_short, a_local_read_error_fails_the_upload) {
    ftp_script s = login_script();
    data_port(s, GetParam());
    s.on("STOR f").reply("150 Ok to send").receive_data().reply("226 Transfer complete");
    scripted_session session(std::move(s), GetParam());
    ASSERT_TRUE(session.login());
    // The first 3000 bytes can be read and the next read throws, long before the 100000 bytes that
    // size() announces.
    failing_stream source(3000, as_text(random_bytes(100000, 13)));
    session.client.SetCallerStream(&source);
    session.client.HostFileName = "f";
    EXPECT_FALSE(session.client.PutSync());
    EXPECT_EQ(session.client.command_result(), 550) << session.why();
    EXPECT_EQ(session.record.shown("! Error reading file").size(), 1u);
    ASSERT_TRUE(session.server.wait_done()) << session.server.report();
    // At most, not exactly, 3000: bytes read before the error need not all have been sent.
    EXPECT_LE(session.server.uploads().at(0).size(), 3000u); // nothing past the error
}

TEST_P(cut_short, a_refused_rest_leaves_no_offset_for_the_next_upload) {
    const std::string whole = as_text(random_bytes(5000, 14));
    ftp_script s = login_script();
    data_port(s, GetParam());
    s.on("REST 1000").reply("502 REST not implemented");
    // A second data port step, because the refused resume has already used the first one and
    // PutSync asks for its own.
    data_port(s, GetParam());
    s.on("STOR f").reply("150 Ok to send").receive_data().reply("226 Done");
    scripted_session session(std::move(s), GetParam());
    ASSERT_TRUE(session.login());
    write_file(session.local / "f", whole);
    session.client.HostFileName = "f";
    session.client.LocalFileName((session.local / "f").string());
    // The offset becomes the argument of REST, which is why the script expects "REST 1000".
    session.client.set_resume_offset(1000);
    EXPECT_FALSE(session.client.CallAndWait(&TCustomFtpCli::BeginResumePut));
    EXPECT_EQ(session.client.command_result(), 502);
    // The failed request has to clear the offset itself. Were 1000 still set, the plain upload
    // below could skip the first 1000 bytes of the file.
    EXPECT_EQ(session.client.resume_offset(), 0);

    ASSERT_TRUE(session.client.PutSync()) << session.why();
    ASSERT_TRUE(session.server.wait_done()) << session.server.report();
    // Comparing inside EXPECT_TRUE keeps a failure from printing 5000 random bytes twice.
    EXPECT_TRUE(session.server.uploads().at(0) == whole); // from byte 0, not 1000
}

TEST_P(cut_short, a_control_connection_lost_before_the_upload_began_closes_the_local_file) {
    ftp_script s = login_script();
    data_port(s, GetParam());
    s.on("STOR f").close(); // no reply and, in active mode, no data connection
    scripted_session session(std::move(s), GetParam());
    ASSERT_TRUE(session.login());
    write_file(session.local / "up", "data");
    session.client.HostFileName = "f";
    session.client.LocalFileName((session.local / "up").string());
    EXPECT_FALSE(session.client.PutSync());
    EXPECT_NE(session.client.ErrorMessage(), "426 Timeout") << session.why();
    // Looks through this process's open descriptors for the file. The path must exist for that, as
    // open_in_this_process resolves it with canonical, which throws on a missing file.
    EXPECT_FALSE(open_in_this_process(session.local / "up"));
}

// A handler that abandons the whole request (AbortRequest) in the middle of a transfer:
// the blocking call fails like the request, not with the result of the step before.
TEST_P(cut_short, abort_request_from_a_handler_fails_the_blocking_call) {
    struct row {
        const char* name;
        const char* command;
        // A pointer to the blocking method under test, which also serves below to tell the upload
        // and the listing from the download.
        bool (ftp::TFtpClient::*call)();
    };
    for (const row& r : {row{"download, OnProgress", "RETR f", &ftp::TFtpClient::GetSync},
                         row{"upload, OnProgress", "STOR f", &ftp::TFtpClient::PutSync},
                         row{"listing, OnDisplayFile", "LIST", &ftp::TFtpClient::ListSync}}) {
        SCOPED_TRACE(r.name);
        ftp_script s = login_script();
        data_port(s, GetParam());
        if (r.call == &ftp::TFtpClient::PutSync)
            s.on(r.command).reply("150 Ok to send").receive_data().reply("226 Done");
        else
            s.on(r.command)
                .reply("150 Opening")
                .offer_data(as_text(random_bytes(1 << 20, 15)))
                .close_data()
                .reply("226 Done");
        scripted_session session(std::move(s), GetParam());
        ASSERT_TRUE(session.login());
        // Written for every row, not just the upload, because the check at the end of the loop
        // needs the file to exist.
        write_file(session.local / "up", as_text(random_bytes(1 << 20, 16)));
        // Calls AbortRequest on the client from inside its own event and leaves the abort flag
        // alone, unlike the first two tests.
        session.client.OnProgress = [](TCustomFtpCli& c, std::int64_t count, bool&) {
            if (count > 0)
                c.AbortRequest();
        };
        session.client.OnDisplayFile = [](TCustomFtpCli& c, std::string&) { c.AbortRequest(); };
        // Display of the received lines is turned on for the listing only, so that OnDisplayFile
        // is the handler that abandons it.
        session.client.DisplayFileFlag = r.call == &ftp::TFtpClient::ListSync;
        // The listing needs an empty name to go out as the bare "LIST" the script expects.
        session.client.HostFileName = session.client.DisplayFileFlag ? "" : "f";
        session.client.LocalFileName(
            (session.local / (r.call == &ftp::TFtpClient::PutSync ? "up" : "down")).string());
        // The parentheses around client.*r.call are needed because a call binds tighter than the
        // .* operator.
        EXPECT_FALSE((session.client.*r.call)());
        EXPECT_EQ(session.client.command_result(), 426) << session.why();
        EXPECT_EQ(session.client.ErrorMessage(), "426 Operation aborted.");
        // Abandoning the request must also leave the client idle, ready for another one, by the
        // time the blocking call returns.
        EXPECT_EQ(session.client.client_state(), ftp::TFtpClientState::stIdle);
        EXPECT_FALSE(open_in_this_process(session.local / "up"));
    }
}

// A binary download whose count differs from the size SIZE named or the 150 reply
// announced was cut short (or ran long), whatever the final reply says. In TYPE A the
// count may differ: line ends change on the way, and a SIZE answered in TYPE A may
// count them so.
TEST_P(cut_short, a_download_that_differs_from_its_known_size_fails_despite_226) {
    struct row {
        const char* name;
        bool size_command;  // SIZE f answered 213 1000000 before the download
        bool size_in_ascii; // TYPE A in force when SIZE was answered
        const char* opening;
        std::size_t sent;
        char type;
        bool ok;
    };
    // The two opening replies differ in whether they carry a byte count: the first names 1000000,
    // the second has no number after its code.
    const char* announcing = "150 Opening BINARY mode data connection for f (1000000 bytes).";
    const char* plain = "150 File status okay. About to open data connection.";
    // The known size is 1000000 wherever there is one. Short rows send 300000 and the long row
    // 1000100, so a surplus fails like a shortfall. The last three rows succeed with 300000 bytes
    // because no size is known, the download is in TYPE A, or the size was answered in TYPE A.
    for (const row& r : {
             row{"short, SIZE and 150 name it", true, false, announcing, 300000, 'I', false},
             row{"short, SIZE names it", true, false, plain, 300000, 'I', false},
             row{"short, 150 names it", false, false, announcing, 300000, 'I', false},
             row{"long, 150 names it", false, false, announcing, 1000100, 'I', false},
             row{"complete", true, false, announcing, 1000000, 'I', true},
             row{"size unknown", false, false, plain, 300000, 'I', true},
             row{"ASCII", true, false, announcing, 300000, 'A', true},
             row{"SIZE answered in TYPE A", true, true, plain, 300000, 'I', true},
         }) {
        SCOPED_TRACE(r.name);
        const std::string data = as_text(random_bytes(r.sent, 21));
        ftp_script s = login_script();
        // The script's steps are added in the order in which the calls below send their commands:
        // TYPE A, SIZE, the type of the download, the data port, RETR.
        if (r.size_in_ascii)
            s.on("TYPE A").reply("200 Type set");
        if (r.size_command)
            s.on("SIZE f").reply("213 1000000");
        s.on(std::string("TYPE ") + r.type).reply("200 Type set");
        data_port(s, GetParam());
        s.on("RETR f").reply(r.opening).send_data(data).close_data().reply("226 Transfer complete");
        scripted_session session(std::move(s), GetParam());
        ASSERT_TRUE(session.login());
        session.client.HostFileName = "f";
        session.client.LocalFileName((session.local / "f").string());
        // TYPE A has to be in force before SizeSync, since the type at the time of the SIZE answer
        // decides whether the size can be held against a binary download.
        if (r.size_in_ascii) {
            ASSERT_TRUE(session.client.TypeAsciiSync());
        }
        if (r.size_command) {
            ASSERT_TRUE(session.client.SizeSync()) << session.why();
            EXPECT_EQ(session.client.remote_size(), 1000000);
        }
        ASSERT_TRUE(r.type == 'I' ? session.client.TypeBinarySync()
                                  : session.client.TypeAsciiSync());
        EXPECT_EQ(session.client.GetSync(), r.ok) << session.why();
        EXPECT_TRUE(session.server.wait_done()) << session.server.report();
        // Holds for failed rows too: the bytes that arrived stay in the local file, 300000 of them
        // in a short row.
        EXPECT_EQ(read_file(session.local / "f").size(), r.sent);
        if (r.ok)
            continue;
        EXPECT_EQ(session.client.command_result(), 426);
        const std::string expected =
            "426 Transfer size mismatch: expected 1000000 bytes, received " +
            std::to_string(r.sent);
        // The client's text takes the place of the server's 226 as the last reply, so reply_line
        // and ErrorMessage agree.
        EXPECT_EQ(session.client.reply_line(), expected);
        EXPECT_EQ(session.client.ErrorMessage(), expected);
    }
}

// A SIZE for another name, or one with a command between it and the download that could
// change what the name means, tells nothing of the download.
TEST_P(cut_short, a_size_answered_for_something_else_is_not_checked) {
    for (const bool other_name : {true, false}) {
        SCOPED_TRACE(other_name ? "other name" : "CWD in between");
        ftp_script s = login_script();
        s.on(other_name ? "SIZE g" : "SIZE f").reply("213 1000000");
        if (!other_name)
            s.on("CWD sub").reply("250 Ok");
        // Binary type, so the count would be checked if the size applied: the 5 bytes of "short"
        // against 1000000 would fail the download.
        s.on("TYPE I").reply("200 Type set");
        data_port(s, GetParam());
        s.on("RETR f").reply("150 Opening").send_data("short").close_data().reply("226 Done");
        scripted_session session(std::move(s), GetParam());
        ASSERT_TRUE(session.login());
        // In the first case the size belongs to g while the download asks for f. In the second the
        // name stays f, but after CWD sub it means a file in another directory.
        session.client.HostFileName = other_name ? "g" : "f";
        ASSERT_TRUE(session.client.SizeSync());
        session.client.HostDirName = "sub";
        if (!other_name) {
            ASSERT_TRUE(session.client.ChangeDirSync());
        }
        session.client.HostFileName = "f";
        session.client.LocalFileName((session.local / "f").string());
        ASSERT_TRUE(session.client.TypeBinarySync());
        EXPECT_TRUE(session.client.GetSync()) << session.why();
    }
}

// A size that is not a non-negative number is unknown: never a negative total.
TEST_P(cut_short, a_size_reply_without_a_number_leaves_the_size_unknown) {
    // A negative number, a number with trailing letters and no number at all. "12abc" must not be
    // taken as 12.
    for (const char* reply : {"213 -5", "213 12abc", "213 none"}) {
        SCOPED_TRACE(reply);
        ftp_script s = login_script();
        s.on("SIZE f").reply(reply);
        scripted_session session(std::move(s), GetParam());
        ASSERT_TRUE(session.login());
        session.client.HostFileName = "f";
        // The command itself succeeds, as 213 is a positive reply; only the size stays unknown,
        // which remote_size shows as 0.
        EXPECT_TRUE(session.client.SizeSync()) << session.why();
        EXPECT_EQ(session.client.remote_size(), 0);
    }
}

// The last argument names each run after its mode, so test names end in "active" or "passive" and
// not in an index.
INSTANTIATE_TEST_SUITE_P(modes, cut_short, ::testing::Values(data_mode::active, data_mode::passive),
                         [](const auto& info) { return mode_name(info.param); });

} // namespace
} // namespace vt::test
