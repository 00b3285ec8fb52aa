// Many sessions at once: 16 handles on 8 threads, both engines on every thread, moving
// files through all of them at the same time. Each handle is its own session; nothing
// is shared but the process.
#include "session_fixture.hpp"

#include <latch>
#include <thread>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

// One slot per thread. A worker writes to its own slot and the test reads it after the join, so
// the vector needs no lock.
struct thread_outcome {
    std::vector<std::string> failures;
};

// Body of one thread. It drives both of its handles by turns and records failures in out instead
// of asserting, so a failed step ends this thread's work while the others carry on.
void move_files(const server_under_test& server, const fs::path& local, int t, std::latch& go,
                thread_outcome& out) {
    // A null handle means the call itself succeeded but the bytes differ, so there is no session
    // error to quote.
    const auto fail = [&](const std::string& what, vt_ftp* s) {
        out.failures.push_back("thread " + std::to_string(t) + ": " + what + ": " +
                               (s != nullptr ? said(s) : std::string()));
    };
    handle sys = new_handle(VT_FTP_ENGINE_SYSTEM);
    handle sock = new_handle(VT_FTP_ENGINE_SOCKET);
    // Both handles exist before the wait, so the connects of all threads start together. The latch
    // counts one arrival per thread: a return above this line without arriving would leave the
    // others blocked.
    go.arrive_and_wait();
    for (vt_ftp* s : {sys.get(), sock.get()}) {
        if (vt_ftp_connect(s, server.address().c_str(), server.port(), "test", "secret") !=
            VT_FTP_OK) {
            fail("connect", s);
            return;
        }
    }
    // Thread and round are part of each name, so no two uploads in the shared server root
    // overwrite each other.
    for (int round = 0; round < 3; ++round) {
        const std::string a = "t" + std::to_string(t) + "-r" + std::to_string(round) + "-a.bin";
        const std::string b = "t" + std::to_string(t) + "-r" + std::to_string(round) + "-b.bin";
        // Size and seed vary with thread and round: for t = 3 and round = 2, a has 303,000 bytes
        // from seed 32 and b has 200,002 bytes from seed 62.
        const auto data_a =
            random_bytes(300'000 + t * 1000, static_cast<std::uint32_t>(t * 10 + round));
        const auto data_b =
            random_bytes(200'000 + round, static_cast<std::uint32_t>(t * 20 + round));
        write_file(local / a, data_a);
        write_file(local / b, data_b);
        // Up through one engine, down through the other.
        if (vt_ftp_put(sys.get(), (local / a).c_str(), a.c_str(), 0, nullptr, nullptr) !=
            VT_FTP_OK) {
            fail("put " + a, sys.get());
            return;
        }
        if (vt_ftp_put(sock.get(), (local / b).c_str(), b.c_str(), 0, nullptr, nullptr) !=
            VT_FTP_OK) {
            fail("put " + b, sock.get());
            return;
        }
        if (vt_ftp_get(sock.get(), a.c_str(), (local / (a + ".back")).c_str(), 0, nullptr,
                       nullptr) != VT_FTP_OK) {
            fail("get " + a, sock.get());
            return;
        }
        if (vt_ftp_get(sys.get(), b.c_str(), (local / (b + ".back")).c_str(), 0, nullptr,
                       nullptr) != VT_FTP_OK) {
            fail("get " + b, sys.get());
            return;
        }
        // A mismatch is recorded without returning, so b, the listing and the later rounds still
        // run.
        if (read_file_bytes(local / (a + ".back")) != data_a) {
            fail(a + " came back different", nullptr);
        }
        if (read_file_bytes(local / (b + ".back")) != data_b) {
            fail(b + " came back different", nullptr);
        }
        // Just the return code is checked: other threads are uploading meanwhile, so the number of
        // entries at this moment is not fixed.
        std::vector<listed> entries;
        if (vt_ftp_list(sys.get(), "", collect_entries, &entries) != VT_FTP_OK) {
            fail("list", sys.get());
        }
    }
    for (vt_ftp* s : {sys.get(), sock.get()}) {
        if (vt_ftp_quit(s) != VT_FTP_OK) {
            fail("quit", s);
        }
    }
}

class ManySessions : public ::testing::TestWithParam<server_kind> {};

TEST_P(ManySessions, SixteenHandlesOnEightThreadsMoveFilesAtOnce) {
    server_under_test server(GetParam());
    constexpr int thread_count = 8;
    std::vector<std::unique_ptr<temp_dir>> locals;
    for (int t = 0; t < thread_count; ++t) {
        locals.push_back(std::make_unique<temp_dir>("vt-ftp-many"));
    }
    std::latch go(thread_count);
    // Sized before any thread starts, because the workers hold references to the elements and
    // growth would move them.
    std::vector<thread_outcome> outcomes(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        // t is captured by value since the loop changes it. The rest is captured by reference and
        // has to outlive the joins below.
        threads.emplace_back([&, t] { move_files(server, locals[t]->path(), t, go, outcomes[t]); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const thread_outcome& o : outcomes) {
        for (const std::string& f : o.failures) {
            ADD_FAILURE() << f;
        }
    }
    // 2 files per round, 3 rounds, 8 threads: all arrived whole on the server.
    std::size_t files = 0;
    // The ".back" copies lie in the threads' local directories, so they don't add to this count.
    for (const auto& e : fs::directory_iterator(server.root())) {
        files += e.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 48u);
}

INSTANTIATE_TEST_SUITE_P(RealServers, ManySessions,
                         ::testing::Values(server_kind::pyftpd_mlsd, server_kind::vsftpd),
                         [](const auto& info) { return std::string(name_of(info.param)); });

} // namespace
} // namespace vt::test
