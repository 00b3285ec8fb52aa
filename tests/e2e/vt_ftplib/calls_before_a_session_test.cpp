// Every export that checks for a session refuses to work before InitializeFTPSession:
// it answers its failure result at once and keeps the message for GetLastFTPError.
// The transfers answer 1 and never call the host's callback.
#include "vt_ftplib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace vt::test {
namespace {

// Compared as a whole string, so a change of wording in the library fails these tests.
// header_as_c.c and unserved_selector_test.cpp spell out the same text and must change with it.
constexpr const char* not_initialized = "FTP Session wasn't initialized!";

int progress_calls = 0;
// The transfers in the table get this real, callable function, so a call made in spite of the
// refusal shows up as a count above 0 instead of a crash.
void VT_CALLBACK_CONV count_progress(std::int32_t, std::uint8_t*, std::int64_t, std::int64_t) {
    ++progress_calls;
}

// Building a std::string from a null pointer is undefined, so a missing message becomes "(null)"
// and fails a comparison readably.
std::string last_error() {
    const char* text = GetLastFTPError();
    return text ? text : "(null)";
}

// The result is widened to 64 bits so that exports with different return types fit in one table.
struct refused_call {
    const char* name;
    std::function<std::int64_t()> call;
    std::int64_t expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const refused_call& c, std::ostream* out) {
    *out << c.name;
}

class CallsBeforeASession : public ::testing::TestWithParam<refused_call> {
protected:
    void SetUp() override {
        // The session belongs to the whole process, so one left open by an earlier test would let
        // the calls through. Ending a session that does not exist also answers 0.
        ASSERT_EQ(FinalizeFTPSession(), 0);
        progress_calls = 0;
    }
};

TEST_P(CallsBeforeASession, AnswerTheFailureResultAndKeepTheMessage) {
    const refused_call& c = GetParam();
    // The call has to come before last_error(), because each export replaces the message of the
    // one before it.
    EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(last_error(), not_initialized) << c.name;
    EXPECT_EQ(progress_calls, 0) << c.name;
}

const refused_call refused_calls[] = {
    {"DeleteFTPFile", [] { return std::int64_t{DeleteFTPFile("f")}; }, VT_FTP_ERROR_RAISED},
    {"DeleteFTPFolder", [] { return std::int64_t{DeleteFTPFolder("d")}; }, VT_FTP_ERROR_RAISED},
    {"RenameFTPFile", [] { return std::int64_t{RenameFTPFile("a", "b")}; }, VT_FTP_ERROR_RAISED},
    {"CreateFTPFolder", [] { return std::int64_t{CreateFTPFolder("d")}; }, VT_FTP_ERROR_RAISED},
    {"ExistsFTPFile", [] { return std::int64_t{ExistsFTPFile("f")}; }, 0},
    {"GetLastFTPResponse", [] { return std::int64_t{GetLastFTPResponse() == nullptr ? 0 : 1}; }, 0},
    {"UploadFTPFile",
     [] { return std::int64_t{UploadFTPFile("/etc/hostname", "f", count_progress, 7)}; }, 1},
    {"DownloadFTPFile",
     [] { return std::int64_t{DownloadFTPFile("/nonexistent/x", "f", count_progress, 7)}; }, 1},
};

INSTANTIATE_TEST_SUITE_P(Exports, CallsBeforeASession, ::testing::ValuesIn(refused_calls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CallsBeforeASessionListing, GivesAnEmptyTextAndMinusOne) {
    ASSERT_EQ(FinalizeFTPSession(), 0);
    char* listing = nullptr;
    // Starts at 99 so that the 0 expected below can only have been written by the refused call.
    std::int32_t length = 99;
    EXPECT_EQ(GetFTPDirectory("/", &listing, &length), VT_FTP_ERROR_RAISED);
    ASSERT_NE(listing, nullptr);
    EXPECT_STREQ(listing, "");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(last_error(), not_initialized);
}

TEST(CallsBeforeASessionMessage, IsClearedByTheNextExport) {
    ASSERT_EQ(DeleteFTPFile("f"), VT_FTP_ERROR_RAISED);
    ASSERT_EQ(last_error(), not_initialized);
    // Reading the message does not clear it; the next export does.
    EXPECT_EQ(last_error(), not_initialized);
    // A successful export leaves no message of its own, so the pointer is null afterwards rather
    // than an empty text.
    EXPECT_EQ(FinalizeFTPSession(), 0);
    EXPECT_EQ(GetLastFTPError(), nullptr);
}

TEST(CallsBeforeASessionMessage, BelongsToTheThreadThatCalled) {
    ASSERT_EQ(DeleteFTPFile("f"), VT_FTP_ERROR_RAISED);
    // Starts as a non-null text, so the null expected below proves that the other thread really
    // asked and found no message.
    const char* seen_elsewhere = "unset";
    std::thread other([&] { seen_elsewhere = GetLastFTPError(); });
    other.join();
    EXPECT_EQ(seen_elsewhere, nullptr);
    EXPECT_EQ(last_error(), not_initialized);
}

} // namespace
} // namespace vt::test
