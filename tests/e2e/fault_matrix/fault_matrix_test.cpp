// Every phase of a session against every fault the fault server injects, for each
// backend and data mode, through the exports: a listing, a download and an upload.
// Whatever the server does, each call returns within its bound; a success carries
// complete and right data; a failed download leaves the old local file (or, once data
// came, a prefix of what the server sent); afterwards the session either still works or
// sends nothing more; and every descriptor the session opened is closed again.
#include "e2e/fault_matrix/engine_timeouts.hpp"
#include "support/fault_server.hpp"
#include "support/files.hpp"
#include "vt_ftplib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace vt::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

enum class backend_mode { system_passive, system_active, socket };
enum class operation { list, get, put };

struct matrix_case {
    backend_mode mode;
    operation op;
    fault_phase phase;
    fault_kind kind;
};

std::string name_of(backend_mode m) {
    switch (m) {
    case backend_mode::system_passive:
        return "system_passive";
    case backend_mode::system_active:
        return "system_active";
    case backend_mode::socket:
        return "socket";
    }
    return "?";
}

std::string name_of(operation o) {
    switch (o) {
    case operation::list:
        return "list";
    case operation::get:
        return "get";
    case operation::put:
        return "put";
    }
    return "?";
}

std::string case_name(const matrix_case& c) {
    return name_of(c.mode) + "_" + name_of(c.op) + "_" + std::string(vt::test::name_of(c.phase)) +
           "_" + std::string(vt::test::name_of(c.kind));
}

void PrintTo(const matrix_case& c, std::ostream* out) {
    *out << case_name(c);
}

bool is_system(backend_mode m) {
    return m != backend_mode::socket;
}

bool is_login(fault_phase p) {
    return p == fault_phase::greeting || p == fault_phase::user || p == fault_phase::pass ||
           p == fault_phase::feat;
}

// The no-progress timeout both engines get after login (the socket backend logs in
// with its fixed 15 s); every bound below is a generous multiple of it.
constexpr milliseconds engine_timeout{1000};
constexpr milliseconds socket_login_timeout{15000};
constexpr milliseconds margin{4000};

milliseconds bound_after(milliseconds timeout) {
    return 2 * timeout + margin;
}

const std::vector<fault_kind> control_faults = {
    fault_kind::close,      fault_kind::reset,     fault_kind::stall,
    fault_kind::drip,       fault_kind::garbage,   fault_kind::overlong,
    fault_kind::wrong_code, fault_kind::long_code, fault_kind::unasked,
};

// The table. Phases that come before the data connection is chosen run in one data
// mode only (the exchange is the same in both); login faults run with a download, the
// operation whose result shows the most.
std::vector<matrix_case> all_cases() {
    std::vector<matrix_case> cases;
    const std::vector<backend_mode> modes = {backend_mode::system_passive,
                                             backend_mode::system_active, backend_mode::socket};
    const std::vector<operation> ops = {operation::list, operation::get, operation::put};
    auto add_faults = [&](backend_mode m, operation o, fault_phase p,
                          const std::vector<fault_kind>& kinds) {
        for (fault_kind k : kinds) {
            cases.push_back({m, o, p, k});
        }
    };
    for (backend_mode m : modes) {
        for (operation o : ops) {
            cases.push_back({m, o, fault_phase::none, fault_kind::none});
        }
    }
    for (backend_mode m : {backend_mode::system_passive, backend_mode::socket}) {
        for (fault_phase p : {fault_phase::greeting, fault_phase::user, fault_phase::pass}) {
            add_faults(m, operation::get, p, control_faults);
        }
    }
    add_faults(backend_mode::system_passive, operation::get, fault_phase::feat, control_faults);

    // The preparatory commands each backend sends before the data-port step.
    add_faults(backend_mode::socket, operation::list, fault_phase::cwd, control_faults);
    add_faults(backend_mode::socket, operation::list, fault_phase::type, control_faults);
    add_faults(backend_mode::socket, operation::get, fault_phase::size, control_faults);
    add_faults(backend_mode::socket, operation::get, fault_phase::type, control_faults);
    add_faults(backend_mode::socket, operation::put, fault_phase::type, control_faults);
    for (operation o : ops) {
        add_faults(backend_mode::system_passive, o, fault_phase::type, control_faults);
    }

    for (backend_mode m : modes) {
        for (operation o : ops) {
            add_faults(m, o, fault_phase::data_port, control_faults);
            // Left out: a reply nobody asked for right after the system engine's 150. The
            // engine takes it for the final reply, and whether it then drops the real
            // final reply or reads it as the answer to its next command is a race (seen
            // both ways in repeated runs), so the case cannot be made deterministic.
            for (fault_kind k : control_faults) {
                if (!(is_system(m) && k == fault_kind::unasked)) {
                    cases.push_back({m, o, fault_phase::transfer_reply, k});
                }
            }
            add_faults(
                m, o, fault_phase::data_connect,
                {fault_kind::close, fault_kind::reset, fault_kind::stall, fault_kind::stranger});
            switch (o) {
            case operation::get:
                add_faults(m, o, fault_phase::mid_data,
                           {fault_kind::close, fault_kind::reset, fault_kind::stall,
                            fault_kind::drip, fault_kind::short_data, fault_kind::long_data});
                break;
            case operation::list:
                add_faults(
                    m, o, fault_phase::mid_data,
                    {fault_kind::close, fault_kind::reset, fault_kind::stall, fault_kind::drip});
                break;
            case operation::put:
                add_faults(m, o, fault_phase::mid_data,
                           {fault_kind::close, fault_kind::reset, fault_kind::stall});
                break;
            }
            add_faults(m, o, fault_phase::final_reply, control_faults);
        }
    }
    // Only the system engine says QUIT (when the session is released); it does not wait
    // for the answer, so the mode and the operation change nothing there.
    add_faults(backend_mode::system_passive, operation::get, fault_phase::quit, control_faults);
    return cases;
}

enum class expected { success, failure, either };

// Whether the login must fail: when the greeting, USER or PASS never got a valid answer.
bool login_must_fail(const matrix_case& c) {
    const fault_kind k = c.kind;
    return (c.phase == fault_phase::greeting || c.phase == fault_phase::user ||
            c.phase == fault_phase::pass) &&
           k != fault_kind::overlong && k != fault_kind::unasked;
}

// What a sound client makes of the case. Where the server never gives the step a
// valid answer (or the transfer is cut, or its size is wrong) it fails; where the fault
// is harmless it succeeds; elsewhere either is right, as long as a success carries the
// right data.
expected expectation(const matrix_case& c) {
    // A reply nobody asked for comes in the same read as the one asked for: a client
    // that keeps in step drops it. Only after a transfer's preliminary reply can it pass
    // for the final one.
    if (c.kind == fault_kind::unasked && c.phase != fault_phase::transfer_reply) {
        return expected::success;
    }
    if (is_login(c.phase)) {
        return expected::either; // the server refuses everything after a failed login
    }
    const fault_kind k = c.kind;
    const bool no_valid_answer = k == fault_kind::close || k == fault_kind::reset ||
                                 k == fault_kind::stall || k == fault_kind::drip;
    switch (c.phase) {
    case fault_phase::none:
    case fault_phase::quit:
        return expected::success;
    case fault_phase::data_port:
    case fault_phase::final_reply:
        return no_valid_answer || k == fault_kind::garbage || k == fault_kind::wrong_code ||
                       k == fault_kind::long_code
                   ? expected::failure
                   : expected::either;
    case fault_phase::transfer_reply:
        return no_valid_answer ? expected::failure : expected::either;
    case fault_phase::data_connect:
        return k == fault_kind::stranger ? expected::either : expected::failure;
    case fault_phase::mid_data:
        return k == fault_kind::drip ? expected::success : expected::failure;
    default:
        return expected::either;
    }
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

bool starts_with(const std::string& whole, const std::string& prefix) {
    return whole.size() >= prefix.size() && whole.compare(0, prefix.size(), prefix) == 0;
}

bool negative_progress = false;

void VT_CALLBACK_CONV record_progress(std::int32_t, std::uint8_t*, std::int64_t total,
                                      std::int64_t done) {
    if (total < 0 || done < 0) {
        negative_progress = true;
    }
}

// Runs the call and checks that it returned within the bound.
template <typename Call> auto timed(const char* what, milliseconds bound, Call call) {
    const auto start = steady_clock::now();
    auto result = call();
    const auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
    EXPECT_LE(took, bound) << what << " took " << took.count() << " ms";
    return result;
}

class FaultMatrix : public ::testing::TestWithParam<matrix_case> {
protected:
    std::int32_t open_session() {
        const matrix_case& c = GetParam();
        const std::string port = std::to_string(server.port());
        const std::int32_t rc = InitializeFTPSession(
            is_system(c.mode) ? 1 : 2, 1, server.address().c_str(), "test", "secret", port.c_str(),
            nullptr, nullptr, 0, 0, c.mode == backend_mode::system_active ? 0 : 1);
        if (!is_system(c.mode)) {
            set_socket_session_timeout(static_cast<std::int32_t>(engine_timeout.count() / 1000));
        }
        return rc;
    }

    // The local path, the old file's bytes and the upload's bytes.
    temp_dir local{"fault-matrix"};
    std::string old_bytes = std::string(1000, 'O');
    std::string upload_bytes = [] {
        const std::vector<std::uint8_t> b = random_bytes(512 * 1024, 0x0B);
        return std::string(b.begin(), b.end());
    }();
    // The socket backend always connects to port 21: every server gets port 21 on a
    // loopback address of its own.
    fault_server server{unique_loopback_address(), 21};
};

TEST_P(FaultMatrix, Case) {
    const matrix_case c = GetParam();
    ASSERT_TRUE(set_system_engine_timeouts(engine_timeout));
    const std::filesystem::path old_file = local / "old.bin";
    const std::filesystem::path source = local / "source.bin";
    write_file(source, upload_bytes);

    // A first session on the well-behaved server lets every lazily made, long-lived
    // descriptor exist before the count.
    ASSERT_EQ(open_session(), 0) << server.report();
    ASSERT_EQ(DownloadFTPFile((local / "warm.bin").c_str(), "ref.bin", nullptr, 0), 0);
    FinalizeFTPSession();
    ASSERT_TRUE(server.wait_idle(10s));
    const std::size_t descriptors = open_descriptors();

    const milliseconds login_bound =
        bound_after(is_system(c.mode) ? engine_timeout : socket_login_timeout);
    const milliseconds op_bound = bound_after(engine_timeout);
    // The server ends a silence the client never ends once the bound has passed. A case
    // listed as still failing (see known_failures.cmake) is rescued sooner, at twice the
    // client's timeout and a second: long after a sound client gives up, and without a
    // long wait for every client still known to hang.
    const milliseconds phase_timeout =
        is_login(c.phase) && !is_system(c.mode) ? socket_login_timeout : engine_timeout;
    const bool known_failing = std::getenv("VT_FAULT_MATRIX_KNOWN_FAILING") != nullptr;
    server.arm(c.phase, c.kind,
               known_failing ? 2 * phase_timeout + 1s
                             : (is_login(c.phase) ? login_bound : op_bound) + 1s);
    write_file(old_file, old_bytes);
    negative_progress = false;

    const std::int32_t open_rc =
        timed("InitializeFTPSession", login_bound, [&] { return open_session(); });

    std::int32_t rc = -2;
    bool ok = false; // what the call's result says
    bool data_right = false;
    std::string listing;
    switch (c.op) {
    case operation::list: {
        char* text = nullptr;
        std::int32_t length = -1;
        rc = timed("GetFTPDirectory", op_bound,
                   [&] { return GetFTPDirectory("dir", &text, &length); });
        ASSERT_NE(text, nullptr);
        listing.assign(text, static_cast<std::size_t>(std::max(length, 0)));
        if (is_system(c.mode)) {
            // The engine's own line format: one line per entry, the name last.
            std::vector<std::string> lines;
            std::size_t at = 0;
            while (at < listing.size()) {
                std::size_t lf = listing.find('\n', at);
                if (lf == std::string::npos) {
                    lf = listing.size();
                }
                std::string line = listing.substr(at, lf - at);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                if (!line.empty()) {
                    lines.push_back(line);
                }
                at = lf + 1;
            }
            const std::vector<std::string> names = fault_server_dir_entries();
            data_right = lines.size() == names.size();
            for (std::size_t i = 0; data_right && i < names.size(); ++i) {
                data_right = lines[i].size() > names[i].size() &&
                             lines[i].compare(lines[i].size() - names[i].size(), names[i].size(),
                                              names[i]) == 0;
            }
        } else {
            data_right = listing == trimmed(server.dir_listing());
        }
        // The system backend answers the thread's last error once the enumeration ran
        // out of entries: "no more files" is its success.
        ok = rc == 0 || (is_system(c.mode) && rc == 18);
        if (!ok) {
            EXPECT_TRUE(listing.empty()) << "a failed listing comes with an empty text";
        }
        break;
    }
    case operation::get:
        rc = timed("DownloadFTPFile", op_bound, [&] {
            return DownloadFTPFile(old_file.c_str(), "ref.bin", record_progress, 7);
        });
        ok = rc == 0;
        data_right = read_file(old_file) == server.reference_file();
        break;
    case operation::put:
        rc = timed("UploadFTPFile", op_bound,
                   [&] { return UploadFTPFile(source.c_str(), "up.bin", record_progress, 7); });
        ok = rc == 0;
        // A client may take a reply for the final one before the server has stored
        // everything; a complete upload is stored soon after.
        data_right = (!ok || server.wait_stored("up.bin", 5s)) && server.has_stored("up.bin") &&
                     server.stored("up.bin") == upload_bytes;
        EXPECT_EQ(read_file(source), upload_bytes) << "the upload's source changed";
        break;
    }
    const std::string response = GetLastFTPResponse() ? GetLastFTPResponse() : "(null)";
    const std::string context = "rc " + std::to_string(rc) + ", open " + std::to_string(open_rc) +
                                ", last response: " + response.substr(0, 300) + "\n" +
                                server.report();

    if (login_must_fail(c)) {
        EXPECT_NE(open_rc, 0) << "a login without a valid answer succeeded\n" << context;
    }
    if (c.kind == fault_kind::unasked || c.phase == fault_phase::none) {
        EXPECT_EQ(open_rc, 0) << context;
    }
    EXPECT_FALSE(server.gave_up()) << "the client never ended the server's silence\n" << context;
    EXPECT_FALSE(negative_progress) << "negative byte counts reached the progress callback";
    switch (expectation(c)) {
    case expected::success:
        EXPECT_TRUE(ok) << context;
        break;
    case expected::failure:
        EXPECT_FALSE(ok) << context;
        break;
    case expected::either:
        break;
    }
    if (ok) {
        EXPECT_TRUE(data_right) << "a success with wrong or incomplete data\n" << context;
    }
    if (c.op == operation::get && !ok) {
        // Nothing but the old file, or (once data came) the start of what was sent.
        const std::string now = read_file(old_file);
        bool prefix_of_sent = false;
        for (const std::string& sent : server.sent_downloads()) {
            prefix_of_sent = prefix_of_sent || (!now.empty() && starts_with(sent, now));
        }
        if (!prefix_of_sent && !now.empty() && starts_with(server.reference_file(), now) &&
            c.phase == fault_phase::mid_data) {
            prefix_of_sent = true; // cut short by the fault: the part that was sent
        }
        EXPECT_TRUE(now == old_bytes || prefix_of_sent)
            << "a failed download left " << now.size() << " bytes that are neither the old "
            << "file nor data the server sent\n"
            << context;
    }
    if (c.op == operation::put) {
        EXPECT_EQ(server.stranger_received(), 0u) << "upload data went to a stranger\n" << context;
    }

    // The session still works, or has failed cleanly: then it sends nothing more, or
    // the server no longer serves it anyway (not logged in, silent, gone).
    const bool serving = server.serving();
    const std::size_t commands_before = server.command_count();
    const std::filesystem::path again = local / "again.bin";
    const std::int32_t again_rc = timed("the next DownloadFTPFile", op_bound, [&] {
        return DownloadFTPFile(again.c_str(), "ref.bin", nullptr, 0);
    });
    if (again_rc == 0) {
        EXPECT_EQ(read_file(again), server.reference_file())
            << "the next download's data is wrong\n"
            << server.report();
    } else if (serving) {
        EXPECT_EQ(server.command_count(), commands_before)
            << "the next download failed, yet the session still sent commands\n"
            << server.report();
    }
    if (expectation(c) == expected::success) {
        EXPECT_EQ(again_rc, 0) << server.report();
    }

    timed("FinalizeFTPSession", margin, [] { return FinalizeFTPSession(); });
    EXPECT_TRUE(server.wait_idle(login_bound + 10s)) << "the client kept a connection open";
    EXPECT_EQ(open_descriptors(), descriptors) << "descriptors left open";
    EXPECT_TRUE(c.phase == fault_phase::none || server.injected())
        << "the client never reached the fault's phase\n"
        << server.report();
}

INSTANTIATE_TEST_SUITE_P(Matrix, FaultMatrix, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<matrix_case>& info) {
                             return case_name(info.param);
                         });

} // namespace
} // namespace vt::test
