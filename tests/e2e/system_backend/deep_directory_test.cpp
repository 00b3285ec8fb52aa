// A working directory whose path is longer than 259 bytes: FTPDirectoryExists still
// answers and still takes the server back to that directory.
#include "system_session.hpp"

#include <cstring>
#include <filesystem>

namespace vt::test {
namespace {

using DeepDirectory = system_session;

TEST_F(DeepDirectory, DirectoryProbeAnswersAndGoesBack) {
    std::string deep;
    for (int i = 0; i < 32; ++i)
        deep += "/level-" + std::to_string(100 + i);
    ASSERT_GT(deep.size(), 300u);
    std::filesystem::create_directories(remote(deep.substr(1)));
    write_file(remote(deep.substr(1) + "/bottom.txt"), "deep");
    std::filesystem::create_directory(remote("shallow"));

    FTPSearchRecord record{};
    ASSERT_EQ(FTPFindFirst(deep.c_str(), 0, &record), 0) << last_response();
    EXPECT_STREQ(record.EntryName, "bottom.txt");
    FTPFindClose(&record);

    EXPECT_TRUE(FTPDirectoryExists("/shallow")) << last_response();
    EXPECT_FALSE(FTPDirectoryExists("/missing"));
    // Still at the bottom: a relative name resolves there.
    EXPECT_TRUE(FTPFileExists("bottom.txt")) << last_response();
}

} // namespace
} // namespace vt::test
