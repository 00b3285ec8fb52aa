// Which system operations record their code for GetLastFTPResponse and which leave the
// code of the operation before them. Each case sets a mark first, a success or a
// server refusal, then runs an operation with the opposite outcome: a recording one
// turns the text over, one that records nothing keeps what the mark left.
#include "system_session.hpp"

#include <filesystem>
#include <functional>

namespace vt::test {
namespace {

constexpr const char* success_text = "The operation completed successfully (Code 0)";

struct recording_case {
    const char* name;
    bool mark_is_success;
    std::function<void()> operation;
    bool records;
};

void PrintTo(const recording_case& c, std::ostream* out) {
    *out << c.name;
}

class RecordedCodes : public system_session, public ::testing::WithParamInterface<recording_case> {
protected:
    void SetUp() override {
        system_session::SetUp();
        write_file(remote("present.txt"), "here");
        std::filesystem::create_directory(remote("dir"));
    }
};

TEST_P(RecordedCodes, OnlyRecordingOperationsReplaceTheCode) {
    const recording_case& c = GetParam();
    if (c.mark_is_success)
        ASSERT_EQ(CreateFTPFolder("mark"), 0);
    else
        ASSERT_EQ(DeleteFTPFile("no-such-file"), 12003);
    c.operation();
    // After a refusal the text is a server reply, never the success text.
    const bool success_now = last_response() == success_text;
    EXPECT_EQ(success_now, c.mark_is_success != c.records) << last_response();
}

FTPSearchRecord scratch_record;

const recording_case recording_cases[] = {
    {"probe_found", false, [] { EXPECT_EQ(ExistsFTPFile("present.txt"), 1); }, false},
    {"probe_not_found", true, [] { EXPECT_EQ(ExistsFTPFile("absent.txt"), 0); }, false},
    {"listing", false,
     [] {
         char* text = nullptr;
         std::int32_t length = 0;
         GetFTPDirectory("/", &text, &length);
         EXPECT_GT(length, 0);
     },
     false},
    {"find_refused", true, [] { EXPECT_EQ(FTPFindFirst("absent", 0, &scratch_record), 12003); },
     false},
    {"find_through", false,
     [] {
         ASSERT_EQ(FTPFindFirst("/", 0, &scratch_record), 0);
         EXPECT_EQ(FTPFindNext(&scratch_record), 18);
         FTPFindClose(&scratch_record);
     },
     false},
    {"file_exists_found", false, [] { EXPECT_TRUE(FTPFileExists("present.txt")); }, true},
    {"file_exists_not_found", true, [] { EXPECT_FALSE(FTPFileExists("absent.txt")); }, true},
    {"directory_exists", false, [] { EXPECT_TRUE(FTPDirectoryExists("dir")); }, true},
    {"directory_missing", true, [] { EXPECT_FALSE(FTPDirectoryExists("absent")); }, true},
    {"write_test", false, [] { EXPECT_TRUE(TestWriteToFTP("probe.bin")); }, true},
};

INSTANTIATE_TEST_SUITE_P(Operations, RecordedCodes, ::testing::ValuesIn(recording_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vt::test
