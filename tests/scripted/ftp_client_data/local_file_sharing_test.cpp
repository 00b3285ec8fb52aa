// ShareMode against a second process of ours: while a download writes its local file,
// another process may open it for reading or writing exactly as the share mode allows;
// an upload whose file another process holds exclusively fails without sending STOR.
#include "platform/file_stream.hpp"
#include "scripted/ftp_client_data/scripted_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vt::test {
namespace {

using ftp::TCustomFtpCli;
using ftp::TFtpShareMode;
using platform::file_mode;
using platform::file_share;

// The second process is this test program again: with VT_SHARE_PROBE set it only opens
// the named file ("r" to read, "w" to write, "x" to hold it exclusively until stdin
// closes) and exits 0 when the open worked, 1 on a sharing violation, 2 otherwise.
const int probe_result = [] {
    const char* probe = std::getenv("VT_SHARE_PROBE");
    if (probe == nullptr)
        return 0;
    const std::string request(probe);
    const char how = request.empty() ? '?' : request[0];
    const std::string path = request.size() > 2 ? request.substr(2) : std::string();
    int code = 0;
    try {
        platform::file_stream opened(path,
                                     how == 'r' ? file_mode::open_read : file_mode::open_write,
                                     how == 'x' ? file_share::none : file_share::read_write);
        if (how == 'x') {
            ::write(STDOUT_FILENO, "held\n", 5);
            char c;
            while (::read(STDIN_FILENO, &c, 1) > 0) {
            }
        }
    } catch (const platform::stream_error& e) {
        code = e.kind() == platform::stream_failure::sharing_violation ? 1 : 2;
    }
    std::_Exit(code);
    return code;
}();

class probe_process {
public:
    // Starts the probe with its stdin and stdout on pipes.
    probe_process(char how, const std::string& path) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string env = std::string("VT_SHARE_PROBE=") + how + ":" + path;
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e)
            envp.push_back(*e);
        envp.push_back(const_cast<char*>(env.c_str()));
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, nullptr};
        if (posix_spawn(&pid_, self, &actions, nullptr, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~probe_process() {
        release();
        wait();
    }
    // True once a holding probe reports that it has the file open.
    bool holding() {
        char buf[5];
        return stdout_ >= 0 && ::read(stdout_, buf, sizeof buf) == 5;
    }
    void release() {
        if (stdin_ >= 0)
            ::close(stdin_);
        stdin_ = -1;
    }
    // The probe's exit status, -1 when it did not run.
    int wait() {
        if (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status))
                result_ = WEXITSTATUS(status);
            pid_ = -1;
        }
        if (stdout_ >= 0)
            ::close(stdout_);
        stdout_ = -1;
        return result_;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int result_ = -1;
};

int open_elsewhere(char how, const std::string& path) {
    probe_process probe(how, path);
    probe.release();
    return probe.wait();
}

struct share_case {
    const char* name;
    TFtpShareMode mode;
    int reader; // exit status of a second process opening the file to read: 0 allowed
    int writer; // ... to write
};

class download_sharing : public ::testing::TestWithParam<share_case> {};

TEST_P(download_sharing, another_process_opens_the_growing_file_as_the_mode_allows) {
    const share_case& c = GetParam();
    ftp_script s = login_script();
    data_port(s, data_mode::passive);
    s.on("RETR f")
        .reply("150 Opening")
        .send_data(as_text(random_bytes(4000, 17)))
        .delay(300ms)
        .send_data(as_text(random_bytes(4000, 18)))
        .close_data()
        .reply("226 Done");
    scripted_session session(std::move(s), data_mode::passive);
    ASSERT_TRUE(session.login());
    const std::string local = (session.local / "f").string();
    int reader = -1;
    int writer = -1;
    session.client.OnProgress = [&](TCustomFtpCli&, std::int64_t count, bool&) {
        if (count > 0 && reader < 0) {
            reader = open_elsewhere('r', local);
            writer = open_elsewhere('w', local);
        }
    };
    session.client.ShareMode(c.mode);
    EXPECT_EQ(session.client.ShareMode(), c.mode);
    session.client.HostFileName = "f";
    session.client.LocalFileName(local);
    ASSERT_TRUE(session.client.GetSync()) << session.why();
    EXPECT_EQ(reader, c.reader);
    EXPECT_EQ(writer, c.writer);
}

INSTANTIATE_TEST_SUITE_P(
    modes, download_sharing,
    ::testing::Values(share_case{"compat", TFtpShareMode::ftpShareCompat, 1, 1},
                      share_case{"exclusive", TFtpShareMode::ftpShareExclusive, 1, 1},
                      share_case{"deny_write", TFtpShareMode::ftpShareDenyWrite, 0, 1},
                      share_case{"deny_read", TFtpShareMode::ftpShareDenyRead, 1, 0},
                      share_case{"deny_none", TFtpShareMode::ftpShareDenyNone, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(upload_sharing, a_file_another_process_holds_exclusively_is_not_sent) {
    ftp_script s = login_script();
    data_port(s, data_mode::passive);
    scripted_session session(std::move(s), data_mode::passive);
    ASSERT_TRUE(session.login());
    const std::string local = (session.local / "held").string();
    write_file(local, "contents");
    probe_process holder('x', local);
    ASSERT_TRUE(holder.holding());
    session.client.ShareMode(TFtpShareMode::ftpShareDenyNone);
    session.client.HostFileName = "held";
    session.client.LocalFileName(local);
    EXPECT_FALSE(session.client.PutSync());
    EXPECT_EQ(session.client.command_result(), 426);
    EXPECT_EQ(session.client.ErrorMessage(), "426 Unable to open local file " + local);
    holder.release();
    EXPECT_EQ(holder.wait(), 0);
    for (const std::string& command : session.server.commands())
        EXPECT_NE(command.rfind("STOR", 0), 0u) << command;
}

} // namespace
} // namespace vt::test
