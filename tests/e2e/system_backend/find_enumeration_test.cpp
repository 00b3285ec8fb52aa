// FTPFindFirst, FTPFindNext and FTPFindClose: the attribute filter, the absolute path,
// the end code, the record's fields, and FTPDirectoryExists keeping the working
// directory where it was.
#include "system_session.hpp"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The tree gives each filter outcome its own directory: pub holds two files and a subdirectory,
// onlydirs holds nothing but a directory, and empty holds nothing at all. Tests compare exact name
// sets, so an entry added here changes their expected values.
class FindEnumeration : public system_session {
protected:
    void SetUp() override {
        system_session::SetUp();
        fs::create_directories(remote("pub/inner"));
        write_file(remote("pub/one.txt"), std::string(100, '1'));
        // A fixed time, because RecordHoldsTheEntryAndClosesOnce compares the packed date and time
        // with exact numbers.
        set_mtime(remote("pub/one.txt"), sys_days{2004y / March / 15} + 14h + 5min);
        write_file(remote("pub/two.txt"), std::string(200, '2'));
        fs::create_directories(remote("onlydirs/d"));
        fs::create_directory(remote("empty"));
        write_file(remote("top.txt"), "top");
    }

    // Every name the enumeration returns, checking each record as it goes.
    std::pair<std::set<std::string>, std::int32_t> enumerate(const char* directory,
                                                             std::uint32_t wanted) {
        FTPSearchRecord record{};
        std::set<std::string> names;
        std::int32_t code = FTPFindFirst(directory, wanted, &record);
        // The first code other than 0 ends the loop and goes back to the caller, who can so tell a
        // normal end (18) from a failure. If FTPFindFirst itself is refused, the body never runs
        // and the set stays empty.
        while (code == 0) {
            EXPECT_NE(record.SearchHandle, 0u);
            EXPECT_EQ(record.EntryName, record.EntryData.cFileName);
            EXPECT_EQ(record.Attributes, record.EntryData.dwFileAttributes);
            EXPECT_EQ(record.SizeLow, record.EntryData.nFileSizeLow);
            // ExcludeMask holds the attribute bits an entry may not have, so a returned entry that
            // shares a bit with it has slipped past the filter.
            EXPECT_EQ(record.Attributes & record.ExcludeMask, 0u);
            // A set makes the result independent of the server's order, but it also hides a name
            // that is returned twice.
            names.insert(record.EntryName);
            code = FTPFindNext(&record);
        }
        FTPFindClose(&record);
        EXPECT_EQ(record.SearchHandle, 0u);
        return {names, code};
    }

    // The text of a listing taken where the session stands. Two equal texts, before and after a
    // call, show that the call left the working directory alone.
    std::string listing() {
        char* text = nullptr;
        std::int32_t length = 0;
        GetFTPDirectory("", &text, &length);
        // A null text becomes a visible marker, since building a std::string from a null pointer
        // is undefined.
        return text ? std::string(text, static_cast<std::size_t>(length)) : "(null)";
    }
};

TEST_F(FindEnumeration, FilterKeepsPlainFilesAndTheWantedKinds) {
    struct filter_case {
        const char* directory;
        std::uint32_t wanted;
        std::set<std::string> names;
    };
    // The wanted bits add kinds and never drop plain files: with 0, pub gives its two files, and
    // with the directory bit it gives inner as well. Nothing in the root is hidden, so the hidden
    // bit adds no name in the last case.
    const filter_case cases[] = {
        {"pub", 0, {"one.txt", "two.txt"}},
        {"/pub", 0, {"one.txt", "two.txt"}},
        {"pub", VT_FTP_ATTR_DIRECTORY, {"inner", "one.txt", "two.txt"}},
        {"/", VT_FTP_ATTR_DIRECTORY | VT_FTP_ATTR_HIDDEN, {"empty", "onlydirs", "pub", "top.txt"}},
    };
    for (const filter_case& c : cases) {
        const auto [names, end] = enumerate(c.directory, c.wanted);
        EXPECT_EQ(names, c.names) << c.directory << " " << c.wanted;
        EXPECT_EQ(end, 18) << c.directory;
    }
}

TEST_F(FindEnumeration, RecordHoldsTheEntryAndClosesOnce) {
    FTPSearchRecord record{};
    ASSERT_EQ(FTPFindFirst("pub", 0, &record), 0);
    // The server's order is not assumed: the loop steps until one.txt comes up, and the ASSERT
    // stops the test if the enumeration ends first.
    while (std::strcmp(record.EntryName, "one.txt") != 0)
        ASSERT_EQ(FTPFindNext(&record), 0);
    EXPECT_EQ(record.SizeLow, 100u);
    EXPECT_EQ(record.Attributes & VT_FTP_ATTR_DIRECTORY, 0u);
    // With nothing wanted the mask is the full 0x1E. Wanted bits are taken out of it: asking for
    // directories (0x10) leaves 0x0E, as RejectedDirectoryChangesOnlyTheMask expects. The
    // read-only bit 0x01 is not in the mask, so it never excludes an entry.
    EXPECT_EQ(record.ExcludeMask, 0x1Eu);
    // 2004-03-15 14:05:00 in MS-DOS form: date (24 << 9 | 3 << 5 | 15), time (14 << 11 | 5 << 5).
    EXPECT_EQ(record.DosDateTime, (12399u << 16) | 28832u);
    while (FTPFindNext(&record) == 0) {
    }
    FTPFindClose(&record);
    EXPECT_EQ(record.SearchHandle, 0u);
    // Closing again finds the handle already 0 and must leave it so.
    FTPFindClose(&record);
    EXPECT_EQ(record.SearchHandle, 0u);
}

TEST_F(FindEnumeration, NothingMatchingEndsWith18AndLeavesNothingOpen) {
    // Two ways to find nothing: in onlydirs the filter drops the one entry, in empty there is none
    // to drop. Both give the same code and no handle that the host would have to close.
    for (const char* directory : {"onlydirs", "empty"}) {
        FTPSearchRecord record{};
        EXPECT_EQ(FTPFindFirst(directory, 0, &record), 18) << directory;
        EXPECT_EQ(record.SearchHandle, 0u) << directory;
    }
    // The connection carries no transfer left open: the next operation works.
    EXPECT_EQ(ExistsFTPFile("/top.txt"), 1);
}

TEST_F(FindEnumeration, RejectedDirectoryChangesOnlyTheMask) {
    FTPSearchRecord record{};
    // A marker value: if it is still there after the refusal, the entry fields were not written.
    record.SizeLow = 77;
    EXPECT_EQ(FTPFindFirst("missing", VT_FTP_ATTR_DIRECTORY, &record), 12003);
    EXPECT_EQ(record.ExcludeMask, 0x0Eu);
    EXPECT_EQ(record.SizeLow, 77u);
    EXPECT_EQ(record.SearchHandle, 0u);
}

// FTPFindFirst moves the session into the directory it enumerates, and FTPFindClose does not move
// it back. FTPDirectoryExists has to return to where it started, whether or not the probed
// directory exists.
TEST_F(FindEnumeration, WorkingDirectoryMovesWithFindButNotWithTheProbe) {
    FTPSearchRecord record{};
    ASSERT_EQ(FTPFindFirst("pub", 0, &record), 0);
    FTPFindClose(&record);
    const std::string in_pub = listing();
    ASSERT_NE(in_pub.find("one.txt"), std::string::npos) << in_pub;

    EXPECT_TRUE(FTPDirectoryExists("/onlydirs"));
    EXPECT_EQ(listing(), in_pub);
    EXPECT_FALSE(FTPDirectoryExists("/missing"));
    EXPECT_EQ(listing(), in_pub);
    // This name exists only below pub, so it also proves that the two probes before it came back.
    EXPECT_TRUE(FTPDirectoryExists("inner")); // relative to /pub
    EXPECT_EQ(listing(), in_pub);
}

// A record the host never gave to FTPFindFirst may hold any number. Handle numbers are
// small, so a stray one could name the session's own connection: it must not be closed.
TEST_F(FindEnumeration, StrayHandleNumbersInARecordAreNoEnumeration) {
    for (std::uint32_t handle = 1; handle <= 64; ++handle) {
        FTPSearchRecord record{};
        record.SearchHandle = handle;
        EXPECT_EQ(FTPFindNext(&record), 6) << handle;
        FTPFindClose(&record);
        EXPECT_EQ(record.SearchHandle, 0u) << handle;
    }
    EXPECT_EQ(ExistsFTPFile("top.txt"), 1) << last_response();
}

TEST_F(FindEnumeration, LargeSizeKeepsItsLowHalfInTheRecord) {
    {
        std::ofstream sparse(remote("pub/huge.bin"), std::ios::binary);
        // Seeking to the last byte and writing just that one gives the file its full length
        // without writing 5 GB of data.
        sparse.seekp(5'000'000'000 - 1);
        sparse.put('\0');
    }
    FTPSearchRecord record{};
    ASSERT_EQ(FTPFindFirst("pub", 0, &record), 0);
    while (std::strcmp(record.EntryName, "huge.bin") != 0)
        ASSERT_EQ(FTPFindNext(&record), 0);
    // 5,000,000,000 - 4,294,967,296 = 705,032,704 is left in the low 32 bits, and the one multiple
    // of 2^32 taken out is the 1 in nFileSizeHigh.
    EXPECT_EQ(record.SizeLow, 705'032'704u);
    EXPECT_EQ(record.EntryData.nFileSizeHigh, 1u);
    FTPFindClose(&record);
}

} // namespace
} // namespace vt::test
