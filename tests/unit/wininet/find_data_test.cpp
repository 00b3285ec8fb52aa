// Listing entries as find-data blocks, and search patterns.
#include "system_engine/find.hpp"
#include "system_engine/wininet.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace vt::test {
namespace {

using namespace vt::platform::wininet;
using namespace vt::platform::wininet::detail;

// Covers the two halves of a directory search: matching names against a pattern, and turning a
// parsed listing entry into the fixed-size find-data block that callers receive. The conversion
// returns an optional, which is empty when the name does not fit the block.
TEST(WildcardMatch, StarsQuestionMarksAndLiterals) {
    struct row {
        const char* pattern;
        const char* name;
        bool match;
    };
    // Matching is case-sensitive and covers the whole name. "*.*" accepts names without a dot, as
    // on Windows. "*a*b" against "xxaxxbxb" makes the matcher go back: the first b is not the end,
    // so the second star has to stretch over it.
    const row rows[] = {
        {"*.txt", "a.txt", true},
        {"*.txt", ".txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", "a.TXT", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*", "", true},
        {"*.*", "README", true},
        {"*a*b", "xxaxxbxb", true},
        {"*a*b", "xxaxxbx", false},
        {"log-*-2026.gz", "log-12-2026.gz", true},
        {"exact", "exact", true},
        {"exact", "exactly", false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(wildcard_match(r.pattern, r.name), r.match) << r.pattern << " / " << r.name;
    }
}

TEST(ToFindData, AttributesTimesSizeAndName) {
    listing_entry file;
    file.name = "readme.txt";
    file.size = 5000000000ULL;
    file.modified_unix = 1079359500; // 2004-03-15 14:05:00 UTC
    const VT_FTP_FIND_DATA f = to_find_data(file).value();
    EXPECT_EQ(f.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(f.nFileSizeHigh, 1u);
    // The size is split into 32-bit halves: 5000000000 = 1 * 4294967296 + 705032704.
    EXPECT_EQ(f.nFileSizeLow, 705032704u);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(f.ftLastWriteTime.dwHighDateTime) << 32) |
        f.ftLastWriteTime.dwLowDateTime;
    // File times count steps of 100 ns from 1601, so the seconds between 1601 and 1970 are added
    // before scaling by ten million.
    EXPECT_EQ(ticks, (1079359500ULL + 11644473600ULL) * 10000000ULL);
    EXPECT_STREQ(f.cFileName, "readme.txt");

    struct row {
        bool dir, read_only, hidden;
        std::uint32_t attributes;
    };
    // Flags combine, as in 0x10 | 0x01 = 0x11 for a read-only directory. The normal attribute 0x80
    // appears only when no other flag is set.
    const row rows[] = {
        {true, false, false, 0x10}, {true, true, false, 0x11},   {false, true, false, 0x01},
        {false, false, true, 0x02}, {false, false, false, 0x80},
    };
    for (const row& r : rows) {
        listing_entry e;
        e.name = "x";
        e.is_directory = r.dir;
        e.read_only = r.read_only;
        e.hidden = r.hidden;
        EXPECT_EQ(to_find_data(e).value().dwFileAttributes, r.attributes);
    }

    listing_entry untimed;
    untimed.name = "x";
    const VT_FTP_FIND_DATA u = to_find_data(untimed).value();
    // Joining both halves with OR gives 0 only if each is 0, which is how an unknown time is
    // reported.
    EXPECT_EQ(u.ftLastWriteTime.dwLowDateTime | u.ftLastWriteTime.dwHighDateTime, 0u);
}

TEST(ToFindData, ANameTheBlockCannotHoldGivesNoBlock) {
    // A shortened name would name another file, or none: such an entry is left out, as
    // names with "/" are.
    struct row {
        std::string name;
        bool fits;
    };
    // The limit is 259 bytes plus the NUL, counted in bytes and not characters: the accented
    // letter takes two, so 257 + 2 fits and 258 + 2 does not.
    const row rows[] = {
        {std::string(259, 'a'), true},
        {std::string(260, 'a'), false},
        {std::string(300, 'a'), false},
        {std::string(257, 'a') + "\xC3\xA9", true},
        {std::string(258, 'a') + "\xC3\xA9", false},
    };
    for (const row& r : rows) {
        listing_entry e;
        e.name = r.name;
        const auto f = to_find_data(e);
        ASSERT_EQ(f.has_value(), r.fits) << r.name.size();
        if (f) {
            EXPECT_EQ(std::string(f->cFileName), r.name);
        }
    }
}

} // namespace
} // namespace vt::test
