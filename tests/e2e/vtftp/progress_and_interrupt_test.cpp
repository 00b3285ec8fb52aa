// The progress display on a terminal, and Ctrl-C during a transfer: the transfer is
// cancelled through the abort flag, the session ends and vtftp exits with 130.
#include "tool_fixture.hpp"

#include <csignal>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

class VtftpProgress : public tool_test, public ::testing::WithParamInterface<tool_backend> {
protected:
    VtftpProgress() : tool_test(GetParam()) {}
};

TEST_P(VtftpProgress, TerminalShowsAProgressBarUnlessQuiet) {
    write_file(FWork / "up.bin", random_bytes(2 * 1024 * 1024, 3));
    const std::string backend = backend_name(GetParam());
    tool_on_terminal shown({"--backend", backend, target(), "put", "up.bin"}, options());
    auto r = shown.wait(60s);
    ASSERT_EQ(r.exit_code, 0) << said(r);
    EXPECT_NE(r.out.find("up.bin  ["), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("100%"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2.00 MiB / 2.00 MiB"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find('\r'), std::string::npos) << "redrawn in place: " << r.out;

    tool_on_terminal quiet({"--backend", backend, "-q", target(), "put", "up.bin", "again.bin"},
                           options());
    auto q = quiet.wait(60s);
    ASSERT_EQ(q.exit_code, 0) << said(q);
    EXPECT_EQ(q.out.find("MiB"), std::string::npos) << q.out;
    EXPECT_TRUE(fs::exists(root() / "again.bin"));

    // Downloads know their size too, with either engine.
    tool_on_terminal down({"--backend", backend, target(), "get", "again.bin", "down.bin"},
                          options());
    auto d = down.wait(60s);
    ASSERT_EQ(d.exit_code, 0) << said(d);
    EXPECT_NE(d.out.find("again.bin  ["), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("100%"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("2.00 MiB / 2.00 MiB"), std::string::npos) << d.out;
}

TEST_P(VtftpProgress, MirrorShowsFilesDoneAndBytes) {
    fs::create_directories(root() / "tree" / "sub");
    write_file(root() / "tree" / "a.bin", random_bytes(300000, 1));
    write_file(root() / "tree" / "sub" / "b.bin", random_bytes(200000, 2));
    write_file(root() / "tree" / "sub" / "c.txt", "c");
    tool_on_terminal shown(
        {"--backend", backend_name(GetParam()), target(), "mirror", "--parallel", "2", "tree"},
        options());
    auto r = shown.wait(60s);
    ASSERT_EQ(r.exit_code, 0) << said(r);
    EXPECT_NE(r.out.find("mirror: 3/3 files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("488 KiB / 488 KiB"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 transferred"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Backends, VtftpProgress,
                         ::testing::Values(tool_backend::system, tool_backend::socket),
                         [](const auto& info) { return backend_name(info.param); });

// vsftpd sends at a fixed slow rate, so a download is still running when Ctrl-C comes
// (and while it runs, the password given in the address is gone from the process list).
class VtftpInterrupt : public ::testing::TestWithParam<tool_backend> {};

TEST_P(VtftpInterrupt, CtrlCCancelsTheTransferAndExitsWith130) {
    ensure_unix_account();
    vsftpd_options options;
    if (GetParam() == tool_backend::socket) {
        options.address = unique_loopback_address();
        options.port = 21;
    }
    options.extra_config = {"local_max_rate=262144"};
    vsftpd_server server(options);
    constexpr std::size_t size = 16 * 1024 * 1024;
    write_file(server.root() / "slow.bin", random_bytes(size, 11));
    server.hand_over();

    temp_dir home("vtftp-home");
    tool_options o;
    o.home = home.path();
    // The password rides in the address here, so the running process can show whether
    // it still carries it on its command line.
    std::string target =
        "ftp://" + std::string(unix_user) + ":" + unix_password + "@" + server.address();
    if (server.port() != 21) {
        target += ":" + std::to_string(server.port());
    }
    const fs::path local = home.path() / "slow.bin";
    tool_process process({"-q", "--backend", backend_name(GetParam()), target, "get", "slow.bin"},
                         o);
    // The download goes to a temporary file beside slow.bin until it is complete.
    auto bytes_arrived = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home.path(), ec)) {
            if (e.path().filename().string().rfind("slow.bin", 0) == 0 &&
                fs::file_size(e.path(), ec) > 0 && !ec) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(wait_until(bytes_arrived, 30s)) << "the download never started\n" << server.logs();
    const std::string cmdline = read_file("/proc/" + std::to_string(process.pid()) + "/cmdline");
    EXPECT_NE(cmdline.find(server.address()), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(unix_password), std::string::npos) << "visible to ps: " << cmdline;
    process.send_signal(SIGINT);
    auto r = process.wait(20s);
    EXPECT_FALSE(r.timed_out) << said(r);
    EXPECT_EQ(r.exit_code, 130) << said(r);
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(local)) << "an incomplete download took the file's name";
}

INSTANTIATE_TEST_SUITE_P(Backends, VtftpInterrupt,
                         ::testing::Values(tool_backend::system, tool_backend::socket),
                         [](const auto& info) { return backend_name(info.param); });

} // namespace
} // namespace vt::test
