// Uploads and downloads through the socket backend: byte-exact, with the host's
// progress reports (its UserData handed back, the totals the backend knows), cancels
// that fail, and local files that are never destroyed by a refused download.
#include "socket_session.hpp"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

// The comparison is strict, so equal neighbours pass: 0, 1460, 1460 is accepted and 1460, 0 is
// not. An empty list passes too, which is why the callers check for reports first.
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

    // Integer division makes this 34, the least number of reports accepted. It also has to be an
    // ASSERT, because back() below must not be called on an empty vector.
    ASSERT_GE(progress.reports.size(), 50'000u / 1460u);
    for (const progress_report& r : progress.reports) {
        EXPECT_EQ(r.user, 42);
        EXPECT_EQ(r.total, 50'000);
    }
    EXPECT_TRUE(never_decreasing(progress.reports));
    EXPECT_EQ(progress.reports.back().done, 50'000);
    EXPECT_TRUE(progress.flag_was_clear);
}

// Sizes around the 1460-byte block, the batch of 176 blocks that goes out at once and
// the local file's 1 MiB read buffer, whose refills a batch straddles.
class SocketUploadSizes : public socket_session,
                          public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SocketUploadSizes, EveryBlockArrivesAndIsReportedOnce) {
    const std::size_t size = GetParam();
    const auto bytes = random_bytes(size, 25);
    write_file(local / "up.bin", bytes);
    ASSERT_EQ(UploadFTPFile((local / "up.bin").c_str(), "up.bin", record_progress, 7), 0)
        << last_response();
    EXPECT_EQ(read_file_bytes(remote("up.bin")), bytes);
    // Reports may repeat a count (one opens each batch); the counts they reach are the
    // block ends, each once, in order.
    std::vector<std::int64_t> reached;
    for (const progress_report& r : progress.reports) {
        EXPECT_EQ(r.total, static_cast<std::int64_t>(size));
        if (r.done > 0 && (reached.empty() || r.done != reached.back()))
            reached.push_back(r.done);
    }
    std::vector<std::int64_t> block_ends;
    for (std::size_t end = 1460; end < size + 1460; end += 1460)
        block_ends.push_back(static_cast<std::int64_t>(std::min(end, size)));
    EXPECT_EQ(reached, block_ends);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SocketUploadSizes,
                         ::testing::Values(1, 1460, 176 * 1460, 176 * 1460 + 1, 1048576 - 1,
                                           1048576 + 1, 5 * 176 * 1460 + 3, 2621447));

TEST_F(SocketTransfers, DownloadTotalIsTheSizeTheServerGave) {
    const auto bytes = random_bytes(300'000, 22);
    write_file(remote("down.bin"), bytes);
    // An upload first leaves TYPE I in force, in which the server answers SIZE.
    write_file(local / "small.bin", "x");
    // Sent without a callback, so progress stays empty for the download that is measured.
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
    // Only an upper bound: the last report is made before its own block is added, so it may stay
    // short of 300,000.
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
    // A CR LF pair is planted because random bytes might not hold one, and a text-mode transfer
    // could change it without any other byte showing the fault.
    bytes[100] = '\r';
    bytes[101] = '\n';
    write_file(remote("bin.dat"), bytes);
    char* listing = nullptr;
    std::int32_t length = 0;
    // Called only for the transfer type it leaves behind; the listing itself is not looked at.
    GetFTPDirectory("/", &listing, &length);

    ASSERT_EQ(DownloadFTPFile((local / "bin.dat").c_str(), "bin.dat", record_progress, 0), 0);
    EXPECT_EQ(read_file_bytes(local / "bin.dat"), bytes);
    ASSERT_FALSE(progress.reports.empty());
    // With SIZE refused the backend has no total to give, and the host sees 0.
    EXPECT_EQ(progress.reports.front().total, 0);
}

TEST_F(SocketTransfers, CancelFailsAndTheSessionGoesOn) {
    const auto bytes = random_bytes(3'000'000, 24);
    write_file(remote("big.bin"), bytes);
    write_file(local / "big.bin", bytes);

    // The very first report asks for the cancel. A count of exactly 1 afterwards shows that the
    // transfer stopped there, with most of the 3,000,000 bytes still to come.
    progress.abort_at = 1;
    EXPECT_EQ(DownloadFTPFile((local / "got.bin").c_str(), "big.bin", record_progress, 0), 1);
    EXPECT_EQ(progress.calls, 1u);

    // Clears the count and the abort setting of the download, so that the upload is judged by its
    // own first report.
    progress = {};
    progress.abort_at = 1;
    EXPECT_EQ(UploadFTPFile((local / "big.bin").c_str(), "copy.bin", record_progress, 0), 1);
    EXPECT_EQ(progress.calls, 1u);

    progress = {};
    // A full transfer on the same session shows that the control connection is still in step. A
    // reply left over from either cancelled transfer would be taken as the answer to a later
    // command.
    EXPECT_EQ(DownloadFTPFile((local / "again.bin").c_str(), "big.bin", nullptr, 0), 0)
        << last_response();
    EXPECT_EQ(read_file_bytes(local / "again.bin"), bytes);
}

TEST_F(SocketTransfers, MissingLocalFileStoresNothing) {
    // No report and no remote file: the upload has to fail before the server is asked to store
    // anything, or an empty x.bin could be left there.
    EXPECT_EQ(UploadFTPFile((local / "absent.bin").c_str(), "x.bin", record_progress, 0), 1);
    EXPECT_EQ(progress.calls, 0u);
    EXPECT_FALSE(fs::exists(remote("x.bin")));
}

TEST_F(SocketTransfers, RefusedDownloadLeavesTheLocalFileUntouched) {
    write_file(local / "keep.txt", "precious");
    // The local name already exists while the remote one does not. Opening the local file for
    // writing before the server accepts the download would empty it.
    EXPECT_EQ(DownloadFTPFile((local / "keep.txt").c_str(), "missing.bin", record_progress, 0), 1);
    EXPECT_EQ(read_file(local / "keep.txt"), "precious");
    EXPECT_EQ(last_response().substr(0, 4), "550 ");
}

TEST_F(SocketTransfers, CallbacksBelow65536AndOfEarlierTransfersAreNeverCalled) {
    write_file(local / "a.bin", random_bytes(10'000, 25));
    // Address 1 can't be called without crashing, so a transfer that returns 0 shows that the
    // pointer was treated as no callback.
    const auto low = reinterpret_cast<ProgressCallback>(std::uintptr_t{1});
    EXPECT_EQ(UploadFTPFile((local / "a.bin").c_str(), "a.bin", low, 0), 0);
    EXPECT_EQ(DownloadFTPFile((local / "b.bin").c_str(), "a.bin", low, 0), 0);
    EXPECT_EQ(read_file(local / "b.bin"), read_file(local / "a.bin"));

    ASSERT_EQ(UploadFTPFile((local / "a.bin").c_str(), "c.bin", record_progress, 0), 0);
    // Taken after the upload and compared after the listing. The listing also moves data, so a
    // callback kept from the upload would raise the count.
    const std::size_t calls = progress.calls;
    ASSERT_GT(calls, 0u);
    char* listing = nullptr;
    std::int32_t length = 0;
    GetFTPDirectory("/", &listing, &length);
    // Confirms that the listing really arrived; otherwise the unchanged count below would prove
    // nothing.
    EXPECT_NE(std::string(listing).find("c.bin"), std::string::npos);
    EXPECT_EQ(progress.calls, calls);
}

// A server that connects from port 20 in active mode meets each earlier data connection
// again unless every transfer listens on a port of its own: the server's side of a
// finished download stays in TIME_WAIT on the same four addresses and ports, and a
// connect onto it fails. Linux takes such a TIME_WAIT over when both sides use TCP
// timestamps or on loopback (net.ipv4.tcp_tw_reuse=2); many systems do not. So the
// transfers run in a child process with a network namespace of its own, without either.
constexpr int no_namespace = 125;

// Brings up the loopback interface of the calling process's network namespace.
bool loopback_up() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    bool up = ::ioctl(s, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags |= IFF_UP;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    ::close(s);
    return up;
}

bool set_sysctl(const char* file, const char* value) {
    std::ofstream out(file);
    return static_cast<bool>(out << value << '\n' << std::flush);
}

int in_strict_network(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Nothing of gtest's may run on in the child: a throw ends it with its own code.
        int code = no_namespace;
        try {
            if (::unshare(CLONE_NEWNET) == 0 && loopback_up() &&
                set_sysctl("/proc/sys/net/ipv4/tcp_tw_reuse", "0") &&
                set_sysctl("/proc/sys/net/ipv4/tcp_timestamps", "0")) {
                code = body();
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            code = 126;
        }
        ::_exit(code);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

class ActiveFromPort20 : public ::testing::TestWithParam<std::uint8_t> {};

// 0, or the number of the first transfer that failed (1-based), 100 when the session
// did not open.
int transfers_in_a_row(std::uint8_t backend) {
    vsftpd_options o;
    o.address = unique_loopback_address();
    o.port = 21;
    o.anonymous = false;
    o.extra_config = {"connect_from_port_20=YES", "pasv_enable=NO"};
    vsftpd_server server(o);
    temp_dir local{"active-port-20"};
    const auto bytes = random_bytes(1024, 61);
    write_file(server.root() / "small.bin", bytes);
    write_file(local / "up.bin", bytes);
    server.hand_over();
    if (InitializeFTPSession(backend, 1, server.address().c_str(), "test", "secret", "21", nullptr,
                             nullptr, 0, 0, 0) != 0) {
        std::fprintf(stderr, "session: %s\n", last_response().c_str());
        FinalizeFTPSession();
        return 100;
    }
    int failed = 0;
    for (int i = 0; i < 40 && failed == 0; ++i) {
        const fs::path down = local / ("down-" + std::to_string(i % 4) + ".bin");
        const std::string up = "up-" + std::to_string(i % 4) + ".bin";
        if (DownloadFTPFile(down.c_str(), "small.bin", nullptr, 0) != 0 ||
            read_file_bytes(down) != bytes) {
            failed = 2 * i + 1;
        } else if (UploadFTPFile((local / "up.bin").c_str(), up.c_str(), nullptr, 0) != 0 ||
                   read_file_bytes(server.root() / up) != bytes) {
            failed = 2 * i + 2;
        }
    }
    if (failed != 0) {
        std::fprintf(stderr, "transfer %d: %s\n", failed, last_response().c_str());
    }
    FinalizeFTPSession();
    return failed;
}

TEST_P(ActiveFromPort20, EveryTransferInARowConnects) {
    const int result = in_strict_network([&] { return transfers_in_a_row(GetParam()); });
    if (result == no_namespace) {
        GTEST_SKIP() << "no network namespace of its own here";
    }
    EXPECT_EQ(result, 0) << "0: all 80 transfers; 100: no session; 126: an exception; else "
                            "the first transfer that failed";
}

INSTANTIATE_TEST_SUITE_P(Backends, ActiveFromPort20, ::testing::Values(1, 2), [](const auto& info) {
    return info.param == 1 ? std::string("System") : std::string("Socket");
});

} // namespace
} // namespace vt::test
