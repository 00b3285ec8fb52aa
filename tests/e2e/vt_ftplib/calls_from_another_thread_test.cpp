// Calls from a second host thread while a socket session is open: the session's sockets
// belong to the thread that opened it, so every export called from elsewhere fails at
// once with a message and sends nothing, whether the owning thread is idle or in the
// middle of a transfer, and the owner's session goes on unharmed.
#include "e2e/vt_ftplib/host_callback.hpp"
#include "support/files.hpp"
#include "support/peers.hpp"
#include "vt_ftplib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

struct foreign_call {
    const char* name;
    std::function<std::int64_t()> call;
    std::int64_t failure;
};

struct foreign_outcome {
    std::string name;
    std::int64_t result;
    std::int64_t failure;
    std::string message;
};

std::string local_dir;
std::string server_address;

// Every export, as a thread other than the session's owner would call it, with the
// result that means "refused".
std::vector<foreign_call> every_export() {
    static FTPSearchRecord record{};
    static char* listing = nullptr;
    static std::int32_t length = 0;
    const std::string up = local_dir + "/up.bin";
    const std::string down = local_dir + "/from-other-thread.bin";
    return {
        {"InitializeFTPSession(2)",
         [] {
             return InitializeFTPSession(2, 1, server_address.c_str(), "test", "secret", "",
                                         nullptr, nullptr, 0, 0, 0);
         },
         VT_FTP_ERROR_RAISED},
        {"InitializeFTPSession(1)",
         [] {
             return InitializeFTPSession(1, 1, server_address.c_str(), "test", "secret", "21",
                                         nullptr, nullptr, 0, 0, 1);
         },
         VT_FTP_ERROR_RAISED},
        {"FinalizeFTPSession", [] { return FinalizeFTPSession(); }, VT_FTP_ERROR_RAISED},
        {"GetFTPDirectory", [] { return GetFTPDirectory("/", &listing, &length); },
         VT_FTP_ERROR_RAISED},
        {"UploadFTPFile", [up] { return UploadFTPFile(up.c_str(), "new.bin", nullptr, 0); }, 1},
        {"DownloadFTPFile",
         [down] { return DownloadFTPFile(down.c_str(), "keep.txt", nullptr, 0); }, 1},
        {"DeleteFTPFile", [] { return DeleteFTPFile("keep.txt"); }, VT_FTP_ERROR_RAISED},
        {"DeleteFTPFolder", [] { return DeleteFTPFolder("dir"); }, VT_FTP_ERROR_RAISED},
        {"RenameFTPFile", [] { return RenameFTPFile("keep.txt", "moved.txt"); },
         VT_FTP_ERROR_RAISED},
        {"CreateFTPFolder", [] { return CreateFTPFolder("made"); }, VT_FTP_ERROR_RAISED},
        {"ExistsFTPFile", [] { return ExistsFTPFile("keep.txt"); }, 0},
        {"GetLastFTPResponse", [] { return GetLastFTPResponse() == nullptr ? 0 : 1; }, 0},
        {"TestWriteToFTP", [] { return TestWriteToFTP("probe.bin"); }, 0},
        {"FTPFindFirst", [] { return FTPFindFirst("/", 0x10, &record); }, VT_FTP_ERROR_RAISED},
        {"FTPFindNext", [] { return FTPFindNext(&record); }, VT_FTP_ERROR_RAISED},
        {"FTPFindClose",
         [] {
             FTPFindClose(&record);
             return 0;
         },
         0},
        {"FTPFileExists", [] { return FTPFileExists("keep.txt"); }, 0},
        {"FTPDirectoryExists", [] { return FTPDirectoryExists("dir"); }, 0},
    };
}

// Runs every export on a thread of its own and collects what each answered.
std::vector<foreign_outcome> call_from_another_thread() {
    std::vector<foreign_outcome> outcomes;
    std::thread other([&] {
        for (const foreign_call& c : every_export()) {
            const std::int64_t result = c.call();
            const char* message = GetLastFTPError();
            outcomes.push_back({c.name, result, c.failure, message ? message : ""});
        }
    });
    other.join();
    return outcomes;
}

void expect_all_refused(const std::vector<foreign_outcome>& outcomes) {
    ASSERT_EQ(outcomes.size(), every_export().size());
    for (const foreign_outcome& o : outcomes) {
        EXPECT_EQ(o.result, o.failure) << o.name;
        // FTPFindClose has no result; its refusal shows in the message alone.
        EXPECT_NE(o.message.find("thread"), std::string::npos) << o.name << ": " << o.message;
    }
}

std::vector<foreign_outcome> during_transfer;

void VT_CALLBACK_CONV call_from_another_thread_once(std::int32_t, std::uint8_t*, std::int64_t,
                                                    std::int64_t) {
    // The owner waits here, inside its transfer, until the other thread is done: a call
    // that waited for the owner's transfer to end would never return.
    if (during_transfer.empty())
        during_transfer = call_from_another_thread();
}

class CallsFromAnotherThread : public ::testing::Test {
protected:
    void SetUp() override {
        pyftpd_options o;
        o.address = unique_loopback_address();
        o.port = 21;
        server = std::make_unique<pyftpd_server>(o);
        server_address = o.address;
        local_dir = local.path().string();
        write_file(server->root() / "keep.txt", "stays");
        fs::create_directory(server->root() / "dir");
        write_file(server->root() / "big.bin", random_bytes(3 << 20, 9));
        write_file(local / "up.bin", "upload");
        ASSERT_EQ(InitializeFTPSession(2, 1, o.address.c_str(), "test", "secret", "", nullptr,
                                       nullptr, 0, 0, 0),
                  0)
            << last_response();
    }
    void TearDown() override { FinalizeFTPSession(); }

    // Nothing a refused call would have done happened on the server or locally.
    void expect_nothing_changed() {
        EXPECT_EQ(read_file(server->root() / "keep.txt"), "stays");
        EXPECT_TRUE(fs::is_directory(server->root() / "dir"));
        EXPECT_FALSE(fs::exists(server->root() / "made"));
        EXPECT_FALSE(fs::exists(server->root() / "new.bin"));
        EXPECT_FALSE(fs::exists(server->root() / "moved.txt"));
        EXPECT_FALSE(fs::exists(server->root() / "probe.bin"));
        EXPECT_FALSE(fs::exists(local / "from-other-thread.bin"));
    }

    // The owner's session still works: a listing and a download.
    void expect_session_unharmed() {
        char* listing = nullptr;
        std::int32_t length = 0;
        GetFTPDirectory("/", &listing, &length);
        EXPECT_NE(std::string(listing, static_cast<std::size_t>(length)).find("keep.txt"),
                  std::string::npos);
        EXPECT_EQ(DownloadFTPFile((local / "keep.txt").c_str(), "keep.txt", nullptr, 0), 0);
        EXPECT_EQ(read_file(local / "keep.txt"), "stays");
    }

    temp_dir local{"other-thread"};
    std::unique_ptr<pyftpd_server> server;
};

TEST_F(CallsFromAnotherThread, WhileTheOwnerIsIdleAreRefused) {
    expect_all_refused(call_from_another_thread());
    expect_nothing_changed();
    expect_session_unharmed();
}

TEST_F(CallsFromAnotherThread, DuringTheOwnersTransferAreRefusedAtOnce) {
    during_transfer.clear();
    EXPECT_EQ(
        DownloadFTPFile((local / "big.bin").c_str(), "big.bin", call_from_another_thread_once, 0),
        0)
        << last_response();
    expect_all_refused(during_transfer);
    EXPECT_EQ(read_file_bytes(local / "big.bin"), read_file_bytes(server->root() / "big.bin"));
    expect_nothing_changed();
    expect_session_unharmed();
}

TEST_F(CallsFromAnotherThread, AfterTheOwnerEndsItsSessionAnotherThreadMayOpenOne) {
    ASSERT_EQ(FinalizeFTPSession(), 0);
    std::int32_t opened = -2;
    std::int32_t deleted = -2;
    std::thread other([&] {
        opened = InitializeFTPSession(2, 1, server_address.c_str(), "test", "secret", "", nullptr,
                                      nullptr, 0, 0, 0);
        deleted = DeleteFTPFile("keep.txt");
        FinalizeFTPSession();
    });
    other.join();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(deleted, 0);
    EXPECT_FALSE(fs::exists(server->root() / "keep.txt"));
}

} // namespace
} // namespace vt::test
