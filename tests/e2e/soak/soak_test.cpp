// Long runs through the exports against pyftpdlib, each backend: many operations in one
// session, and many sessions opened and closed. Open descriptors and resident memory are
// sampled as it goes and must stay flat once the first tenth (warm-up) is done.
//
// The counts come from VT_SOAK_OPERATIONS and VT_SOAK_SESSIONS (CI runs the defaults;
// scripts/soak the full run); each run prints its figures on one "soak:" line.
#include "support/files.hpp"
#include "support/peers.hpp"
#include "vt_ftplib.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vt::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true; // freed memory sits in quarantine: resident size grows
#else
constexpr bool sanitized = false;
#endif

// Growth of the resident size allowed after the warm-up: allocator caches settle in
// steps of a few pages, a leak of even 100 bytes per operation shows over the runs.
constexpr long rss_slack_kib = 2048;

long count_from_env(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) {
        return fallback;
    }
    const long v = std::strtol(text, nullptr, 10);
    return v > 0 ? v : fallback;
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct sample {
    long step;
    std::size_t descriptors;
    long rss_kib;
};

// Samples about ten times over the run and once at its end; the first sample is taken
// after the warm-up tenth.
class sampler {
public:
    explicit sampler(long total)
        : FWarmUp(total / 10), FEvery(std::max(1L, (total - total / 10) / 10)) {}
    void at(long step) {
        if (step >= FWarmUp && ((step - FWarmUp) % FEvery == 0)) {
            FSamples.push_back({step, open_descriptors(), resident_kib()});
        }
    }
    void at_end(long step) { FSamples.push_back({step, open_descriptors(), resident_kib()}); }
    void check(const std::string& what, long total, double seconds) const {
        ASSERT_GE(FSamples.size(), 2u);
        const sample& first = FSamples.front();
        std::size_t fd_max = 0;
        long rss_max = 0;
        for (const sample& s : FSamples) {
            fd_max = std::max(fd_max, s.descriptors);
            rss_max = std::max(rss_max, s.rss_kib);
        }
        std::printf("soak: %s: %ld in %.1f s (%.0f/s); descriptors %zu -> %zu (max %zu); "
                    "RSS %ld -> %ld KiB (max %ld)\n",
                    what.c_str(), total, seconds, total / seconds, first.descriptors,
                    FSamples.back().descriptors, fd_max, first.rss_kib, FSamples.back().rss_kib,
                    rss_max);
        for (const sample& s : FSamples) {
            EXPECT_EQ(s.descriptors, first.descriptors) << what << " at step " << s.step;
        }
        if (!sanitized) {
            EXPECT_LE(rss_max - first.rss_kib, rss_slack_kib) << what;
        }
    }

private:
    long FWarmUp;
    long FEvery;
    std::vector<sample> FSamples;
};

enum class backend { system, socket };

std::string name_of(backend b) {
    return b == backend::system ? "system" : "socket";
}

class Soak : public ::testing::TestWithParam<backend> {
protected:
    // The socket backend always connects to port 21: the server gets port 21 on a
    // loopback address of its own.
    std::int32_t open_session() {
        const bool system = GetParam() == backend::system;
        return InitializeFTPSession(system ? 1 : 2, 1, server.address().c_str(), "test", "secret",
                                    "21", nullptr, nullptr, 0, 0, 1);
    }

    pyftpd_server server{[] {
        pyftpd_options o;
        o.address = unique_loopback_address();
        o.port = 21;
        return o;
    }()};
    temp_dir local{"soak"};
};

TEST_P(Soak, OperationsInOneSession) {
    const long total = count_from_env("VT_SOAK_OPERATIONS", 3000);
    const std::vector<std::uint8_t> bytes = random_bytes(16 * 1024, 0x50A);
    write_file(server.root() / "file.bin", bytes);
    write_file(local / "up.bin", bytes);
    ASSERT_EQ(open_session(), 0) << GetLastFTPResponse();

    sampler samples(total);
    const auto start = std::chrono::steady_clock::now();
    const std::filesystem::path got = local / "got.bin";
    for (long i = 1; i <= total; ++i) {
        std::int32_t rc = 0;
        // Mostly listings and downloads, with folder and rename round trips; an upload
        // now and then (the socket backend pauses 100 ms at the end of each).
        switch (i % 100 == 0 ? 4 : i % 4) {
        case 0: {
            char* text = nullptr;
            std::int32_t length = 0;
            rc = GetFTPDirectory("/", &text, &length);
            rc = length > 0 ? 0 : 1;
            break;
        }
        case 1:
            rc = DownloadFTPFile(got.c_str(), "file.bin", nullptr, 0);
            break;
        case 2:
            rc = CreateFTPFolder("d");
            rc = rc == 0 ? DeleteFTPFolder("d") : rc;
            break;
        case 3:
            rc = RenameFTPFile("file.bin", "moved.bin");
            rc = rc == 0 ? RenameFTPFile("moved.bin", "file.bin") : rc;
            break;
        default:
            rc = UploadFTPFile((local / "up.bin").c_str(), "up.bin", nullptr, 0);
            break;
        }
        ASSERT_EQ(rc, 0) << "operation " << i << ": " << GetLastFTPResponse();
        samples.at(i);
    }
    samples.at_end(total);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(read_file_bytes(got), bytes);
    if (total >= 100) {
        EXPECT_EQ(read_file_bytes(server.root() / "up.bin"), bytes);
    }
    FinalizeFTPSession();
    samples.check(name_of(GetParam()) + " operations in one session", total, seconds);
}

TEST_P(Soak, SessionsOpenedAndClosed) {
    const long total = count_from_env("VT_SOAK_SESSIONS", 600);
    sampler samples(total);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 1; i <= total; ++i) {
        ASSERT_EQ(open_session(), 0) << "session " << i << ": " << GetLastFTPResponse();
        ASSERT_EQ(CreateFTPFolder("d"), 0) << "session " << i;
        ASSERT_EQ(DeleteFTPFolder("d"), 0) << "session " << i;
        FinalizeFTPSession();
        samples.at(i);
    }
    samples.at_end(total);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    samples.check(name_of(GetParam()) + " sessions opened and closed", total, seconds);
}

INSTANTIATE_TEST_SUITE_P(Backends, Soak, ::testing::Values(backend::system, backend::socket),
                         [](const ::testing::TestParamInfo<backend>& info) {
                             return name_of(info.param);
                         });

} // namespace
} // namespace vt::test
