// 1 GiB downloads and uploads through the system FTP engine's 512-byte calls against
// vsftpd on loopback, with curl moving the same file in the same run for comparison.
// Reports the median of the runs: MB/s (10^6 bytes per second) and processor seconds per
// GiB of the client alone (the server's processor time is not counted on either side).
//
// Usage: wininet_transfer [runs] [MiB]   (defaults: 3 runs of 1024 MiB)
#include "support/files.hpp"
#include "support/peers.hpp"
#include "system_engine/wininet.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace wi = vt::platform::wininet;
using clock_type = std::chrono::steady_clock;

// One timed transfer. median() picks whole samples by seconds, so the two figures it yields come
// from the same run.
struct sample {
    double seconds = 0;
    double cpu_seconds = 0;
};

// User and system time together. The microsecond parts are summed before dividing, so 1 s 600000
// us user and 0 s 700000 us system give 1 + 1.3 = 2.3 s.
double cpu_of(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_SELF takes in every thread of this process but no child, so curl's processor time never
// leaks into the engine's figures.
double self_cpu() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return cpu_of(u);
}

// Runs the program to its end; the sample holds its wall time and its processor time.
sample run_child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        // execv wants non-const pointers. They point into the strings of argv, which must stay
        // alive and unchanged until the fork.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // Taken before the fork, so curl's time includes process start, connecting and logging in.
    const auto start = clock_type::now();
    const pid_t pid = ::fork();
    // execv returns only on failure. _exit then ends the child without flushing stdio buffers
    // copied from the parent, and 127 fails the status check below.
    if (pid == 0) {
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    sample s;
    s.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    s.cpu_seconds = cpu_of(usage);
    // A failed run ends the whole benchmark, so its time never reaches a median.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
        std::exit(1);
    }
    return s;
}

// A logged-in engine session for one transfer. Pass it by reference: a copy's destructor would
// close the same root again.
struct engine_link {
    wi::HINTERNET root = 0;
    wi::HINTERNET conn = 0;
    engine_link(const std::string& host, std::uint16_t port) {
        root = wi::InternetOpenA("bench", wi::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        conn = wi::InternetConnectA(root, host.c_str(), port, "test", "secret",
                                    wi::INTERNET_SERVICE_FTP, wi::INTERNET_FLAG_PASSIVE, 0);
        if (conn == 0) {
            std::fprintf(stderr, "login failed: %u\n", vt::platform::GetLastError());
            std::exit(1);
        }
    }
    ~engine_link() { wi::InternetCloseHandle(root); }
};

// Times open, reads and close on a link that is already logged in; the data is dropped, as curl's
// goes to /dev/null.
sample engine_download(engine_link& link, std::uint64_t expected) {
    const auto start = clock_type::now();
    const double cpu = self_cpu();
    const wi::HINTERNET file =
        wi::FtpOpenFileA(link.conn, "big.bin", wi::GENERIC_READ, wi::FTP_TRANSFER_TYPE_BINARY, 0);
    char block[512];
    std::uint64_t total = 0;
    wi::DWORD got = 0;
    // A failed read and the end of the file both stop this loop; comparing total with expected
    // afterwards tells them apart.
    while (file != 0 && wi::InternetReadFile(file, block, sizeof block, &got) && got > 0) {
        total += got;
    }
    const bool closed = file != 0 && wi::InternetCloseHandle(file);
    // Read after the close, so whatever closing the transfer costs is part of the sample.
    sample s{std::chrono::duration<double>(clock_type::now() - start).count(), self_cpu() - cpu};
    if (!closed || total != expected) {
        std::fprintf(stderr, "engine download failed: %llu bytes, error %u\n",
                     static_cast<unsigned long long>(total), vt::platform::GetLastError());
        std::exit(1);
    }
    return s;
}

sample engine_upload(engine_link& link, std::uint64_t size) {
    char block[512];
    for (std::size_t i = 0; i < sizeof block; ++i) {
        // The cast keeps the low eight bits: i = 8 gives 255, i = 9 gives 286 and so 30. The block
        // is filled before the clock starts.
        block[i] = static_cast<char>(i * 31 + 7);
    }
    const auto start = clock_type::now();
    const double cpu = self_cpu();
    const wi::HINTERNET file = wi::FtpOpenFileA(link.conn, "up-engine.bin", wi::GENERIC_WRITE,
                                                wi::FTP_TRANSFER_TYPE_BINARY, 0);
    bool ok = file != 0;
    // size is a whole number of MiB, hence a multiple of 512: each MiB takes exactly 2048 calls
    // and nothing is left over.
    for (std::uint64_t done = 0; ok && done < size; done += sizeof block) {
        wi::DWORD written = 0;
        ok = wi::InternetWriteFile(file, block, sizeof block, &written) && written == sizeof block;
    }
    // ok stands last so that an opened file is closed even after a failed write; put first, it
    // would skip the close.
    ok = file != 0 && wi::InternetCloseHandle(file) && ok;
    sample s{std::chrono::duration<double>(clock_type::now() - start).count(), self_cpu() - cpu};
    if (!ok) {
        std::fprintf(stderr, "engine upload failed: error %u\n", vt::platform::GetLastError());
        std::exit(1);
    }
    return s;
}

// Sorts its own copy. An even count gives the slower of the middle two (4 runs: index 2). runs
// must not be empty.
sample median(std::vector<sample> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const sample& a, const sample& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

void report(const char* what, const sample& s, std::uint64_t bytes, const sample* reference) {
    const double gib = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    const double mbps = static_cast<double>(bytes) / s.seconds / 1e6;
    std::printf("%-22s %9.0f MB/s %8.2f CPU s/GiB", what, mbps, s.cpu_seconds / gib);
    if (reference != nullptr) {
        // Both sides moved the same bytes, so the inverse ratio of times is the ratio of speeds:
        // curl 2 s, engine 4 s prints 50%.
        std::printf("   %5.0f%% of curl", 100.0 * reference->seconds / s.seconds);
    }
    std::printf("\n");
}

// argv[index] as a whole number, or fallback when it is absent or not a number.
std::uint64_t number_argument(int argc, char** argv, int index, std::uint64_t fallback) {
    if (argc <= index) {
        return fallback;
    }
    std::uint64_t value = 0;
    const char* end = argv[index] + std::strlen(argv[index]);
    const auto [ptr, ec] = std::from_chars(argv[index], end, value);
    // The whole argument must be digits: "12x" stops short of end, "-5" and out-of-range values
    // set ec, and 0 also gives the fallback.
    return ec == std::errc() && ptr == end && value > 0 ? value : fallback;
}

} // namespace

int main(int argc, char** argv) {
    // Narrowing to int can turn a huge argument into 0 or less; at least one run is needed for
    // median().
    const int runs = std::max(1, static_cast<int>(number_argument(argc, argv, 1, 3)));
    const std::uint64_t mib = number_argument(argc, argv, 2, 1024);
    const std::uint64_t size = mib * 1024 * 1024;

    vt::test::vsftpd_server server;
    const std::string url_base =
        "ftp://test:secret@" + server.address() + ":" + std::to_string(server.port()) + "/";
    {
        // Real bytes, not a sparse file: the server reads them from the page cache.
        std::ofstream out(server.root() / "big.bin", std::ios::binary);
        std::vector<char> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = static_cast<char>(i * 131 + 17);
        }
        // size is a multiple of the 1 MiB chunk, so the file is exactly size bytes long, which
        // engine_download checks.
        for (std::uint64_t done = 0; done < size; done += chunk.size()) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    vt::test::temp_dir local("bench-wininet");
    std::filesystem::copy_file(server.root() / "big.bin", local / "big.bin");
    server.hand_over();

    std::vector<sample> curl_down, engine_down, curl_up, engine_up;
    // curl and the engine alternate within each run, so a slow change in the machine's load
    // touches both.
    for (int i = 0; i < runs; ++i) {
        curl_down.push_back(
            run_child({"/usr/bin/curl", "-s", "-S", "-o", "/dev/null", url_base + "big.bin"}));
        {
            // Logging in happens here, outside engine_download's clock; the session is closed at
            // the end of the block, before the next curl starts.
            engine_link link(server.address(), server.port());
            engine_down.push_back(engine_download(link, size));
        }
        curl_up.push_back(run_child({"/usr/bin/curl", "-s", "-S", "-T",
                                     (local / "big.bin").string(), url_base + "up-curl.bin"}));
        {
            engine_link link(server.address(), server.port());
            engine_up.push_back(engine_upload(link, size));
        }
        // Each run's uploads thus start without an existing target, and disk use doesn't grow with
        // the number of runs.
        std::filesystem::remove(server.root() / "up-curl.bin");
        std::filesystem::remove(server.root() / "up-engine.bin");
    }
    std::printf("%d runs of %llu MiB against vsftpd on loopback (median by time)\n", runs,
                static_cast<unsigned long long>(mib));
    const sample cd = median(curl_down), ed = median(engine_down);
    const sample cu = median(curl_up), eu = median(engine_up);
    report("download curl", cd, size, nullptr);
    report("download engine 512 B", ed, size, &cd);
    report("upload curl", cu, size, nullptr);
    report("upload engine 512 B", eu, size, &cu);
    return 0;
}
