// Transfers of the system backend: 512-byte blocks with one report after each, the
// cancel through the abort flag (a failure), a refused download that leaves the local
// file alone, and 64-bit counts beyond 4 GiB.
#include "support/scripted_server.hpp"
#include "system_session.hpp"

#include <filesystem>
#include <fstream>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

struct progress_case {
    const char* name;
    bool upload;
    std::size_t size;
    std::vector<progress_report> expected;
};

void PrintTo(const progress_case& c, std::ostream* out) {
    *out << c.name;
}

class TransferProgress : public system_session,
                         public ::testing::WithParamInterface<progress_case> {};

TEST_P(TransferProgress, ReportsEachBlockAndMovesEveryByte) {
    const progress_case& c = GetParam();
    const auto bytes = random_bytes(c.size, 7);
    std::int32_t result = -1;
    if (c.upload) {
        write_file(local / "up.bin", bytes);
        result = UploadFTPFile((local / "up.bin").c_str(), "up.bin", record_progress, 42);
        EXPECT_EQ(read_file_bytes(remote("up.bin")), bytes);
    } else {
        write_file(remote("down.bin"), bytes);
        result = DownloadFTPFile((local / "down.bin").c_str(), "down.bin", record_progress, 42);
        EXPECT_EQ(read_file_bytes(local / "down.bin"), bytes);
    }
    EXPECT_EQ(result, 0) << last_response();
    EXPECT_EQ(progress.reports, c.expected);
    EXPECT_TRUE(progress.flag_was_clear);
}

const progress_case progress_cases[] = {
    {"upload_empty", true, 0, {{42, 0, 0}}},
    {"upload_1000", true, 1000, {{42, 1000, 512}, {42, 1000, 1000}, {42, 1000, 1000}}},
    {"download_1000", false, 1000, {{42, 0, 512}, {42, 0, 1000}}},
    {"download_1024", false, 1024, {{42, 0, 512}, {42, 0, 1024}, {42, 0, 1024}}},
};

INSTANTIATE_TEST_SUITE_P(Blocks, TransferProgress, ::testing::ValuesIn(progress_cases),
                         [](const auto& info) { return std::string(info.param.name); });

using SystemTransfer = system_session;

TEST_F(SystemTransfer, CancelInTheFirstReportFailsAfterOneBlock) {
    const auto bytes = random_bytes(100'000, 3);
    write_file(local / "big.bin", bytes);
    write_file(remote("big.bin"), bytes);

    progress.abort_at = 1;
    EXPECT_EQ(UploadFTPFile((local / "big.bin").c_str(), "copy.bin", record_progress, 1), 1);
    EXPECT_EQ(progress.calls, 1u);
    ASSERT_NE(GetLastFTPError(), nullptr);
    // The cancellation is the recorded outcome, not a success.
    EXPECT_EQ(last_response(), "The operation was cancelled.\r\n");

    progress = {};
    progress.abort_at = 1;
    EXPECT_EQ(DownloadFTPFile((local / "got.bin").c_str(), "big.bin", record_progress, 1), 1);
    EXPECT_EQ(progress.calls, 1u);
    EXPECT_EQ(last_response(), "The operation was cancelled.\r\n");
    // The block received before the cancel stays in the local file.
    EXPECT_EQ(read_file(local / "got.bin"), std::string(bytes.begin(), bytes.begin() + 512));

    // The session goes on: the connection carries no half-finished transfer.
    progress = {};
    EXPECT_EQ(DownloadFTPFile((local / "again.bin").c_str(), "big.bin", nullptr, 0), 0)
        << last_response();
    EXPECT_EQ(read_file_bytes(local / "again.bin"), bytes);
}

TEST_F(SystemTransfer, RefusedDownloadLeavesTheLocalFileUntouched) {
    write_file(local / "keep.txt", "precious");
    const std::int32_t code =
        DownloadFTPFile((local / "keep.txt").c_str(), "missing.bin", record_progress, 0);
    EXPECT_EQ(code, 12003);
    EXPECT_EQ(read_file(local / "keep.txt"), "precious");
    EXPECT_EQ(progress.calls, 0u);
    EXPECT_EQ(last_response().substr(0, 4), "550 ");
}

TEST_F(SystemTransfer, MissingLocalFileAsksNothingOfTheServer) {
    // A refusal first, so that LastErrorCode holds a code the failed upload must keep.
    ASSERT_EQ(DeleteFTPFile("nothing-here"), 12003);
    EXPECT_EQ(UploadFTPFile((local / "absent.bin").c_str(), "x.bin", record_progress, 0), 1);
    EXPECT_NE(GetLastFTPError(), nullptr);
    EXPECT_EQ(progress.calls, 0u);
    EXPECT_FALSE(fs::exists(remote("x.bin")));
    EXPECT_EQ(last_response().substr(0, 4), "550 ");
}

TEST_F(SystemTransfer, CallbackBelow65536IsNeverCalled) {
    write_file(local / "small.bin", random_bytes(2000, 1));
    const auto low = reinterpret_cast<ProgressCallback>(std::uintptr_t{1});
    EXPECT_EQ(UploadFTPFile((local / "small.bin").c_str(), "small.bin", low, 0), 0);
    EXPECT_EQ(DownloadFTPFile((local / "back.bin").c_str(), "small.bin", low, 0), 0);
    EXPECT_EQ(read_file(local / "back.bin"), read_file(local / "small.bin"));
}

// Every byte was read and sent, but the server's final reply refuses the file: that is a
// failed upload, with the server's reply as the last response.
TEST(SystemUploadRefusedAtTheEnd, IsAFailureThoughEveryByteWasRead) {
    const auto bytes = random_bytes(3000, 9);
    ftp_script s;
    s.greet("220 Scripted");
    s.on("USER test").reply("331 Password please");
    s.on("PASS secret").reply("230 Logged in");
    s.on("FEAT").reply("500 No features");
    s.on("TYPE I").reply("200 Binary");
    s.on("PASV").pasv();
    s.on("STOR full.bin").reply("150 Go ahead").receive_data().reply("552 Quota exceeded");
    s.on("QUIT").reply("221 Bye");
    scripted_server server(std::move(s));
    ASSERT_EQ(open_system_session(server.address(), server.port()), 0) << server.report();

    temp_dir local{"refused-at-end"};
    write_file(local / "full.bin", bytes);
    progress = {};
    EXPECT_EQ(UploadFTPFile((local / "full.bin").c_str(), "full.bin", record_progress, 0), 12003)
        << server.report();
    EXPECT_EQ(progress.reports.back(), (progress_report{0, 3000, 3000}));
    EXPECT_EQ(last_response(), "552 Quota exceeded\r\n");
    FinalizeFTPSession();
    EXPECT_TRUE(server.wait_done()) << server.report();
    ASSERT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(server.uploads()[0], std::string(bytes.begin(), bytes.end()));
}

// A sparse 5,000,000,000-byte file read through vsftpd: the counts pass 4 GiB and the
// whole file arrives.
TEST(SystemTransferBeyond4GiB, ReportsTrueCounts) {
    // The download really writes 5 GB; a machine without room for it (and for the same
    // test of the other build running beside it) cannot run this check.
    if (fs::space(fs::temp_directory_path()).available < 12'000'000'000ULL)
        GTEST_SKIP() << "needs 12 GB free in " << fs::temp_directory_path();
    ensure_unix_account();
    vsftpd_server server;
    constexpr std::int64_t size = 5'000'000'000;
    {
        std::ofstream sparse(server.root() / "huge.bin", std::ios::binary);
        sparse.seekp(size - 1);
        sparse.put('\0');
    }
    server.hand_over();
    ASSERT_EQ(open_system_session(server.address(), server.port(), 1, unix_user, unix_password), 0)
        << last_response();
    progress = {};
    progress.keep_all = false;
    temp_dir local{"beyond-4gib"};
    const std::int32_t result =
        DownloadFTPFile((local / "huge.bin").c_str(), "huge.bin", record_progress, 5);
    const std::string error = GetLastFTPError() ? GetLastFTPError() : "";
    EXPECT_EQ(result, 0) << error << last_response();
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.back(), (progress_report{5, 0, size}));
    EXPECT_EQ(progress.calls, static_cast<std::size_t>(size / 512 + 1));
    EXPECT_EQ(fs::file_size(local / "huge.bin"), static_cast<std::uintmax_t>(size));
    FinalizeFTPSession();
}

} // namespace
} // namespace vt::test
