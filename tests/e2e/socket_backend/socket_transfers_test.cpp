// Uploads and downloads through the socket backend: byte-exact, with the host's
// progress reports (its UserData handed back, the totals the backend knows), cancels
// that fail, and local files that are never destroyed by a refused download.
#include "socket_session.hpp"

#include <algorithm>
#include <filesystem>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

bool never_decreasing(const std::vector<progress_report>& reports) {
    return std::is_sorted(reports.begin(), reports.end(),
                          [](const auto& a, const auto& b) { return a.done < b.done; });
}

using SocketTransfers = socket_session;

TEST_F(SocketTransfers, UploadReportsEveryBlockUpToTheWholeCount) {
    const auto bytes = random_bytes(50'000, 21);
    write_file(local / "up.bin", bytes);
    ASSERT_EQ(UploadFTPFile((local / "up.bin").c_str(), "up.bin", record_progress, 42), 0)
        << last_response();
    EXPECT_EQ(read_file_bytes(remote("up.bin")), bytes);

    ASSERT_GE(progress.reports.size(), 50'000u / 1460u);
    for (const progress_report& r : progress.reports) {
        EXPECT_EQ(r.user, 42);
        EXPECT_EQ(r.total, 50'000);
    }
    EXPECT_TRUE(never_decreasing(progress.reports));
    EXPECT_EQ(progress.reports.back().done, 50'000);
    EXPECT_TRUE(progress.flag_was_clear);
}

TEST_F(SocketTransfers, DownloadTotalIsTheSizeTheServerGave) {
    const auto bytes = random_bytes(300'000, 22);
    write_file(remote("down.bin"), bytes);
    // An upload first leaves TYPE I in force, in which the server answers SIZE.
    write_file(local / "small.bin", "x");
    ASSERT_EQ(UploadFTPFile((local / "small.bin").c_str(), "small.bin", nullptr, 0), 0);

    ASSERT_EQ(DownloadFTPFile((local / "down.bin").c_str(), "down.bin", record_progress, 7), 0)
        << last_response();
    EXPECT_EQ(read_file_bytes(local / "down.bin"), bytes);
    ASSERT_FALSE(progress.reports.empty());
    for (const progress_report& r : progress.reports) {
        EXPECT_EQ(r.user, 7);
        EXPECT_EQ(r.total, 300'000);
    }
    EXPECT_TRUE(never_decreasing(progress.reports));
    // Each report comes before its block is counted.
    EXPECT_EQ(progress.reports.front().done, 0);
    EXPECT_LE(progress.reports.back().done, 300'000);
}

// The exports move 1460 bytes per upload block and 4096 per download block, each with a
// report of its own: a report comes before its block is counted, so the steps between
// reports are the blocks, and a file of many blocks on loopback fills most of them.
TEST_F(SocketTransfers, BlocksAreTheExportsOwnSizes) {
    struct block_case {
        const char* name;
        bool upload;
        std::int64_t block;
    };
    const auto bytes = random_bytes(300'000, 25);
    write_file(local / "up.bin", bytes);
    write_file(remote("down.bin"), bytes);
    for (const block_case& c : {block_case{"upload", true, 1460}, {"download", false, 4096}}) {
        SCOPED_TRACE(c.name);
        progress = {};
        const std::int32_t rc =
            c.upload
                ? UploadFTPFile((local / "up.bin").c_str(), "up.bin", record_progress, 0)
                : DownloadFTPFile((local / "down.bin").c_str(), "down.bin", record_progress, 0);
        ASSERT_EQ(rc, 0) << last_response();
        EXPECT_EQ(read_file_bytes(c.upload ? remote("up.bin") : local / "down.bin"), bytes);
        ASSERT_GE(progress.reports.size(), 2u);
        std::int64_t largest = 0;
        std::size_t full = 0;
        for (std::size_t i = 1; i < progress.reports.size(); ++i) {
            const std::int64_t step = progress.reports[i].done - progress.reports[i - 1].done;
            largest = std::max(largest, step);
            full += step == c.block ? 1 : 0;
        }
        EXPECT_EQ(largest, c.block);
        EXPECT_GE(full, 300'000 / static_cast<std::size_t>(c.block) / 2);
    }
}

TEST_F(SocketTransfers, DownloadAfterAListingHasNoTotalButStillMovesBinary) {
    // pyftpdlib refuses SIZE in TYPE A, which the listing left in force.
    std::vector<std::uint8_t> bytes = random_bytes(20'000, 23);
    bytes[100] = '\r';
    bytes[101] = '\n';
    write_file(remote("bin.dat"), bytes);
    char* listing = nullptr;
    std::int32_t length = 0;
    GetFTPDirectory("/", &listing, &length);

    ASSERT_EQ(DownloadFTPFile((local / "bin.dat").c_str(), "bin.dat", record_progress, 0), 0);
    EXPECT_EQ(read_file_bytes(local / "bin.dat"), bytes);
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.front().total, 0);
}

TEST_F(SocketTransfers, CancelFailsAndTheSessionGoesOn) {
    const auto bytes = random_bytes(3'000'000, 24);
    write_file(remote("big.bin"), bytes);
    write_file(local / "big.bin", bytes);

    progress.abort_at = 1;
    EXPECT_EQ(DownloadFTPFile((local / "got.bin").c_str(), "big.bin", record_progress, 0), 1);
    EXPECT_EQ(progress.calls, 1u);

    progress = {};
    progress.abort_at = 1;
    EXPECT_EQ(UploadFTPFile((local / "big.bin").c_str(), "copy.bin", record_progress, 0), 1);
    EXPECT_EQ(progress.calls, 1u);

    progress = {};
    EXPECT_EQ(DownloadFTPFile((local / "again.bin").c_str(), "big.bin", nullptr, 0), 0)
        << last_response();
    EXPECT_EQ(read_file_bytes(local / "again.bin"), bytes);
}

TEST_F(SocketTransfers, MissingLocalFileStoresNothing) {
    EXPECT_EQ(UploadFTPFile((local / "absent.bin").c_str(), "x.bin", record_progress, 0), 1);
    EXPECT_EQ(progress.calls, 0u);
    EXPECT_FALSE(fs::exists(remote("x.bin")));
}

TEST_F(SocketTransfers, RefusedDownloadLeavesTheLocalFileUntouched) {
    write_file(local / "keep.txt", "precious");
    EXPECT_EQ(DownloadFTPFile((local / "keep.txt").c_str(), "missing.bin", record_progress, 0), 1);
    EXPECT_EQ(read_file(local / "keep.txt"), "precious");
    EXPECT_EQ(last_response().substr(0, 4), "550 ");
}

TEST_F(SocketTransfers, CallbacksBelow65536AndOfEarlierTransfersAreNeverCalled) {
    write_file(local / "a.bin", random_bytes(10'000, 25));
    const auto low = reinterpret_cast<ProgressCallback>(std::uintptr_t{1});
    EXPECT_EQ(UploadFTPFile((local / "a.bin").c_str(), "a.bin", low, 0), 0);
    EXPECT_EQ(DownloadFTPFile((local / "b.bin").c_str(), "a.bin", low, 0), 0);
    EXPECT_EQ(read_file(local / "b.bin"), read_file(local / "a.bin"));

    ASSERT_EQ(UploadFTPFile((local / "a.bin").c_str(), "c.bin", record_progress, 0), 0);
    const std::size_t calls = progress.calls;
    ASSERT_GT(calls, 0u);
    char* listing = nullptr;
    std::int32_t length = 0;
    GetFTPDirectory("/", &listing, &length);
    EXPECT_NE(std::string(listing).find("c.bin"), std::string::npos);
    EXPECT_EQ(progress.calls, calls);
}

} // namespace
} // namespace vt::test
