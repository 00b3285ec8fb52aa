// mirror with each engine against pyftpdlib, vsftpd and pure-ftpd: a tree with nested
// and empty folders, names with spaces and UTF-8 up and back byte for byte, --delete,
// --only-newer, --dry-run, --exclude, and an interrupted mirror resumed. And a transfer
// cut by the server going away: exit 8, or with --retry resumed once it is back.
#include "tool_fixture.hpp"

#include <csignal>
#include <map>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

// Every file (path -> bytes) and directory (path -> "<dir>") under top.
std::map<std::string, std::string> tree_of(const fs::path& top) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(top)) {
        const std::string rel = e.path().lexically_relative(top).generic_string();
        out[rel] = e.is_directory() ? std::string("<dir>") : read_file(e.path());
    }
    return out;
}

void make_tree(const fs::path& top) {
    fs::create_directories(top / "nested" / "deeper" / "deepest");
    fs::create_directories(top / "empty");
    fs::create_directories(top / "nested" / "empty too");
    write_file(top / "top.txt", "top\n");
    write_file(top / "with space.txt", "spaced");
    write_file(top / "nested" / "caf\xc3\xa9 \xe2\x82\xac.bin", random_bytes(200 * 1024 + 1, 3));
    write_file(top / "nested" / "deeper" / "big.bin", random_bytes(1024 * 1024 + 5, 4));
    write_file(top / "nested" / "deeper" / "deepest" / "zero", "");
    for (int i = 0; i < 12; ++i) {
        write_file(top / "nested" / ("f" + std::to_string(i)), random_bytes(1000 + i, i));
    }
}

enum class server_kind { pyftpdlib, vsftpd, pureftpd };

struct mirror_param {
    server_kind server;
    tool_backend backend;
};

std::string param_name(const mirror_param& p) {
    const char* server = p.server == server_kind::pyftpdlib ? "pyftpdlib"
                         : p.server == server_kind::vsftpd  ? "vsftpd"
                                                            : "pureftpd";
    return std::string(server) + "_" + backend_name(p.backend);
}

class VtftpMirror : public ::testing::TestWithParam<mirror_param> {
protected:
    void SetUp() override {
        const mirror_param p = GetParam();
        std::string address = "127.0.0.1";
        std::uint16_t port = 0;
        if (p.backend == tool_backend::socket) {
            address = unique_loopback_address();
        }
        if (p.server == server_kind::pyftpdlib) {
            pyftpd_options o;
            o.address = address;
            o.port = port;
            FServer = std::make_unique<pyftpd_server>(o);
            FUser = "test";
            FPassword = "secret";
        } else if (p.server == server_kind::vsftpd) {
            ensure_unix_account();
            vsftpd_options o;
            o.address = address;
            o.port = port;
            FServer = std::make_unique<vsftpd_server>(o);
            FUser = unix_user;
            FPassword = unix_password;
        } else {
            if (!pureftpd_server::available()) {
                GTEST_SKIP() << "pure-ftpd is not unpacked here";
            }
            ensure_unix_account();
            pureftpd_options o;
            o.address = address;
            o.port = port;
            FServer = std::make_unique<pureftpd_server>(o);
            FUser = "test";
            FPassword = "secret";
        }
        FWork = FHome.make_dir("work");
    }

    tool_result tool(const std::vector<std::string>& words) const {
        tool_options o;
        o.home = FHome.path();
        o.cwd = FWork;
        o.env["VTFTP_PASSWORD"] = FPassword;
        std::vector<std::string> args{"-q", "--backend", backend_name(GetParam().backend),
                                      FUser + "@" + FServer->address() + ":" +
                                          std::to_string(FServer->port())};
        args.insert(args.end(), words.begin(), words.end());
        return run_tool(args, o);
    }

    temp_dir FHome{"vtftp-home"};
    fs::path FWork;
    std::unique_ptr<ftp_server> FServer;
    std::string FUser;
    std::string FPassword;
};

TEST_P(VtftpMirror, TreeGoesUpAndComesBackByteForByte) {
    make_tree(FWork / "tree");
    auto up = tool({"mirror", "-R", "--parallel", "4", "tree", "up"});
    ASSERT_EQ(up.exit_code, 0) << said(up) << FServer->logs();
    EXPECT_EQ(tree_of(FServer->root() / "up"), tree_of(FWork / "tree"));

    auto down = tool({"mirror", "--parallel", "3", "up", "back"});
    ASSERT_EQ(down.exit_code, 0) << said(down);
    EXPECT_EQ(tree_of(FWork / "back"), tree_of(FWork / "tree"));

    // One session, and into an existing local copy: nothing is left to do.
    auto again = tool({"mirror", "--dry-run", "up", "back"});
    ASSERT_EQ(again.exit_code, 0) << said(again);
    EXPECT_EQ(again.out, "") << "an up-to-date copy needs no transfer";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, VtftpMirror,
    ::testing::Values(mirror_param{server_kind::pyftpdlib, tool_backend::system},
                      mirror_param{server_kind::pyftpdlib, tool_backend::socket},
                      mirror_param{server_kind::vsftpd, tool_backend::system},
                      mirror_param{server_kind::vsftpd, tool_backend::socket},
                      mirror_param{server_kind::pureftpd, tool_backend::system},
                      mirror_param{server_kind::pureftpd, tool_backend::socket}),
    [](const auto& info) { return param_name(info.param); });

class VtftpMirrorChoices : public tool_test, public ::testing::WithParamInterface<tool_backend> {
protected:
    VtftpMirrorChoices() : tool_test(GetParam()) {}
};

TEST_P(VtftpMirrorChoices, DeleteOnlyNewerDryRunAndExclude) {
    fs::create_directories(root() / "src" / "sub");
    write_file(root() / "src" / "a.txt", "a1");
    write_file(root() / "src" / "sub" / "b.txt", "b1");
    write_file(root() / "src" / "skip.tmp", "t");
    auto first = tool({"mirror", "--exclude", "*.tmp", "src", "copy"});
    ASSERT_EQ(first.exit_code, 0) << said(first);
    EXPECT_FALSE(fs::exists(FWork / "copy" / "skip.tmp")) << "--exclude";
    EXPECT_EQ(read_file(FWork / "copy" / "sub" / "b.txt"), "b1");

    // Local extras, a locally newer changed file, and a changed file on the server.
    write_file(FWork / "copy" / "extra.txt", "x");
    fs::create_directories(FWork / "copy" / "old dir");
    write_file(FWork / "copy" / "a.txt", "local edit");
    fs::last_write_time(FWork / "copy" / "a.txt",
                        fs::file_time_type::clock::now() + std::chrono::hours(24));
    write_file(root() / "src" / "sub" / "b.txt", "b2 changed");
    fs::last_write_time(root() / "src" / "sub" / "b.txt",
                        fs::file_time_type::clock::now() + std::chrono::hours(1));

    auto plan = tool(
        {"mirror", "--dry-run", "--delete", "--only-newer", "--exclude", "*.tmp", "src", "copy"});
    ASSERT_EQ(plan.exit_code, 0) << said(plan);
    EXPECT_EQ(plan.out, "get sub/b.txt\nrmdir old dir\nrm extra.txt\n") << plan.out;
    EXPECT_TRUE(fs::exists(FWork / "copy" / "extra.txt")) << "--dry-run changed something";

    auto newer = tool({"mirror", "--delete", "--only-newer", "--exclude", "*.tmp", "src", "copy"});
    ASSERT_EQ(newer.exit_code, 0) << said(newer);
    EXPECT_EQ(read_file(FWork / "copy" / "a.txt"), "local edit") << "--only-newer kept it";
    EXPECT_EQ(read_file(FWork / "copy" / "sub" / "b.txt"), "b2 changed");
    EXPECT_FALSE(fs::exists(FWork / "copy" / "extra.txt")) << "--delete";
    EXPECT_FALSE(fs::exists(FWork / "copy" / "old dir")) << "--delete";

    // Without --only-newer a different size is copied whatever its time.
    auto plain = tool({"mirror", "src", "copy"});
    ASSERT_EQ(plain.exit_code, 0) << said(plain);
    EXPECT_EQ(read_file(FWork / "copy" / "a.txt"), "a1");
    EXPECT_TRUE(fs::exists(FWork / "copy" / "skip.tmp")) << "not excluded this time";

    // Upwards, --delete removes what the local tree lacks.
    write_file(root() / "src" / "server-only.txt", "s");
    auto up = tool({"mirror", "-R", "--delete", "copy", "src"});
    ASSERT_EQ(up.exit_code, 0) << said(up);
    EXPECT_FALSE(fs::exists(root() / "src" / "server-only.txt"));
    EXPECT_EQ(read_file(root() / "src" / "a.txt"), "a1");

    auto missing = tool({"mirror", "no-such-dir", "x"});
    EXPECT_EQ(missing.exit_code, 1) << said(missing);
}

// A part file left by an earlier run is resumed only when it can be the start of the
// file: one as long as the file or longer is dropped.
TEST_P(VtftpMirrorChoices, StalePartFilesAreNotResumed) {
    fs::create_directories(root() / "src");
    write_file(root() / "src" / "short.txt", "0123456789");
    write_file(root() / "src" / "long.bin", random_bytes(50000, 6));
    fs::create_directories(FWork / "copy");
    write_file(FWork / "copy" / "short.txt.vtftp-part", std::string(100, 'j'));
    const auto head = random_bytes(50000, 6);
    write_file(FWork / "copy" / "long.bin.vtftp-part",
               std::vector<std::uint8_t>(head.begin(), head.begin() + 20000));
    auto r = tool({"mirror", "src", "copy"});
    ASSERT_EQ(r.exit_code, 0) << said(r);
    EXPECT_EQ(read_file(FWork / "copy" / "short.txt"), "0123456789");
    EXPECT_TRUE(read_file_bytes(FWork / "copy" / "long.bin") == head);
    EXPECT_FALSE(fs::exists(FWork / "copy" / "short.txt.vtftp-part"));
    EXPECT_FALSE(fs::exists(FWork / "copy" / "long.bin.vtftp-part"));
}

// The server goes away in the middle of a download (the client's rate limit keeps it
// running long enough, and the file is well above what the socket buffers hold): exit 8,
// and the local file is not damaged.
TEST_P(VtftpMirrorChoices, ServerGoneMidTransferIsIncomplete) {
    const auto bytes = random_bytes(24 * 1024 * 1024, 8);
    write_file(root() / "big.bin", bytes);
    write_file(FWork / "big.bin", "previous contents");
    tool_options o = options();
    tool_process process({"-q", "--backend", backend_name(GetParam()), "--limit-rate", "2M",
                          target(), "get", "big.bin"},
                         o);
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& e : fs::directory_iterator(FWork)) {
                if (e.path().filename() != "big.bin" && fs::file_size(e.path()) > 0) {
                    return true;
                }
            }
            return false;
        },
        30s));
    FServer->stop();
    auto r = process.wait(60s);
    EXPECT_EQ(r.exit_code, 8) << said(r);
    EXPECT_NE(r.err.find("vtftp: get big.bin: transfer incomplete"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(FWork / "big.bin") == "previous contents");
}

INSTANTIATE_TEST_SUITE_P(Backends, VtftpMirrorChoices,
                         ::testing::Values(tool_backend::system, tool_backend::socket),
                         [](const auto& info) { return backend_name(info.param); });

// --retry: the server goes away during a download and comes back on the same port; the
// download resumes where it stopped (REST) and completes byte for byte.
TEST(VtftpRetry, ResumesOnceTheServerIsBack) {
    for (const tool_backend backend : {tool_backend::system, tool_backend::socket}) {
        temp_dir files("vtftp-root");
        // Well above what the socket buffers hold, so the stop cuts the transfer.
        const auto bytes = random_bytes(24 * 1024 * 1024 + 11, 9);
        write_file(files / "big.bin", bytes);
        pyftpd_options so;
        so.root = files.path();
        // Held until both servers are gone: released at once, the port could go to
        // another test's server between the stop and the restart.
        port_block ports;
        if (backend == tool_backend::socket) {
            so.address = unique_loopback_address();
            so.port = 21;
        } else {
            ports = lease_port_block();
            so.port = ports.first;
        }
        auto server = std::make_unique<pyftpd_server>(so);
        temp_dir home("vtftp-home");
        tool_options o;
        o.home = home.path();
        o.env["VTFTP_PASSWORD"] = "secret";
        const fs::path trace = home / "trace.log";
        tool_process process({"-q", "--backend", backend_name(backend), "--retry", "6",
                              "--limit-rate", "4M", "--trace", trace.string(),
                              "test@" + so.address + ":" + std::to_string(so.port), "get",
                              "big.bin"},
                             o);
        ASSERT_TRUE(wait_until(
            [&] {
                std::error_code ec;
                return fs::file_size(home / "big.bin.vtftp-part", ec) > 100000 && !ec;
            },
            30s));
        server->stop();
        server = std::make_unique<pyftpd_server>(so);
        auto r = process.wait(120s);
        ASSERT_EQ(r.exit_code, 0) << backend_name(backend) << said(r);
        EXPECT_TRUE(read_file_bytes(home / "big.bin") == bytes) << backend_name(backend);
        EXPECT_FALSE(fs::exists(home / "big.bin.vtftp-part"));
        EXPECT_NE(read_file(trace).find("> REST "), std::string::npos)
            << "the second attempt did not resume";
    }
}

// A mirror cut short by Ctrl-C: run again, it finishes the half-done file from where it
// stopped and leaves the tree complete.
TEST(VtftpMirrorResume, InterruptedMirrorResumes) {
    ensure_unix_account();
    vsftpd_options so;
    so.extra_config = {"local_max_rate=524288"};
    vsftpd_server server(so);
    fs::create_directories(server.root() / "tree" / "inner");
    write_file(server.root() / "tree" / "a.txt", "a");
    write_file(server.root() / "tree" / "inner" / "slow.bin", random_bytes(6 * 1024 * 1024, 2));
    server.hand_over();
    temp_dir home("vtftp-home");
    tool_options o;
    o.home = home.path();
    o.env["VTFTP_PASSWORD"] = unix_password;
    const std::string target =
        std::string(unix_user) + "@" + server.address() + ":" + std::to_string(server.port());
    const fs::path part = home / "tree" / "inner" / "slow.bin.vtftp-part";
    {
        tool_process first({"-q", target, "mirror", "tree"}, o);
        ASSERT_TRUE(wait_until(
            [&] {
                std::error_code ec;
                return fs::file_size(part, ec) > 200000 && !ec;
            },
            30s));
        first.send_signal(SIGINT);
        auto r = first.wait(30s);
        EXPECT_EQ(r.exit_code, 130) << said(r);
    }
    ASSERT_TRUE(fs::exists(part)) << "the half-done file is kept for the next run";
    const auto kept = fs::file_size(part);
    EXPECT_FALSE(fs::exists(home / "tree" / "inner" / "slow.bin"));
    const fs::path trace = home / "trace.log";
    auto second = run_tool({"-q", "--trace", trace.string(), target, "mirror", "tree"}, o);
    ASSERT_EQ(second.exit_code, 0) << said(second);
    EXPECT_EQ(tree_of(home / "tree"), tree_of(server.root() / "tree"));
    EXPECT_NE(read_file(trace).find("> REST " + std::to_string(kept)), std::string::npos)
        << "resumed from " << kept;
}

} // namespace
} // namespace vt::test
