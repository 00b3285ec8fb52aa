// A selector that no backend serves (3) opens nothing, yet counts as an open session:
// the session check passes and every dispatching export gives its fallback result
// until FinalizeFTPSession ends the session.
#include "vt_ftplib.h"

#include <gtest/gtest.h>

#include <thread>

namespace vt::test {
namespace {

class UnservedSelector : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(
            InitializeFTPSession(3, 1, "127.0.0.1", "u", "p", "21", nullptr, nullptr, 0, 0, 0), 1);
    }
    void TearDown() override { FinalizeFTPSession(); }
};

TEST_F(UnservedSelector, CodeExportsAnswerOneWithoutAnError) {
    const std::int32_t results[] = {
        DeleteFTPFile("f"),
        DeleteFTPFolder("d"),
        RenameFTPFile("a", "b"),
        CreateFTPFolder("d"),
        UploadFTPFile("/etc/hostname", "f", nullptr, 0),
        DownloadFTPFile("/nonexistent/x", "f", nullptr, 0),
    };
    for (std::int32_t r : results)
        EXPECT_EQ(r, 1);
    EXPECT_EQ(GetLastFTPError(), nullptr);
}

TEST_F(UnservedSelector, ResponseIsNullAndListingEmpty) {
    EXPECT_EQ(GetLastFTPResponse(), nullptr);
    EXPECT_EQ(GetLastFTPError(), nullptr);

    // On a thread that made no system call yet the last system error code is 0.
    char* listing = nullptr;
    std::int32_t length = -5;
    std::int32_t result = -1;
    std::thread([&] { result = GetFTPDirectory("/", &listing, &length); }).join();
    EXPECT_EQ(result, 0);
    ASSERT_NE(listing, nullptr);
    EXPECT_STREQ(listing, "");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(GetLastFTPError(), nullptr);
}

TEST_F(UnservedSelector, FinalizeEndsTheSession) {
    EXPECT_EQ(FinalizeFTPSession(), 0);
    EXPECT_EQ(DeleteFTPFile("f"), VT_FTP_ERROR_RAISED);
    ASSERT_NE(GetLastFTPError(), nullptr);
    EXPECT_STREQ(GetLastFTPError(), "FTP Session wasn't initialized!");
}

TEST(ListingOutAddresses, NullAddressesAreRefusedNotWritten) {
    ASSERT_EQ(InitializeFTPSession(3, 1, "127.0.0.1", "u", "p", "21", nullptr, nullptr, 0, 0, 0),
              1);
    std::int32_t length = 42;
    EXPECT_EQ(GetFTPDirectory("/", nullptr, &length), VT_FTP_ERROR_RAISED);
    EXPECT_EQ(length, 0);
    EXPECT_NE(GetLastFTPError(), nullptr);
    char* listing = nullptr;
    EXPECT_EQ(GetFTPDirectory("/", &listing, nullptr), VT_FTP_ERROR_RAISED);
    ASSERT_NE(listing, nullptr);
    EXPECT_STREQ(listing, "");
    FinalizeFTPSession();
}

} // namespace
} // namespace vt::test
