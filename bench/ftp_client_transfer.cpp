// GetSync and PutSync of a large file through TFtpClient against vsftpd on loopback, in
// passive and active mode, with curl moving the same file against the same server in the
// same run. For each transfer: MB/s (10^6 bytes per second) and the client's processor
// seconds per GiB, ours from getrusage around the call, curl's from wait4; the server's
// processor time counts on neither side. Downloads go to /dev/null on both sides.
//
// Usage: ftp_client_transfer [runs] [MiB]   (defaults: 3 runs of 1024 MiB; median by time)
#include "command_line.hpp"
#include "ftp_client/ftp_client.hpp"
#include "support/files.hpp"
#include "support/peers.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

struct measure {
    double wall = 0; // seconds
    double cpu = 0;  // processor seconds, user and system
};

double seconds_of(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double own_cpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "ftp_client_transfer: %s\n", why.c_str());
    std::exit(1);
}

measure curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/curl", "-s", "-S"});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = steady::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        give_up("curl failed");
    return {std::chrono::duration<double>(steady::now() - start).count(),
            seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)};
}

// One blocking call of a logged-in client, timed.
template <class Call> measure ours(Call&& call) {
    const auto start = steady::now();
    const double cpu = own_cpu();
    if (!call())
        give_up("client transfer failed");
    return {std::chrono::duration<double>(steady::now() - start).count(), own_cpu() - cpu};
}

measure median(std::vector<measure> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const measure& a, const measure& b) { return a.wall < b.wall; });
    return runs[runs.size() / 2];
}

void print_pair(const char* what, const measure& mine, const measure& theirs, std::uint64_t bytes) {
    const double gib = static_cast<double>(bytes) / (1u << 30);
    const auto line = [&](const char* who, const measure& m) {
        std::printf("  %-8s %-8s %8.0f MB/s %7.2f CPU s/GiB\n", what, who,
                    static_cast<double>(bytes) / m.wall / 1e6, m.cpu / gib);
    };
    line("curl", theirs);
    line("client", mine);
    std::printf("  %-8s client/curl: time %.2f, CPU per GiB %.2f\n", what, mine.wall / theirs.wall,
                mine.cpu / std::max(theirs.cpu, 1e-9));
}

} // namespace

int main(int argc, char** argv) {
    const int runs = static_cast<int>(vt::bench::number_argument(argc, argv, 1, 3));
    const std::uint64_t size = vt::bench::number_argument(argc, argv, 2, 1024) << 20;

    vt::test::ensure_unix_account();
    vt::test::vsftpd_server server;
    vt::test::temp_dir local("bench-ftp-client");
    {
        // Real bytes: the server reads them from the page cache, not a hole.
        std::ofstream out(local / "big.bin", std::ios::binary);
        const std::vector<std::uint8_t> chunk = vt::test::random_bytes(1 << 20, 42);
        for (std::uint64_t done = 0; done < size; done += chunk.size())
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(chunk.size()));
    }
    std::filesystem::copy_file(local / "big.bin", server.root() / "big.bin");
    server.hand_over();
    const std::string url =
        "ftp://test:secret@" + server.address() + ":" + std::to_string(server.port()) + "/";

    std::printf("%d runs of %llu MiB against vsftpd on %s (median by time)\n", runs,
                static_cast<unsigned long long>(size >> 20), server.address().c_str());
    for (const bool passive : {true, false}) {
        vt::ftp::TFtpClient client;
        client.HostName = server.address();
        client.Port = std::to_string(server.port());
        client.UserName = "test";
        client.PassWord = "secret";
        if (passive) {
            // Going through a proxy type once is how a direct client asks for PASV.
            client.ConnectionType(vt::ftp::TFtpConnectionType::ftpProxy);
            client.ConnectionType(vt::ftp::TFtpConnectionType::ftpDirect);
        }
        if (!client.LoginSync() || !client.TypeBinarySync())
            give_up("login failed: " + client.ErrorMessage());
        // curl's active mode announces the control connection's address, as we do.
        const std::vector<std::string> mode =
            passive ? std::vector<std::string>{} : std::vector<std::string>{"-P", "-"};

        std::vector<measure> curl_get, curl_put, our_get, our_put;
        for (int i = 0; i < runs; ++i) {
            std::vector<std::string> get_args = mode;
            get_args.insert(get_args.end(), {"-o", "/dev/null", url + "big.bin"});
            curl_get.push_back(curl(get_args));
            client.HostFileName = "big.bin";
            client.LocalFileName("/dev/null");
            our_get.push_back(ours([&] { return client.GetSync(); }));

            std::vector<std::string> put_args = mode;
            put_args.insert(put_args.end(),
                            {"-T", (local / "big.bin").string(), url + "up-curl.bin"});
            curl_put.push_back(curl(put_args));
            client.HostFileName = "up-client.bin";
            client.LocalFileName((local / "big.bin").string());
            our_put.push_back(ours([&] { return client.PutSync(); }));
            if (std::filesystem::file_size(server.root() / "up-client.bin") != size)
                give_up("upload incomplete");
            std::filesystem::remove(server.root() / "up-curl.bin");
            std::filesystem::remove(server.root() / "up-client.bin");
        }
        std::printf("%s mode\n", passive ? "passive" : "active");
        print_pair("GetSync", median(our_get), median(curl_get), size);
        print_pair("PutSync", median(our_put), median(curl_put), size);
    }
    return 0;
}
