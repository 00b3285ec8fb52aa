// What a host can get wrong with the enumeration record: a SearchHandle it never got
// from FTPFindFirst (an uninitialised record, one whose FTPFindFirst failed before it
// wrote the handle), or one already closed. None of them may touch the session.
#include "system_session.hpp"

namespace vt::test {
namespace {

class HostRecordMistakes : public system_session {
protected:
    void SetUp() override {
        system_session::SetUp();
        write_file(remote("top.txt"), "top");
    }
};

TEST_F(HostRecordMistakes, SearchHandleNotFromFindFirstClosesNothing) {
    FTPSearchRecord record{};
    ASSERT_EQ(FTPFindFirst("/", 0, &record), 0);
    const std::uint32_t newest = record.SearchHandle;
    FTPFindClose(&record);
    // Closed: the next step is refused, the entry stays as it was.
    EXPECT_EQ(FTPFindNext(&record), 6);
    EXPECT_STREQ(record.EntryName, "top.txt");

    // Every number handed out so far, the session's own handles among them, and some
    // never handed out. A refused FTPFindFirst leaves such a number in the record, as
    // the host had it; the host's FTPFindNext and FTPFindClose must not act on it.
    for (std::uint32_t h = 1; h < newest + 4; ++h) {
        FTPSearchRecord garbage{};
        garbage.SearchHandle = h;
        EXPECT_EQ(FTPFindFirst("missing", 0, &garbage), 12003) << h;
        EXPECT_EQ(garbage.SearchHandle, h);
        EXPECT_NE(FTPFindNext(&garbage), 0) << h;
        FTPFindClose(&garbage);
        EXPECT_EQ(garbage.SearchHandle, 0u) << h;
    }
    EXPECT_EQ(ExistsFTPFile("top.txt"), 1);
    EXPECT_TRUE(FTPDirectoryExists("/"));
    ASSERT_EQ(FTPFindFirst("/", 0, &record), 0) << last_response();
    EXPECT_STREQ(record.EntryName, "top.txt");
    FTPFindClose(&record);
}

} // namespace
} // namespace vt::test
