// The control side against real servers: log in, every single command, the renaming
// sequence, a whole-session sequence and QUIT, on pyftpdlib and on vsftpd, each started
// by the test on 127.0.0.1.
#include "ftp_client/custom_ftp_cli.hpp"
#include "scripted/ftp_client/event_log.hpp"
#include "support/files.hpp"
#include "support/peers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using ftp::TFtpRequest;

// The server setup and the suite's name lambda both treat any value other than pyftpdlib as
// vsftpd, so a third kind needs a branch in each.
enum class server_kind { pyftpdlib, vsftpd };

// One running server, its root on disk, and how to log in.
struct server_under_test {
    std::unique_ptr<peer> server;
    fs::path root;

    // In both branches root is read before the move: afterwards s is null, and server holds the
    // object only as a peer.
    explicit server_under_test(server_kind kind) {
        if (kind == server_kind::pyftpdlib) {
            auto s = std::make_unique<pyftpd_server>();
            root = s->root();
            server = std::move(s);
        } else {
            ensure_unix_account();
            auto s = std::make_unique<vsftpd_server>();
            root = s->root();
            server = std::move(s);
        }
    }
};

// Each test body runs once per server kind with a fresh fixture, so every run has its own server
// object, client and log.
class RealServer : public ::testing::TestWithParam<server_kind> {
protected:
    // Only fills in the client's fields and leaves the login to the test, which lets
    // WrongPasswordIsRefused replace PassWord first.
    void SetUp() override {
        peer_ = std::make_unique<server_under_test>(GetParam());
        client_.HostName = peer_->server->address();
        client_.Port = std::to_string(peer_->server->port());
        client_.UserName = unix_user;
        client_.PassWord = unix_password;
    }

    // Runs one operation and waits for its OnRequestDone.
    template <class Operation> void run(Operation&& operation) {
        log_.call(operation);
        // A fatal assertion in a helper returns from the helper alone: after a timeout the calling
        // test still goes on to its next line.
        ASSERT_TRUE(log_.wait_done()) << "no OnRequestDone; server log:\n" << peer_->server->logs();
    }

    void place_file(const std::string& name, const std::string& contents) {
        // The temporary stream closes at the end of this statement, so the contents are on disk
        // before hand_over runs.
        std::ofstream(peer_->root / name, std::ios::binary) << contents;
        // The cast gives null for pyftpdlib, which skips the hand-over there.
        if (auto* v = dynamic_cast<vsftpd_server*>(peer_->server.get())) {
            v->hand_over();
        }
    }

    // Declaration order matters: log_ is built from client_, so client_ must come first.
    // Destruction runs in reverse, so the log and the client go before the server.
    std::unique_ptr<server_under_test> peer_;
    ftp::TCustomFtpCli client_;
    event_log log_{client_};
};

// One login carries the entire sequence, so the steps depend on their order: the directory made by
// MKD is entered, left again through CDUP and removed near the end, and the file placed midway is
// measured, renamed and then deleted.
TEST_P(RealServer, LogsInRunsEveryCommandAndQuits) {
    run([&] { client_.BeginLogin(); });
    EXPECT_EQ(log_.last_kind, TFtpRequest::rqLogin);
    // Fatal, because no later command means anything without a login.
    ASSERT_EQ(log_.last_error, 0) << client_.reply_line();
    EXPECT_EQ(client_.reply_code(), 230);
    // The password never reaches the display.
    EXPECT_EQ(log_.only("display > PASS"), std::vector<std::string>{"display > PASS ****"});

    run([&] { client_.SendSyst(); });
    EXPECT_EQ(log_.last_error, 0);
    EXPECT_EQ(client_.reply_code(), 215);

    // MKD and RMD take the directory from HostFileName, while CWD takes it from HostDirName. The
    // space in the name must come back whole in reply_path.
    client_.HostFileName = "made here";
    run([&] { client_.SendMkd(); });
    ASSERT_EQ(log_.last_error, 0) << client_.reply_line();
    EXPECT_EQ(client_.reply_path(), "/made here");
    EXPECT_TRUE(fs::is_directory(peer_->root / "made here"));

    client_.HostDirName = "made here";
    run([&] { client_.SendCwd(); });
    EXPECT_EQ(log_.last_error, 0) << client_.reply_line();
    run([&] { client_.SendPwd(); });
    EXPECT_EQ(log_.last_error, 0);
    EXPECT_EQ(client_.reply_path(), "/made here");
    run([&] { client_.SendCdup(); });
    EXPECT_EQ(log_.last_error, 0) << client_.reply_line();
    run([&] { client_.SendPwd(); });
    EXPECT_EQ(client_.reply_path(), "/");

    // Placed in the server's root, where CDUP has just returned the session, so the bare name
    // data.bin resolves.
    place_file("data.bin", std::string(6000, 'x'));
    run([&] { client_.SendTypeBinary(); }); // pyftpdlib refuses SIZE in ASCII mode
    EXPECT_EQ(log_.last_error, 0);
    client_.HostFileName = "data.bin";
    run([&] { client_.SendSize(); });
    EXPECT_EQ(log_.last_error, 0) << client_.reply_line();
    EXPECT_EQ(client_.remote_size(), 6000);

    client_.HostFileName = "data.bin";
    client_.LocalFileName("renamed.bin");
    run([&] { client_.BeginRename(); });
    EXPECT_EQ(log_.last_kind, TFtpRequest::rqRename);
    EXPECT_EQ(log_.last_error, 0) << client_.reply_line();
    EXPECT_TRUE(fs::exists(peer_->root / "renamed.bin"));
    EXPECT_FALSE(fs::exists(peer_->root / "data.bin"));

    client_.HostFileName = "renamed.bin";
    run([&] { client_.SendDele(); });
    EXPECT_EQ(log_.last_error, 0) << client_.reply_line();
    EXPECT_FALSE(fs::exists(peer_->root / "renamed.bin"));

    client_.HostFileName = "made here";
    run([&] { client_.SendRmd(); });
    EXPECT_EQ(log_.last_error, 0) << client_.reply_line();
    EXPECT_FALSE(fs::exists(peer_->root / "made here"));

    // A refused command ends with the server's code.
    client_.HostFileName = "no such file";
    run([&] { client_.SendSize(); });
    EXPECT_EQ(log_.last_error, 550);
    // The earlier SIZE left 6000 here; a refused one must reset it rather than leave the old value
    // standing.
    EXPECT_EQ(client_.remote_size(), 0);
    // Four characters are compared so that the space after the code is checked too.
    EXPECT_EQ(client_.ErrorMessage().substr(0, 4), "550 ");

    // Emptied so that the "closed" entries checked below can only come from this QUIT. The
    // comparison with a one-element list also fails on a second close.
    log_.clear();
    run([&] { client_.SendQuit(); });
    EXPECT_EQ(log_.last_kind, TFtpRequest::rqQuit);
    EXPECT_EQ(log_.last_error, 0);
    EXPECT_EQ(client_.reply_code(), 221);
    EXPECT_EQ(log_.only("closed"), std::vector<std::string>{"closed 0"});
    EXPECT_FALSE(client_.control_up());
}

// Every whole-session operation without a data step: each opens, logs in, changes into
// the directory, does its work and quits, leaving the reply of its own command behind.
TEST_P(RealServer, WholeSessionSequences) {
    using C = ftp::TCustomFtpCli;
    struct row {
        const char* name;
        void (C::*operation)();
        TFtpRequest kind;
        const char* file;     // HostFileName
        const char* new_name; // LocalFileName: RNTO's name or the quoted command
        std::int32_t reply_code;
        std::function<bool(const fs::path& dir)> done; // the effect on disk
    };
    // The rows share one directory and build on each other: mkd makes the child that rmd removes,
    // size needs f.txt before rename turns it into g.txt, and delete then removes g.txt.
    // Reordering them breaks the disk checks.
    const row rows[] = {
        {"syst", &C::BeginSessionSyst, TFtpRequest::rqSessionSyst, "", "", 215,
         [](const fs::path&) { return true; }},
        {"size", &C::BeginSessionSize, TFtpRequest::rqSize, "f.txt", "", 213,
         [](const fs::path&) { return true; }},
        {"mkd", &C::BeginSessionMkd, TFtpRequest::rqSessionMkd, "child", "", 257,
         [](const fs::path& d) { return fs::is_directory(d / "child"); }},
        {"rmd", &C::BeginSessionRmd, TFtpRequest::rqSessionRmd, "child", "", 250,
         [](const fs::path& d) { return !fs::exists(d / "child"); }},
        {"rename", &C::BeginSessionRename, TFtpRequest::rqSessionRename, "f.txt", "g.txt", 250,
         [](const fs::path& d) { return fs::exists(d / "g.txt") && !fs::exists(d / "f.txt"); }},
        {"quote", &C::BeginSessionQuote, TFtpRequest::rqSessionQuote, "", "NOOP", 200,
         [](const fs::path&) { return true; }},
        {"delete", &C::BeginSessionDelete, TFtpRequest::rqSessionDelete, "g.txt", "", 250,
         [](const fs::path& d) { return !fs::exists(d / "g.txt"); }},
    };
    const fs::path dir = peer_->root / "parent";
    fs::create_directory(dir);
    std::ofstream(dir / "f.txt") << "twelve bytes";
    // Done after both the directory and the file exist, so the hand-over finds both in place.
    if (auto* v = dynamic_cast<vsftpd_server*>(peer_->server.get())) {
        v->hand_over();
    }
    // Set once for all rows; each session starts on a new login and has to change into it again.
    client_.HostDirName = "parent";
    client_.Binary(true);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        client_.HostFileName = r.file;
        client_.LocalFileName(r.new_name);
        run([&] { (client_.*r.operation)(); });
        EXPECT_EQ(log_.last_kind, r.kind);
        if (r.kind == TFtpRequest::rqSize && GetParam() == server_kind::pyftpdlib) {
            // The session has no TYPE step and pyftpdlib refuses SIZE in ASCII mode: the
            // request ends with the refusal, before QUIT, still logged in.
            EXPECT_EQ(log_.last_error, 550);
            EXPECT_TRUE(client_.control_up());
            // This row's session was left open, so it is closed by hand before the next row begins
            // its own; the continue skips checks that expect success.
            run([&] { client_.SendQuit(); });
            continue;
        }
        ASSERT_EQ(log_.last_error, 0) << client_.ErrorMessage();
        // The reply of the command itself, not QUIT's 221.
        EXPECT_EQ(client_.reply_code(), r.reply_code) << client_.reply_line();
        EXPECT_TRUE(r.done(dir));
        if (r.kind == TFtpRequest::rqSize) {
            // The file holds "twelve bytes", which is 12 characters with the space and no newline.
            EXPECT_EQ(client_.remote_size(), 12);
        }
        // By the time a successful session reports that it is done, its QUIT must already have
        // brought the connection down.
        EXPECT_FALSE(client_.control_up());
    }
}

// The server's refusal code must arrive unchanged by three routes: the OnRequestDone error,
// command_result and the start of ErrorMessage.
TEST_P(RealServer, WrongPasswordIsRefused) {
    client_.PassWord = "wrong";
    run([&] { client_.BeginLogin(); });
    EXPECT_EQ(log_.last_kind, TFtpRequest::rqLogin);
    EXPECT_EQ(log_.last_error, 530);
    EXPECT_EQ(client_.command_result(), 530);
    EXPECT_EQ(client_.ErrorMessage().substr(0, 4), "530 ");
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServer,
                         ::testing::Values(server_kind::pyftpdlib, server_kind::vsftpd),
                         [](const auto& info) {
                             // The returned text becomes the last part of each test's name, so it
                             // must be unique per kind and hold only letters, digits or
                             // underscores.
                             return info.param == server_kind::pyftpdlib ? "pyftpdlib" : "vsftpd";
                         });

} // namespace
} // namespace vt::test
