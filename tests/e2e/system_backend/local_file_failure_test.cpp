// A download whose local file cannot be created once the server has accepted the
// transfer: the export answers 1 with a message, the code of the operation before
// stays recorded, and the remote file handle is closed, so the session goes on.
#include "system_session.hpp"

namespace vt::test {
namespace {

using LocalFileFailure = system_session;

TEST_F(LocalFileFailure, UncreatableDownloadTargetLeavesTheSessionInStep) {
    write_file(remote("data.bin"), random_bytes(5000, 4));
    ASSERT_EQ(CreateFTPFolder("mark"), 0);

    const std::string target = (local / "missing-dir" / "data.bin").string();
    EXPECT_EQ(DownloadFTPFile(target.c_str(), "data.bin", record_progress, 0), 1);
    ASSERT_NE(GetLastFTPError(), nullptr);
    EXPECT_NE(std::string(GetLastFTPError()).find(target), std::string::npos) << GetLastFTPError();
    EXPECT_EQ(progress.calls, 0u);
    // The aborted transfer's reply is not recorded: the code is still the success.
    EXPECT_EQ(last_response(), "The operation completed successfully (Code 0)");

    EXPECT_EQ(DownloadFTPFile((local / "data.bin").c_str(), "data.bin", nullptr, 0), 0)
        << last_response();
    EXPECT_EQ(read_file_bytes(local / "data.bin"), random_bytes(5000, 4));
}

} // namespace
} // namespace vt::test
