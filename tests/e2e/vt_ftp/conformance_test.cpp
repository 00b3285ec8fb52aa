// One table of cases, each run against both engines and every real server we start:
// the calls of vt_ftp.h must mean the same whichever engine does the work.
#include "session_fixture.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <tuple>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

// What a case gets: a connected handle, the server's root and a local directory.
struct case_context {
    // Borrowed from the handle that the test body owns. A case may quit and reconnect it but must
    // not free it.
    vt_ftp* s;
    const server_under_test& server;
    // A fresh temporary directory for this one case, so a case can compare its whole contents
    // through leftovers().
    fs::path local;
    // Lets a check differ where the engines do. expect_round_trip uses it for the moment at which
    // the size becomes known.
    int engine;
};

// One row of the table. The name goes into the gtest test name through case_name, so it must be
// unique and hold just letters, digits and underscores. An ASSERT that fails in run leaves the
// lambda, not the test body that called it.
struct conformance_case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> options; // set before connecting
    std::function<void(case_context&)> run;
};

// Files are compared as strings here. The range constructor copies every byte, so zero bytes
// inside the data do not cut it short.
std::string bytes_of(std::size_t n, std::uint32_t seed) {
    const auto v = random_bytes(n, seed);
    return std::string(v.begin(), v.end());
}

// Keeps the progress calls in the order they came, so a test can look at the first, the last and
// the point where the total changes. The total is signed because -1 stands for a size not yet
// known.
struct progress_log {
    std::vector<std::pair<std::uint64_t, std::int64_t>> calls;
};

// The user pointer must be a progress_log that outlives the transfer. Returning 0 lets the
// transfer go on.
int log_progress(void* user, uint64_t done, int64_t total) {
    static_cast<progress_log*>(user)->calls.emplace_back(done, total);
    return 0;
}

// Sends n bytes up and fetches them back, checking the data after each half and the progress calls
// on the way. A failed ASSERT returns from this helper alone, so a case that did more after
// calling it would carry on.
void expect_round_trip(case_context& c, std::size_t n) {
    const std::string data = bytes_of(n, 7);
    write_file(c.local / "up.bin", data);
    progress_log up;
    ASSERT_EQ(vt_ftp_put(c.s, (c.local / "up.bin").c_str(), "up.bin", 0, log_progress, &up),
              VT_FTP_OK)
        << said(c.s);
    // Read straight from the server's directory, so a fault in the upload cannot be hidden by a
    // matching fault in the download.
    EXPECT_EQ(read_file(c.server.root() / "up.bin"), data);
    // An empty file must be reported at least once too. This check also keeps back() below from
    // being called on an empty vector.
    ASSERT_FALSE(up.calls.empty());
    for (const auto& [done, total] : up.calls) {
        EXPECT_EQ(total, static_cast<std::int64_t>(n)); // a put reports the local size
    }
    EXPECT_EQ(up.calls.back().first, n);

    progress_log down;
    ASSERT_EQ(vt_ftp_get(c.s, "up.bin", (c.local / "down.bin").c_str(), 0, log_progress, &down),
              VT_FTP_OK)
        << said(c.s);
    EXPECT_EQ(read_file(c.local / "down.bin"), data);
    ASSERT_FALSE(down.calls.empty());
    // The total is -1 until the server has told the size: vsftpd in its reply to RETR;
    // pure-ftpd and pyftpdlib name no byte count there, so the SIZE after the
    // transfer tells it and one more call reports it. Once told it stays.
    EXPECT_EQ(down.calls.front(), std::make_pair(std::uint64_t{0}, std::int64_t{-1}));
    bool told = false;
    // With n = 300000 the totals -1, -1, 300000 pass. 300000 followed by -1 fails, because told is
    // then set and forces the comparison.
    for (const auto& [done, total] : down.calls) {
        if (told || total >= 0) {
            EXPECT_EQ(total, static_cast<std::int64_t>(n)) << done;
            told = true;
        }
    }
    const bool announces =
        c.server.kind() == server_kind::vsftpd || c.server.kind() == server_kind::vsftpd_ipv6;
    // The test on the number of calls keeps calls[1] in range. The socket engine is left out, as
    // it is not held to knowing the size this early.
    if (announces && c.engine == VT_FTP_ENGINE_SYSTEM && down.calls.size() > 1) {
        // The system engine reads that reply before the first byte.
        EXPECT_EQ(down.calls[1].second, static_cast<std::int64_t>(n));
    }
    // For an empty file the first call must be (0, -1) and the last (0, 0), so a download makes at
    // least two calls even when no byte arrives.
    EXPECT_EQ(down.calls.back(), std::make_pair(std::uint64_t{n}, std::int64_t(n)));
}

// directory_iterator promises no order, so the names are sorted to let callers compare with a
// fixed list.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Takes the handle itself as the user pointer. The call with done = 0 is passed over, so the
// cancel falls while data is already flowing. It returns 0, which leaves vt_ftp_cancel as the one
// reason for the transfer to end.
int cancel_on_progress(void* user, uint64_t done, int64_t) {
    if (done > 0) {
        vt_ftp_cancel(static_cast<vt_ftp*>(user));
    }
    return 0;
}

// A return other than 0 asks the listing to stop. The counter shows whether the engine calls again
// after that.
int stop_at_first(void* user, const vt_ftp_entry*) {
    ++*static_cast<int*>(user);
    return 1;
}

// The static table is built once and handed out by reference, so an index from case_indexes means
// the same row in the test body and in case_name.
const std::vector<conformance_case>& cases() {
    static const std::vector<conformance_case> table = {
        {"round_trip_passive", {}, [](case_context& c) { expect_round_trip(c, 700'001); }},
        {"round_trip_active",
         {{"passive", "no"}},
         [](case_context& c) { expect_round_trip(c, 300'000); }},
        {"round_trip_trusting_the_pasv_address",
         {{"trust_pasv_address", "yes"}},
         [](case_context& c) { expect_round_trip(c, 100'000); }},
        {"round_trip_active_any_data_peer",
         {{"passive", "no"}, {"check_data_peer", "no"}},
         [](case_context& c) { expect_round_trip(c, 100'000); }},
        {"round_trip_of_megabyte_blocks_and_a_piece",
         {},
         [](case_context& c) { expect_round_trip(c, (3 << 20) + 7); }},
        {"empty_file", {}, [](case_context& c) { expect_round_trip(c, 0); }},
        {"list_gives_typed_entries",
         {},
         [](case_context& c) {
             write_file(c.server.root() / "a.txt", std::string(1234, 'a'));
             // Set explicitly so that the mode checked below does not depend on the umask of the
             // test process.
             fs::permissions(c.server.root() / "a.txt", fs::perms(0640));
             fs::create_directory(c.server.root() / "sub");
             c.server.hand_over();
             std::vector<listed> got;
             ASSERT_EQ(vt_ftp_list(c.s, "", collect_entries, &got), VT_FTP_OK) << said(c.s);
             std::set<std::string> names;
             for (const listed& e : got) {
                 names.insert(e.name);
                 // Some servers list the directory itself and its parent. The engine has to drop
                 // them, or callers that walk a tree would loop.
                 EXPECT_NE(e.name, ".");
                 EXPECT_NE(e.name, "..");
                 EXPECT_FALSE(e.line.empty());
                 if (e.name == "a.txt") {
                     EXPECT_EQ(e.type, VT_FTP_FILE);
                     EXPECT_EQ(e.size, 1234u);
                     // Here it is enough that a time was found. The exact value is checked in
                     // size_and_mtime.
                     EXPECT_NE(e.mtime, INT64_MIN);
                     // pyftpdlib's MLSD leaves the mode out unless asked for it.
                     if (c.server.kind() != server_kind::pyftpd_mlsd) {
                         EXPECT_EQ(e.mode, 0640u) << e.line;
                     }
                 } else if (e.name == "sub") {
                     EXPECT_EQ(e.type, VT_FTP_DIR);
                 }
             }
             // Servers may list in any order, so the names are compared as a set.
             EXPECT_EQ(names, (std::set<std::string>{"a.txt", "sub"}));
         }},
        {"list_callback_stop_is_cancelled_and_final",
         {},
         [](case_context& c) {
             // Three files leave entries still to come when the callback stops at the first.
             for (const char* n : {"1", "2", "3"}) {
                 write_file(c.server.root() / n, "x");
             }
             int calls = 0;
             EXPECT_EQ(vt_ftp_list(c.s, "", stop_at_first, &calls), VT_FTP_E_CANCELLED);
             EXPECT_EQ(calls, 1);
             // The session is still in step: the next call works.
             std::uint64_t size = 0;
             EXPECT_EQ(vt_ftp_size(c.s, "1", &size), VT_FTP_OK) << said(c.s);
             EXPECT_EQ(size, 1u);
         }},
        {"list_raw_streams_list_bytes",
         {},
         [](case_context& c) {
             write_file(c.server.root() / "raw.txt", "x");
             std::string bytes;
             ASSERT_EQ(vt_ftp_list_raw(c.s, "", collect_bytes, &bytes), VT_FTP_OK) << said(c.s);
             EXPECT_NE(bytes.find("raw.txt"), std::string::npos) << bytes;
             // The raw listing keeps the CR LF line ends of the wire. An engine that turned them
             // into plain LF would fail here.
             EXPECT_NE(bytes.find("\r\n"), std::string::npos);
         }},
        {"directory_commands",
         {},
         [](case_context& c) {
             ASSERT_EQ(vt_ftp_mkdir(c.s, "d"), VT_FTP_OK) << said(c.s);
             ASSERT_EQ(vt_ftp_cwd(c.s, "d"), VT_FTP_OK) << said(c.s);
             const char* dir = nullptr;
             ASSERT_EQ(vt_ftp_pwd(c.s, &dir), VT_FTP_OK) << said(c.s);
             EXPECT_EQ(std::string(dir), "/d");
             // Back to the root first, because the rename and rmdir below use relative names that
             // must resolve there and not inside d.
             ASSERT_EQ(vt_ftp_cwd(c.s, "/"), VT_FTP_OK) << said(c.s);
             ASSERT_EQ(vt_ftp_rename(c.s, "d", "e"), VT_FTP_OK) << said(c.s);
             EXPECT_TRUE(fs::is_directory(c.server.root() / "e"));
             ASSERT_EQ(vt_ftp_rmdir(c.s, "e"), VT_FTP_OK) << said(c.s);
             EXPECT_FALSE(fs::exists(c.server.root() / "e"));
         }},
        {"refusals_carry_reply_and_error",
         {},
         [](case_context& c) {
             EXPECT_EQ(vt_ftp_delete(c.s, "missing.txt"), VT_FTP_E_REFUSED);
             EXPECT_EQ(vt_ftp_reply_code(c.s), 550);
             EXPECT_NE(std::string(vt_ftp_reply(c.s)).find("550"), std::string::npos);
             // The error text names the command as it went out, DELE, and not the name of the
             // interface call.
             EXPECT_NE(std::string(vt_ftp_error(c.s)).find("DELE missing.txt"), std::string::npos)
                 << vt_ftp_error(c.s);
             EXPECT_EQ(vt_ftp_rename(c.s, "missing.txt", "x"), VT_FTP_E_REFUSED);
             std::uint64_t size = 0;
             EXPECT_EQ(vt_ftp_size(c.s, "missing.txt", &size), VT_FTP_E_REFUSED);
             // A success clears the error line.
             EXPECT_EQ(vt_ftp_quote(c.s, "NOOP"), VT_FTP_OK);
             EXPECT_STREQ(vt_ftp_error(c.s), "");
         }},
        {"size_and_mtime",
         {},
         [](case_context& c) {
             write_file(c.server.root() / "t.bin", std::string(4321, 't'));
             // 2021-03-04 05:06:07 UTC
             const auto when = std::chrono::file_clock::from_sys(
                 std::chrono::sys_seconds(std::chrono::seconds(1614834367)));
             // Done after the content is written, since a later write would move the time on.
             // last_write_time takes a file_clock time, hence the conversion above.
             fs::last_write_time(c.server.root() / "t.bin", when);
             std::uint64_t size = 0;
             ASSERT_EQ(vt_ftp_size(c.s, "t.bin", &size), VT_FTP_OK) << said(c.s);
             EXPECT_EQ(size, 4321u);
             std::int64_t mtime = 0;
             ASSERT_EQ(vt_ftp_mtime(c.s, "t.bin", &mtime), VT_FTP_OK) << said(c.s);
             // MDTM answers in UTC. An engine that read the reply as local time would be off by
             // the zone's offset wherever that is not zero.
             EXPECT_EQ(mtime, 1614834367);
         }},
        {"refused_get_keeps_local_file",
         {},
         [](case_context& c) {
             write_file(c.local / "keep.txt", "precious");
             EXPECT_EQ(vt_ftp_get(c.s, "missing.bin", (c.local / "keep.txt").c_str(), 0, nullptr,
                                  nullptr),
                       VT_FTP_E_REFUSED);
             // The local file must not be opened for truncation before the server has agreed to
             // send, or a refusal would cost the user the old contents.
             EXPECT_EQ(read_file(c.local / "keep.txt"), "precious");
             // Nothing but keep.txt may remain, so a side file made for the transfer must be gone
             // as well.
             EXPECT_EQ(leftovers(c.local), std::vector<std::string>{"keep.txt"});
         }},
        {"resume_get_appends_and_complete_is_left_alone",
         {},
         [](case_context& c) {
             const std::string data = bytes_of(200'000, 3);
             write_file(c.server.root() / "r.bin", data);
             // The local file is a true prefix of the remote one, so the resumed get has 125000
             // bytes left to fetch from offset 75000.
             write_file(c.local / "r.bin", data.substr(0, 75'000));
             progress_log p;
             ASSERT_EQ(vt_ftp_get(c.s, "r.bin", (c.local / "r.bin").c_str(), VT_FTP_RESUME,
                                  log_progress, &p),
                       VT_FTP_OK)
                 << said(c.s);
             EXPECT_EQ(read_file(c.local / "r.bin"), data);
             ASSERT_FALSE(p.calls.empty());
             // Progress counts from the start of the file and not from the resume point: the first
             // call says 75000 and the last 200000.
             EXPECT_EQ(p.calls.front().first, 75'000u);
             EXPECT_EQ(p.calls.back().first, 200'000u);
             // Local and remote now have the same length, so nothing is left to fetch. That counts
             // as success and must not add to the file or start it afresh.
             EXPECT_EQ(vt_ftp_get(c.s, "r.bin", (c.local / "r.bin").c_str(), VT_FTP_RESUME, nullptr,
                                  nullptr),
                       VT_FTP_OK)
                 << said(c.s);
             EXPECT_EQ(read_file(c.local / "r.bin"), data);
         }},
        {"resume_put_continues_or_sends_all",
         {},
         [](case_context& c) {
             const std::string data = bytes_of(150'000, 5);
             write_file(c.local / "p.bin", data);
             // The server already holds 60000 of 150000 bytes, so the put should add the last
             // 90000.
             write_file(c.server.root() / "p.bin", data.substr(0, 60'000));
             c.server.hand_over();
             ASSERT_EQ(vt_ftp_put(c.s, (c.local / "p.bin").c_str(), "p.bin", VT_FTP_RESUME, nullptr,
                                  nullptr),
                       VT_FTP_OK)
                 << said(c.s);
             EXPECT_EQ(read_file(c.server.root() / "p.bin"), data);
             // There is no fresh.bin on the server yet. A resume then starts from byte 0 instead
             // of failing.
             ASSERT_EQ(vt_ftp_put(c.s, (c.local / "p.bin").c_str(), "fresh.bin", VT_FTP_RESUME,
                                  nullptr, nullptr),
                       VT_FTP_OK)
                 << said(c.s);
             EXPECT_EQ(read_file(c.server.root() / "fresh.bin"), data);
         }},
        {"append_put",
         {},
         [](case_context& c) {
             write_file(c.server.root() / "log.txt", "first\n");
             c.server.hand_over();
             write_file(c.local / "more.txt", "second\n");
             ASSERT_EQ(vt_ftp_put(c.s, (c.local / "more.txt").c_str(), "log.txt", VT_FTP_APPEND,
                                  nullptr, nullptr),
                       VT_FTP_OK)
                 << said(c.s);
             EXPECT_EQ(read_file(c.server.root() / "log.txt"), "first\nsecond\n");
         }},
        {"get_to_streams_from_offset",
         {},
         [](case_context& c) {
             const std::string data = bytes_of(90'000, 11);
             write_file(c.server.root() / "s.bin", data);
             std::string got;
             // The sink gets the bytes from offset 1000 onwards, 89000 of the 90000.
             ASSERT_EQ(vt_ftp_get_to(c.s, "s.bin", 1000, collect_bytes, &got), VT_FTP_OK)
                 << said(c.s);
             EXPECT_EQ(got, data.substr(1000));
         }},
        {"quote_takes_any_reply",
         {},
         [](case_context& c) {
             EXPECT_EQ(vt_ftp_quote(c.s, "NOOP"), VT_FTP_OK) << said(c.s);
             EXPECT_EQ(vt_ftp_reply_code(c.s), 200);
             // quote succeeds as soon as a reply has come, even a refusal, so a caller must look
             // at the reply code to learn the outcome.
             EXPECT_EQ(vt_ftp_quote(c.s, "XYZZY"), VT_FTP_OK) << said(c.s);
             // Servers choose different codes for an unknown command, so only the 5xx range is
             // required.
             EXPECT_GE(vt_ftp_reply_code(c.s), 500);
         }},
        {"cancel_ends_get_and_is_not_latched",
         {},
         [](case_context& c) {
             // 8 MiB, so that the transfer is still running when the first progress call with data
             // cancels it.
             write_file(c.server.root() / "big.bin", bytes_of(8 << 20, 13));
             EXPECT_EQ(vt_ftp_get(c.s, "big.bin", (c.local / "big.bin").c_str(), 0,
                                  cancel_on_progress, c.s),
                       VT_FTP_E_CANCELLED);
             // A cancelled get leaves neither the target nor a partly written side file.
             EXPECT_TRUE(leftovers(c.local).empty());
             vt_ftp_cancel(c.s); // with no call running: forgotten by the next call
             std::uint64_t size = 0;
             // Also shows that the broken-off transfer left no stray reply behind, as the size
             // would then be read from the wrong one.
             EXPECT_EQ(vt_ftp_size(c.s, "big.bin", &size), VT_FTP_OK) << said(c.s);
             EXPECT_EQ(size, std::uint64_t{8 << 20});
         }},
        {"quit_then_calls_are_usage_and_connect_again_works",
         {},
         [](case_context& c) {
             ASSERT_EQ(vt_ftp_quit(c.s), VT_FTP_OK) << said(c.s);
             // quit ends the session but not the handle. Calls that need a session are then
             // refused as misuse, not reported as a network failure.
             EXPECT_EQ(vt_ftp_quote(c.s, "NOOP"), VT_FTP_E_USAGE);
             EXPECT_EQ(vt_ftp_quit(c.s), VT_FTP_E_USAGE);
             ASSERT_EQ(
                 vt_ftp_connect(c.s, c.server.address().c_str(), c.server.port(), "test", "secret"),
                 VT_FTP_OK)
                 << said(c.s);
             EXPECT_EQ(vt_ftp_quote(c.s, "NOOP"), VT_FTP_OK);
         }},
        {"wrong_password_is_login",
         {},
         [](case_context& c) {
             // The test body has already logged in, and connecting a connected handle is a usage
             // error, so that session has to end first.
             ASSERT_EQ(vt_ftp_quit(c.s), VT_FTP_OK);
             EXPECT_EQ(
                 vt_ftp_connect(c.s, c.server.address().c_str(), c.server.port(), "test", "wrong"),
                 VT_FTP_E_LOGIN)
                 << said(c.s);
             // The server's reply stays readable after the failed login, although the handle
             // counts as not connected, as the next check shows.
             EXPECT_EQ(vt_ftp_reply_code(c.s), 530);
             EXPECT_EQ(vt_ftp_quote(c.s, "NOOP"), VT_FTP_E_USAGE);
         }},
    };
    return table;
}

using param = std::tuple<std::size_t, int, server_kind>;

// The fixture holds nothing. Each test builds its own server, directory and handle, so no
// combination sees files or session state of another.
class Conformance : public ::testing::TestWithParam<param> {};

// The server is declared before the handle, so the handle is destroyed first, while the server is
// still there to talk to.
TEST_P(Conformance, Case) {
    const auto [index, engine, kind] = GetParam();
    // Checked before the server is built, so a machine without pure-ftpd reports skipped tests and
    // not failures.
    if (kind == server_kind::pureftpd && !pureftpd_server::available()) {
        GTEST_SKIP() << "pure-ftpd is not unpacked in /opt/pure-ftpd (run scripts/setup)";
    }
    const conformance_case& cc = cases()[index];
    server_under_test server(kind);
    temp_dir local("vt-ftp-local");
    handle s = new_handle(engine);
    ASSERT_NE(s, nullptr);
    for (const auto& [name, value] : cc.options) {
        ASSERT_EQ(vt_ftp_set(s.get(), name, value), VT_FTP_OK) << said(s.get());
    }
    ASSERT_EQ(vt_ftp_connect(s.get(), server.address().c_str(), server.port(), "test", "secret"),
              VT_FTP_OK)
        << said(s.get());
    case_context c{s.get(), server, local.path(), engine};
    cc.run(c);
}

std::string case_name(const ::testing::TestParamInfo<param>& info) {
    const auto [index, engine, kind] = info.param;
    return std::string(cases()[index].name) + "_" + engine_name(engine) + "_" + name_of(kind);
}

// The tests are parameterised by index because a row holds a std::function, which gtest could not
// print in a useful way.
std::vector<std::size_t> case_indexes() {
    std::vector<std::size_t> v(cases().size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = i;
    }
    return v;
}

// The 21 cases, 2 engines and 5 servers give 210 tests, so each row added to the table brings ten
// more.
INSTANTIATE_TEST_SUITE_P(
    AllEnginesAllServers, Conformance,
    ::testing::Combine(::testing::ValuesIn(case_indexes()),
                       ::testing::Values(VT_FTP_ENGINE_SYSTEM, VT_FTP_ENGINE_SOCKET),
                       ::testing::Values(server_kind::pyftpd_mlsd, server_kind::pyftpd_list,
                                         server_kind::vsftpd, server_kind::vsftpd_ipv6,
                                         server_kind::pureftpd)),
    case_name);

} // namespace
} // namespace vt::test
