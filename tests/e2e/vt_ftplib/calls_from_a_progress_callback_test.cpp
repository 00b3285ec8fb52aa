// A host's progress callback that calls back into the library: every such call is
// refused with a message, and the transfer that called the host goes on unharmed. Such
// a call could otherwise release the session the transfer runs on.
#include "e2e/vt_ftplib/host_callback.hpp"
#include "support/files.hpp"
#include "support/peers.hpp"
#include "vt_ftplib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::test {
namespace {

struct nested_results {
    std::vector<std::int64_t> results;
    std::vector<std::string> messages;
};

// Global because the callback receives only an integer from the host, no pointer through which it
// could reach the test's data.
nested_results nested;

void VT_CALLBACK_CONV call_back_in(std::int32_t, std::uint8_t*, std::int64_t, std::int64_t) {
    // A transfer of 20,000 bytes reports many times; only the first report makes the nested calls,
    // so there is one set of results and one message to compare.
    if (!nested.results.empty())
        return;
    char* listing = nullptr;
    std::int32_t length = 0;
    // A braced list is evaluated from left to right, so the results stand in call order.
    // FinalizeFTPSession comes first: if it were not refused, the remaining calls and the transfer
    // itself would lose their session.
    nested.results = {
        FinalizeFTPSession(),
        DeleteFTPFile("keep.txt"),
        GetFTPDirectory("/", &listing, &length),
        FTPFileExists("keep.txt"),
        UploadFTPFile("/etc/hostname", "x.txt", nullptr, 0),
        GetLastFTPResponse() == nullptr ? 0 : 1,
    };
    // Each export replaces the message, so this one belongs to the last call in the list,
    // GetLastFTPResponse.
    nested.messages.push_back(GetLastFTPError() ? GetLastFTPError() : "(none)");
}

class CallsFromAProgressCallback : public ::testing::TestWithParam<std::uint8_t> {
protected:
    // Runs even when an assertion ends the test early, so the next backend does not start with
    // this session still open.
    void TearDown() override { FinalizeFTPSession(); }
};

TEST_P(CallsFromAProgressCallback, AreRefusedAndTheTransferGoesOn) {
    pyftpd_options o;
    // The port is fixed at 21, so a loopback address of its own keeps this server apart from
    // others on the same port.
    o.address = unique_loopback_address();
    o.port = 21;
    pyftpd_server server(o);
    write_file(server.root() / "keep.txt", "stays");
    ASSERT_EQ(InitializeFTPSession(GetParam(), 1, o.address.c_str(), "test", "secret", "21",
                                   nullptr, nullptr, 0, 0, 1),
              0)
        << last_response();

    temp_dir local{"nested"};
    const auto bytes = random_bytes(20'000, 5);
    write_file(local / "up.bin", bytes);
    // Without this reset the second backend's run would find the first run's results, and the
    // callback would return at once without calling in.
    nested = {};
    EXPECT_EQ(UploadFTPFile((local / "up.bin").c_str(), "up.bin", call_back_in, 0), 0)
        << last_response();
    EXPECT_EQ(read_file_bytes(server.root() / "up.bin"), bytes);

    // Each refused call gives the failure result of its own kind: the first three raise the error
    // code, FTPFileExists answers false (0), the upload answers 1, and the null response was
    // recorded as 0.
    EXPECT_EQ(nested.results, (std::vector<std::int64_t>{VT_FTP_ERROR_RAISED, VT_FTP_ERROR_RAISED,
                                                         VT_FTP_ERROR_RAISED, 0, 1, 0}));
    EXPECT_EQ(nested.messages, std::vector<std::string>{
                                   "The FTP library cannot be called from a progress callback."});
    // The nested DeleteFTPFile named this file, so its content shows that the refusal came before
    // any work on the server.
    EXPECT_EQ(read_file(server.root() / "keep.txt"), "stays");
    // The session is still there.
    EXPECT_EQ(DeleteFTPFile("keep.txt"), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, CallsFromAProgressCallback, ::testing::Values(1, 2),
                         [](const auto& info) {
                             return info.param == 1 ? std::string("system") : std::string("socket");
                         });

} // namespace
} // namespace vt::test
