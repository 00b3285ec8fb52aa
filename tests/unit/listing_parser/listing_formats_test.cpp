// One table of listing lines per format, each with the entry it must give: real output
// captured here on 2027-01-02 at 13:49 UTC (GNU ls 9.1 in the C locale, its time styles
// and 19 other locales; vsftpd 3.0.3, pyftpdlib 1.5.7 and pure-ftpd 1.0.50 over the same
// directory, whose files have known sizes, times and modes), and lines written from what
// each other format's documentation describes. Then the lines that must give nothing,
// and the VMS form that spreads an entry over two lines.
#include "ftp_protocol/listing_parser.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

namespace vt::test {
namespace {

using platform::wininet::entry_type;
using platform::wininet::list_reader;
using platform::wininet::listing_entry;
using platform::wininet::parse_list_line;
using platform::wininet::parse_mlsd_line;

// The four short names keep the table rows compact. Each row names exactly one of them, and
// expect_row derives the two flags from it: D must come with is_directory set, L with is_link set,
// and F and O with neither.
constexpr entry_type F = entry_type::file;
constexpr entry_type D = entry_type::directory;
// Expected for Unix and MLSD links and equally for the symbolic links and junctions of the DOS
// rows. It takes precedence over D: a link marked SYMLINKD is expected as a link and not as a
// directory.
constexpr entry_type L = entry_type::link;
// Covers what is neither file, directory nor link: fifos, devices, sockets and doors in the Unix
// rows, a program object in the AS/400 rows, and an EPLF line that gives no kind.
constexpr entry_type O = entry_type::other;

// Turns calendar fields read as UTC into Unix seconds, so that the rows can state dates legibly.
// Left-out time fields mean midnight, which is also what the parser must give for lines that show
// a date without a time: utc(2025, 3, 1) answers to "Mar  1  2025".
std::int64_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    // Value initialization zeroes the fields not set below, among them tm_isdst, so no stray stack
    // value enters the conversion.
    std::tm tm{};
    // struct tm counts years from 1900, so 2027 is stored as 127.
    tm.tm_year = year - 1900;
    // Months count from 0 in struct tm while days count from 1: December goes in as 11, but its
    // first day as 1.
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would apply the zone of the machine and could
    // shift the expected values. It also normalizes what is out of range: utc(2026, 2, 31) would
    // quietly become 3 March, so a mistyped date in a row shows up only as a mismatch.
    return static_cast<std::int64_t>(timegm(&tm));
}

// Serves as the current time wherever a list line is parsed, which keeps the results the same on
// whatever day the tests run. It decides the year of dates that show none: "Dec 18 15:08" falls in
// 2026, because December 2027 would lie eleven months ahead. Changing this value can move the
// expected year of those rows.
const std::int64_t captured_at = utc(2027, 1, 2, 13, 49);

// Holds one input and the complete entry expected for it. The text members are views that own
// nothing; the tables fill them from literals, which last for the whole program, and a view of a
// local buffer is usable only while that buffer lives.
struct row {
    std::string_view source; // the server, tool or format the line comes from
    // Written without a line end, and printed in the trace when a comparison fails.
    std::string_view line;
    // The name exactly as it must come out: leading blanks that belong to it are kept, while a
    // slash that marks a directory is gone, as is the .DIR;1 of VMS.
    std::string_view name;
    entry_type type;
    // Unsigned and 64 bits wide, because the rows reach 5000000000 and, in one DOS line,
    // 18446744073709551615, the largest value the type holds. Where the line gives no size in
    // bytes, 0 is expected.
    std::uint64_t size;
    // An empty value is an expectation in its own right: the line must be accepted and its date
    // reported as unknown, instead of a guess between two readings.
    std::optional<std::int64_t> modified;
    // Left empty for whatever is no link, and also for links whose line names no target.
    std::string_view target = {};
    // Permission bits in octal, with set-user-ID, set-group-ID and sticky in the leading digit, as
    // in 04755. The default 0 is what rows expect when the format shows no bits that can be read
    // as such.
    std::uint32_t mode = 0;
};

// Compares a parse result with its row member by member. It takes the optional instead of an entry
// so that a refused line is reported here as well, with the same trace.
void expect_row(const std::optional<listing_entry>& got, const row& r) {
    // Each failure below then names the source and the full line, since the loops of the callers
    // give no other hint of the row at fault.
    SCOPED_TRACE(std::string(r.source) + ": " + std::string(r.line));
    // A fatal assertion returns from this function only, so got is not dereferenced when empty and
    // the caller still goes on to its next row. This form needs a function returning void; giving
    // the helper a result would no longer compile.
    ASSERT_TRUE(got.has_value());
    // Bytes are compared exactly, so UTF-8 and Latin-1 names must come through unconverted, and a
    // lost or added blank fails the row.
    EXPECT_EQ(got->name, r.name);
    EXPECT_EQ(got->type, r.type);
    // The flag must agree with the type in both directions, so an entry of type link or other that
    // also claims to be a directory fails.
    EXPECT_EQ(got->is_directory, r.type == D);
    EXPECT_EQ(got->is_link, r.type == L);
    EXPECT_EQ(got->size, r.size);
    // Two optionals are compared, so an empty expectation is met only by an empty result: a date
    // the parser made up fails just as a wrong one does.
    EXPECT_EQ(got->modified_unix, r.modified);
    // Checked for each row, so a target reported for something that is no link fails too.
    EXPECT_EQ(got->link_target, r.target);
    // A failure prints both values in decimal, so an expected 0644 appears as 420.
    EXPECT_EQ(got->mode, r.mode);
}

// The same directory is listed in five ways: the default style, long-iso, full-iso, iso, and a
// custom format with -go, which drops the owner and group columns. Across them a file keeps its
// name, type, size and mode, while the time may lose precision: m01.txt has 08:00 in long-iso, but
// in the default style the year takes the place of the time, so midnight is expected.
TEST(ListingFormats, GnuLsInItsTimeStyles) {
    // One blank ends the time column and a second belongs to the name, so "00:07  leading space"
    // yields a name that starts with a blank. In the iso style "2025-03-01  a b.txt" has two
    // blanks as well, yet the second is padding, because the ten characters of a full date are
    // filled up to the eleven of "12-01 00:07". Devices show the pair "1, 3" where others show a
    // size and must give size 0. In the mode column the s of rws adds 04000 and the t of rwt adds
    // 01000, giving 04755 and 01777.
    const std::vector<row> rows = {
        {"GNU ls 9.1", "-rw-r--r-- 1 root root          2 Dec  1 00:07  leading space",
         " leading space", F, 2, utc(2026, 12, 1, 0, 7), "", 0644},
        {"GNU ls 9.1", "-rw-r--r-- 1 root root       1234 Mar  1  2025 a b.txt", "a b.txt", F, 1234,
         utc(2025, 3, 1), "", 0644},
        {"GNU ls 9.1", "-rw-r--r-- 1 root root 5000000000 Mar 15  2019 big.bin", "big.bin", F,
         5000000000, utc(2019, 3, 15), "", 0644},
        {"GNU ls 9.1", "prw-r--r-- 1 root root          0 Dec 19 20:00 fifo", "fifo", O, 0,
         utc(2026, 12, 19, 20, 0), "", 0644},
        {"GNU ls 9.1", "lrwxrwxrwx 1 root root          7 Dec 18 12:00 link -> m12.txt", "link", L,
         7, utc(2026, 12, 18, 12, 0), "m12.txt", 0777},
        {"GNU ls 9.1", "-rw-r--r-- 1 root root        101 Jan  2  2026 m01.txt", "m01.txt", F, 101,
         utc(2026, 1, 2), "", 0644},
        {"GNU ls 9.1", "-rw-r--r-- 1 root root        102 Feb 28  2026 m02.txt", "m02.txt", F, 102,
         utc(2026, 2, 28), "", 0644},
        {"GNU ls 9.1", "-rw-r--r-- 1 root root        103 Mar  1  2026 m03.txt", "m03.txt", F, 103,
         utc(2026, 3, 1), "", 0644},
        {"GNU ls 9.1", "-rw-r--r-- 1 root root        104 Apr 30  2026 m04.txt", "m04.txt", F, 104,
         utc(2026, 4, 30), "", 0644},
        {"GNU ls 9.1", "-rw-r--r-- 1 root root        105 May 20  2026 m05.txt", "m05.txt", F, 105,
         utc(2026, 5, 20), "", 0644},
        {"GNU ls 9.1", "-rw-r--r-- 1 root root        106 Jun 15  2026 m06.txt", "m06.txt", F, 106,
         utc(2026, 6, 15), "", 0644},
        {"GNU ls 9.1", "-rw-r--r-- 1 root root        107 Jul 15 10:00 m07.txt", "m07.txt", F, 107,
         utc(2026, 7, 15, 10, 0), "", 0644},
        {"GNU ls 9.1", "-rw-r--r-- 1 root root        108 Aug 10 09:05 m08.txt", "m08.txt", F, 108,
         utc(2026, 8, 10, 9, 5), "", 0644},
        {"GNU ls 9.1", "-rw-r--r-- 1 root root        109 Sep  9 19:09 m09.txt", "m09.txt", F, 109,
         utc(2026, 9, 9, 19, 9), "", 0644},
        {"GNU ls 9.1", "-rw-r--r-- 1 root root        110 Oct  5 12:00 m10.txt", "m10.txt", F, 110,
         utc(2026, 10, 5, 12, 0), "", 0644},
        {"GNU ls 9.1", "-rw-r--r-- 1 root root        111 Nov 11 11:11 m11.txt", "m11.txt", F, 111,
         utc(2026, 11, 11, 11, 11), "", 0644},
        {"GNU ls 9.1", "-rw-r--r-- 1 root root        112 Dec 18 15:08 m12.txt", "m12.txt", F, 112,
         utc(2026, 12, 18, 15, 8), "", 0644},
        {"GNU ls 9.1", "crw-r--r-- 1 root root       1, 3 Dec 19 20:01 null", "null", O, 0,
         utc(2026, 12, 19, 20, 1), "", 0644},
        {"GNU ls 9.1", "drwxr-xr-x 2 root root       4096 Dec  1 00:00 pub", "pub", D, 4096,
         utc(2026, 12, 1, 0, 0), "", 0755},
        {"GNU ls 9.1", "-r--r--r-- 1 root root          3 Dec 17 23:59 readonly.txt",
         "readonly.txt", F, 3, utc(2026, 12, 17, 23, 59), "", 0444},
        {"GNU ls 9.1", "-rwsr-xr-x 1 root root          5 Dec 20 01:02 setuid", "setuid", F, 5,
         utc(2026, 12, 20, 1, 2), "", 04755},
        {"GNU ls 9.1", "drwxrwxrwt 2 root root       4096 Dec  2 03:04 sticky", "sticky", D, 4096,
         utc(2026, 12, 2, 3, 4), "", 01777},
        {"GNU ls 9.1", "-rw-r--r-- 1 root root          7 Dec 24 18:30 кириллица.txt",
         "кириллица.txt", F, 7, utc(2026, 12, 24, 18, 30), "", 0644},
        {"GNU ls --time-style=long-iso",
         "-rw-r--r-- 1 root root          2 2026-12-01 00:07  leading space", " leading space", F,
         2, utc(2026, 12, 1, 0, 7), "", 0644},
        {"GNU ls --time-style=long-iso",
         "-rw-r--r-- 1 root root       1234 2025-03-01 00:00 a b.txt", "a b.txt", F, 1234,
         utc(2025, 3, 1, 0, 0), "", 0644},
        {"GNU ls --time-style=long-iso",
         "-rw-r--r-- 1 root root 5000000000 2019-03-15 14:05 big.bin", "big.bin", F, 5000000000,
         utc(2019, 3, 15, 14, 5), "", 0644},
        {"GNU ls --time-style=long-iso", "prw-r--r-- 1 root root          0 2026-12-19 20:00 fifo",
         "fifo", O, 0, utc(2026, 12, 19, 20, 0), "", 0644},
        {"GNU ls --time-style=long-iso",
         "lrwxrwxrwx 1 root root          7 2026-12-18 12:00 link -> m12.txt", "link", L, 7,
         utc(2026, 12, 18, 12, 0), "m12.txt", 0777},
        {"GNU ls --time-style=long-iso",
         "-rw-r--r-- 1 root root        101 2026-01-02 08:00 m01.txt", "m01.txt", F, 101,
         utc(2026, 1, 2, 8, 0), "", 0644},
        {"GNU ls --time-style=long-iso",
         "-rw-r--r-- 1 root root        112 2026-12-18 15:08 m12.txt", "m12.txt", F, 112,
         utc(2026, 12, 18, 15, 8), "", 0644},
        {"GNU ls --time-style=long-iso", "crw-r--r-- 1 root root       1, 3 2026-12-19 20:01 null",
         "null", O, 0, utc(2026, 12, 19, 20, 1), "", 0644},
        {"GNU ls --time-style=long-iso", "drwxr-xr-x 2 root root       4096 2026-12-01 00:00 pub",
         "pub", D, 4096, utc(2026, 12, 1, 0, 0), "", 0755},
        {"GNU ls --time-style=long-iso",
         "-r--r--r-- 1 root root          3 2026-12-17 23:59 readonly.txt", "readonly.txt", F, 3,
         utc(2026, 12, 17, 23, 59), "", 0444},
        {"GNU ls --time-style=long-iso",
         "-rwsr-xr-x 1 root root          5 2026-12-20 01:02 setuid", "setuid", F, 5,
         utc(2026, 12, 20, 1, 2), "", 04755},
        {"GNU ls --time-style=long-iso",
         "drwxrwxrwt 2 root root       4096 2026-12-02 03:04 sticky", "sticky", D, 4096,
         utc(2026, 12, 2, 3, 4), "", 01777},
        {"GNU ls --time-style=long-iso",
         "-rw-r--r-- 1 root root          7 2026-12-24 18:30 кириллица.txt", "кириллица.txt", F, 7,
         utc(2026, 12, 24, 18, 30), "", 0644},
        {"GNU ls --time-style=full-iso",
         "-rw-r--r-- 1 root root          2 2026-12-01 00:07:00.000000000 +0000  leading space",
         " leading space", F, 2, utc(2026, 12, 1, 0, 7), "", 0644},
        {"GNU ls --time-style=full-iso",
         "-rw-r--r-- 1 root root       1234 2025-03-01 00:00:00.000000000 +0000 a b.txt", "a b.txt",
         F, 1234, utc(2025, 3, 1, 0, 0), "", 0644},
        {"GNU ls --time-style=full-iso",
         "-rw-r--r-- 1 root root 5000000000 2019-03-15 14:05:00.000000000 +0000 big.bin", "big.bin",
         F, 5000000000, utc(2019, 3, 15, 14, 5), "", 0644},
        {"GNU ls --time-style=full-iso",
         "prw-r--r-- 1 root root          0 2026-12-19 20:00:00.000000000 +0000 fifo", "fifo", O, 0,
         utc(2026, 12, 19, 20, 0), "", 0644},
        {"GNU ls --time-style=full-iso",
         "lrwxrwxrwx 1 root root          7 2026-12-18 12:00:00.000000000 +0000 link -> m12.txt",
         "link", L, 7, utc(2026, 12, 18, 12, 0), "m12.txt", 0777},
        {"GNU ls --time-style=full-iso",
         "-rw-r--r-- 1 root root        101 2026-01-02 08:00:00.000000000 +0000 m01.txt", "m01.txt",
         F, 101, utc(2026, 1, 2, 8, 0), "", 0644},
        {"GNU ls --time-style=full-iso",
         "-rw-r--r-- 1 root root        112 2026-12-18 15:08:00.000000000 +0000 m12.txt", "m12.txt",
         F, 112, utc(2026, 12, 18, 15, 8), "", 0644},
        {"GNU ls --time-style=full-iso",
         "crw-r--r-- 1 root root       1, 3 2026-12-19 20:01:00.000000000 +0000 null", "null", O, 0,
         utc(2026, 12, 19, 20, 1), "", 0644},
        {"GNU ls --time-style=full-iso",
         "drwxr-xr-x 2 root root       4096 2026-12-01 00:00:00.000000000 +0000 pub", "pub", D,
         4096, utc(2026, 12, 1, 0, 0), "", 0755},
        {"GNU ls --time-style=full-iso",
         "-r--r--r-- 1 root root          3 2026-12-17 23:59:00.000000000 +0000 readonly.txt",
         "readonly.txt", F, 3, utc(2026, 12, 17, 23, 59), "", 0444},
        {"GNU ls --time-style=full-iso",
         "-rwsr-xr-x 1 root root          5 2026-12-20 01:02:00.000000000 +0000 setuid", "setuid",
         F, 5, utc(2026, 12, 20, 1, 2), "", 04755},
        {"GNU ls --time-style=full-iso",
         "drwxrwxrwt 2 root root       4096 2026-12-02 03:04:00.000000000 +0000 sticky", "sticky",
         D, 4096, utc(2026, 12, 2, 3, 4), "", 01777},
        {"GNU ls --time-style=full-iso",
         "-rw-r--r-- 1 root root          7 2026-12-24 18:30:00.000000000 +0000 кириллица.txt",
         "кириллица.txt", F, 7, utc(2026, 12, 24, 18, 30), "", 0644},
        {"GNU ls --time-style=iso", "-rw-r--r-- 1 root root          2 12-01 00:07  leading space",
         " leading space", F, 2, utc(2026, 12, 1, 0, 7), "", 0644},
        {"GNU ls --time-style=iso", "-rw-r--r-- 1 root root       1234 2025-03-01  a b.txt",
         "a b.txt", F, 1234, utc(2025, 3, 1), "", 0644},
        {"GNU ls --time-style=iso", "-rw-r--r-- 1 root root 5000000000 2019-03-15  big.bin",
         "big.bin", F, 5000000000, utc(2019, 3, 15), "", 0644},
        {"GNU ls --time-style=iso", "prw-r--r-- 1 root root          0 12-19 20:00 fifo", "fifo", O,
         0, utc(2026, 12, 19, 20, 0), "", 0644},
        {"GNU ls --time-style=iso", "lrwxrwxrwx 1 root root          7 12-18 12:00 link -> m12.txt",
         "link", L, 7, utc(2026, 12, 18, 12, 0), "m12.txt", 0777},
        {"GNU ls --time-style=iso", "-rw-r--r-- 1 root root        101 2026-01-02  m01.txt",
         "m01.txt", F, 101, utc(2026, 1, 2), "", 0644},
        {"GNU ls --time-style=iso", "-rw-r--r-- 1 root root        112 12-18 15:08 m12.txt",
         "m12.txt", F, 112, utc(2026, 12, 18, 15, 8), "", 0644},
        {"GNU ls --time-style=iso", "crw-r--r-- 1 root root       1, 3 12-19 20:01 null", "null", O,
         0, utc(2026, 12, 19, 20, 1), "", 0644},
        {"GNU ls --time-style=iso", "drwxr-xr-x 2 root root       4096 12-01 00:00 pub", "pub", D,
         4096, utc(2026, 12, 1, 0, 0), "", 0755},
        {"GNU ls --time-style=iso", "-r--r--r-- 1 root root          3 12-17 23:59 readonly.txt",
         "readonly.txt", F, 3, utc(2026, 12, 17, 23, 59), "", 0444},
        {"GNU ls --time-style=iso", "-rwsr-xr-x 1 root root          5 12-20 01:02 setuid",
         "setuid", F, 5, utc(2026, 12, 20, 1, 2), "", 04755},
        {"GNU ls --time-style=iso", "drwxrwxrwt 2 root root       4096 12-02 03:04 sticky",
         "sticky", D, 4096, utc(2026, 12, 2, 3, 4), "", 01777},
        {"GNU ls --time-style=iso", "-rw-r--r-- 1 root root          7 12-24 18:30 кириллица.txt",
         "кириллица.txt", F, 7, utc(2026, 12, 24, 18, 30), "", 0644},
        {"GNU ls -go --time-style=+%Y-%m-%d %H:%M:%S",
         "-rw-r--r-- 1          2 2026-12-01 00:07:00  leading space", " leading space", F, 2,
         utc(2026, 12, 1, 0, 7), "", 0644},
        {"GNU ls -go --time-style=+%Y-%m-%d %H:%M:%S",
         "-rw-r--r-- 1       1234 2025-03-01 00:00:00 a b.txt", "a b.txt", F, 1234,
         utc(2025, 3, 1, 0, 0), "", 0644},
        {"GNU ls -go --time-style=+%Y-%m-%d %H:%M:%S",
         "-rw-r--r-- 1 5000000000 2019-03-15 14:05:00 big.bin", "big.bin", F, 5000000000,
         utc(2019, 3, 15, 14, 5), "", 0644},
        {"GNU ls -go --time-style=+%Y-%m-%d %H:%M:%S",
         "prw-r--r-- 1          0 2026-12-19 20:00:00 fifo", "fifo", O, 0, utc(2026, 12, 19, 20, 0),
         "", 0644},
        {"GNU ls -go --time-style=+%Y-%m-%d %H:%M:%S",
         "lrwxrwxrwx 1          7 2026-12-18 12:00:00 link -> m12.txt", "link", L, 7,
         utc(2026, 12, 18, 12, 0), "m12.txt", 0777},
        {"GNU ls -go --time-style=+%Y-%m-%d %H:%M:%S",
         "-rw-r--r-- 1        101 2026-01-02 08:00:00 m01.txt", "m01.txt", F, 101,
         utc(2026, 1, 2, 8, 0), "", 0644},
        {"GNU ls -go --time-style=+%Y-%m-%d %H:%M:%S",
         "-rw-r--r-- 1        112 2026-12-18 15:08:00 m12.txt", "m12.txt", F, 112,
         utc(2026, 12, 18, 15, 8), "", 0644},
        {"GNU ls -go --time-style=+%Y-%m-%d %H:%M:%S",
         "crw-r--r-- 1       1, 3 2026-12-19 20:01:00 null", "null", O, 0, utc(2026, 12, 19, 20, 1),
         "", 0644},
        {"GNU ls -go --time-style=+%Y-%m-%d %H:%M:%S",
         "drwxr-xr-x 2       4096 2026-12-01 00:00:00 pub", "pub", D, 4096, utc(2026, 12, 1, 0, 0),
         "", 0755},
        {"GNU ls -go --time-style=+%Y-%m-%d %H:%M:%S",
         "-r--r--r-- 1          3 2026-12-17 23:59:00 readonly.txt", "readonly.txt", F, 3,
         utc(2026, 12, 17, 23, 59), "", 0444},
        {"GNU ls -go --time-style=+%Y-%m-%d %H:%M:%S",
         "-rwsr-xr-x 1          5 2026-12-20 01:02:00 setuid", "setuid", F, 5,
         utc(2026, 12, 20, 1, 2), "", 04755},
        {"GNU ls -go --time-style=+%Y-%m-%d %H:%M:%S",
         "drwxrwxrwt 2       4096 2026-12-02 03:04:00 sticky", "sticky", D, 4096,
         utc(2026, 12, 2, 3, 4), "", 01777},
        {"GNU ls -go --time-style=+%Y-%m-%d %H:%M:%S",
         "-rw-r--r-- 1          7 2026-12-24 18:30:00 кириллица.txt", "кириллица.txt", F, 7,
         utc(2026, 12, 24, 18, 30), "", 0644},
    };
    // Each line is parsed by a call of its own with the fixed reference time; the loop hands
    // nothing from one row to the next, so rows can be added, moved or removed freely.
    for (const row& r : rows)
        expect_row(parse_list_line(r.line, captured_at), r);
}

// Covers both kinds of directory listing: free-form lines go through parse_list_line, and the
// machine-readable lines of semicolon-separated facts through parse_mlsd_line. The two tables
// share expect_row, so a format may differ in how it says a thing but not in what the entry means.
TEST(ListingFormats, FtpServersRunHere) {
    // vsftpd and pyftpdlib pad the day with a zero where ls pads with a blank, and print 0 as the
    // size of a device instead of its number pair. The time in the last row lies two minutes past
    // captured_at, 13:51 against 13:49, and still counts as 2027. A rule that put each later date
    // into the year before would report 2026 for a file changed moments ago on a server whose
    // clock runs ahead.
    const std::vector<row> list_rows = {
        {"vsftpd 3.0.3", "-rw-r--r--    1 0        0               2 Dec 01 00:07  leading space",
         " leading space", F, 2, utc(2026, 12, 1, 0, 7), "", 0644},
        {"vsftpd 3.0.3", "-rw-r--r--    1 0        0            1234 Mar 01  2025 a b.txt",
         "a b.txt", F, 1234, utc(2025, 3, 1), "", 0644},
        {"vsftpd 3.0.3", "-rw-r--r--    1 0        0        5000000000 Mar 15  2019 big.bin",
         "big.bin", F, 5000000000, utc(2019, 3, 15), "", 0644},
        {"vsftpd 3.0.3", "prw-r--r--    1 0        0               0 Dec 19 20:00 fifo", "fifo", O,
         0, utc(2026, 12, 19, 20, 0), "", 0644},
        {"vsftpd 3.0.3", "lrwxrwxrwx    1 0        0               7 Dec 18 12:00 link -> m12.txt",
         "link", L, 7, utc(2026, 12, 18, 12, 0), "m12.txt", 0777},
        {"vsftpd 3.0.3", "-rw-r--r--    1 0        0             101 Jan 02  2026 m01.txt",
         "m01.txt", F, 101, utc(2026, 1, 2), "", 0644},
        {"vsftpd 3.0.3", "-rw-r--r--    1 0        0             112 Dec 18 15:08 m12.txt",
         "m12.txt", F, 112, utc(2026, 12, 18, 15, 8), "", 0644},
        {"vsftpd 3.0.3", "crw-r--r--    1 0        0               0 Dec 19 20:01 null", "null", O,
         0, utc(2026, 12, 19, 20, 1), "", 0644},
        {"vsftpd 3.0.3", "drwxr-xr-x    2 0        0            4096 Dec 01 00:00 pub", "pub", D,
         4096, utc(2026, 12, 1, 0, 0), "", 0755},
        {"vsftpd 3.0.3", "-r--r--r--    1 0        0               3 Dec 17 23:59 readonly.txt",
         "readonly.txt", F, 3, utc(2026, 12, 17, 23, 59), "", 0444},
        {"vsftpd 3.0.3", "-rwsr-xr-x    1 0        0               5 Dec 20 01:02 setuid", "setuid",
         F, 5, utc(2026, 12, 20, 1, 2), "", 04755},
        {"vsftpd 3.0.3", "drwxrwxrwt    2 0        0            4096 Dec 02 03:04 sticky", "sticky",
         D, 4096, utc(2026, 12, 2, 3, 4), "", 01777},
        {"vsftpd 3.0.3", "-rw-r--r--    1 0        0               7 Dec 24 18:30 кириллица.txt",
         "кириллица.txt", F, 7, utc(2026, 12, 24, 18, 30), "", 0644},
        {"pyftpdlib 1.5.7", "-rw-r--r--   1 root     root            2 Dec 01 00:07  leading space",
         " leading space", F, 2, utc(2026, 12, 1, 0, 7), "", 0644},
        {"pyftpdlib 1.5.7", "-rw-r--r--   1 root     root         1234 Mar 01  2025 a b.txt",
         "a b.txt", F, 1234, utc(2025, 3, 1), "", 0644},
        {"pyftpdlib 1.5.7", "-rw-r--r--   1 root     root     5000000000 Mar 15  2019 big.bin",
         "big.bin", F, 5000000000, utc(2019, 3, 15), "", 0644},
        {"pyftpdlib 1.5.7", "prw-r--r--   1 root     root            0 Dec 19 20:00 fifo", "fifo",
         O, 0, utc(2026, 12, 19, 20, 0), "", 0644},
        {"pyftpdlib 1.5.7",
         "lrwxrwxrwx   1 root     root            7 Dec 18 12:00 link -> m12.txt", "link", L, 7,
         utc(2026, 12, 18, 12, 0), "m12.txt", 0777},
        {"pyftpdlib 1.5.7", "-rw-r--r--   1 root     root          101 Jan 02  2026 m01.txt",
         "m01.txt", F, 101, utc(2026, 1, 2), "", 0644},
        {"pyftpdlib 1.5.7", "-rw-r--r--   1 root     root          112 Dec 18 15:08 m12.txt",
         "m12.txt", F, 112, utc(2026, 12, 18, 15, 8), "", 0644},
        {"pyftpdlib 1.5.7", "crw-r--r--   1 root     root            0 Dec 19 20:01 null", "null",
         O, 0, utc(2026, 12, 19, 20, 1), "", 0644},
        {"pyftpdlib 1.5.7", "drwxr-xr-x   2 root     root         4096 Dec 01 00:00 pub", "pub", D,
         4096, utc(2026, 12, 1, 0, 0), "", 0755},
        {"pyftpdlib 1.5.7", "-r--r--r--   1 root     root            3 Dec 17 23:59 readonly.txt",
         "readonly.txt", F, 3, utc(2026, 12, 17, 23, 59), "", 0444},
        {"pyftpdlib 1.5.7", "-rwsr-xr-x   1 root     root            5 Dec 20 01:02 setuid",
         "setuid", F, 5, utc(2026, 12, 20, 1, 2), "", 04755},
        {"pyftpdlib 1.5.7", "drwxrwxrwt   2 root     root         4096 Dec 02 03:04 sticky",
         "sticky", D, 4096, utc(2026, 12, 2, 3, 4), "", 01777},
        {"pyftpdlib 1.5.7", "-rw-r--r--   1 root     root            7 Dec 24 18:30 кириллица.txt",
         "кириллица.txt", F, 7, utc(2026, 12, 24, 18, 30), "", 0644},
        {"pure-ftpd 1.0.50",
         "-rw-r--r--    1 0          0                   2 Dec  1 00:07  leading space",
         " leading space", F, 2, utc(2026, 12, 1, 0, 7), "", 0644},
        {"pure-ftpd 1.0.50",
         "-rw-r--r--    1 0          0                1234 Mar  1  2025 a b.txt", "a b.txt", F,
         1234, utc(2025, 3, 1), "", 0644},
        {"pure-ftpd 1.0.50",
         "-rw-r--r--    1 0          0          5000000000 Mar 15  2019 big.bin", "big.bin", F,
         5000000000, utc(2019, 3, 15), "", 0644},
        {"pure-ftpd 1.0.50",
         "lrwxrwxrwx    1 0          0                   7 Dec 18 12:00 link -> m12.txt", "link", L,
         7, utc(2026, 12, 18, 12, 0), "m12.txt", 0777},
        {"pure-ftpd 1.0.50",
         "-rw-r--r--    1 0          0                 101 Jan  2  2026 m01.txt", "m01.txt", F, 101,
         utc(2026, 1, 2), "", 0644},
        {"pure-ftpd 1.0.50",
         "-rw-r--r--    1 0          0                 112 Dec 18 15:08 m12.txt", "m12.txt", F, 112,
         utc(2026, 12, 18, 15, 8), "", 0644},
        {"pure-ftpd 1.0.50", "drwxr-xr-x    2 0          0                4096 Dec  1 00:00 pub",
         "pub", D, 4096, utc(2026, 12, 1, 0, 0), "", 0755},
        {"pure-ftpd 1.0.50",
         "-r--r--r--    1 0          0                   3 Dec 17 23:59 readonly.txt",
         "readonly.txt", F, 3, utc(2026, 12, 17, 23, 59), "", 0444},
        {"pure-ftpd 1.0.50", "-rwsr-xr-x    1 0          0                   5 Dec 20 01:02 setuid",
         "setuid", F, 5, utc(2026, 12, 20, 1, 2), "", 04755},
        {"pure-ftpd 1.0.50", "drwxrwxrwt    2 0          0                4096 Dec  2 03:04 sticky",
         "sticky", D, 4096, utc(2026, 12, 2, 3, 4), "", 01777},
        {"pure-ftpd 1.0.50",
         "-rw-r--r--    1 0          0                   7 Dec 24 18:30 кириллица.txt",
         "кириллица.txt", F, 7, utc(2026, 12, 24, 18, 30), "", 0644},
        // a numeric group before the date is no year of a year-first date
        {"vsftpd 3.0.3", "-rw-r--r--    1 1001     1001            3 Jan 02 13:51 one", "one", F, 3,
         utc(2027, 1, 2, 13, 51), "", 0644},
    };
    // A failing comparison in expect_row leaves this loop running, so a single run shows every row
    // that a parser change affects.
    for (const row& r : list_rows)
        expect_row(parse_list_line(r.line, captured_at), r);

    // The name starts after the one blank that follows the last semicolon, so the pure-ftpd row
    // with two blanks gives a name with a leading blank. modify holds fourteen digits, year to
    // second: 20261218150800 is 18 December 2026, 15:08:00. A directory's size may arrive as sizd
    // and is taken like size. Absent facts give size 0, no date and mode 0, and a mode that is not
    // octal, such as rw-r--r--, gives 0 without costing the entry.
    const std::vector<row> mlsd_rows = {
        // pyftpdlib follows links and lists fifos and devices as files
        {"pyftpdlib 1.5.7",
         "modify=20261218150800;perm=r;size=112;type=file;unique=fe00ga73fdb; link", "link", F, 112,
         utc(2026, 12, 18, 15, 8)},
        {"pyftpdlib 1.5.7",
         "modify=20261224183000;perm=r;size=7;type=file;unique=fe00ga73fd8; кириллица.txt",
         "кириллица.txt", F, 7, utc(2026, 12, 24, 18, 30)},
        {"pyftpdlib 1.5.7",
         "modify=20261202030400;perm=el;size=4096;type=dir;unique=fe00ga73fd3; sticky", "sticky", D,
         4096, utc(2026, 12, 2, 3, 4)},
        // pure-ftpd: modes, links without their target, and "unknown" for fifos and devices
        {"pure-ftpd 1.0.50",
         "type=file;size=5;modify=20261220010200;UNIX.mode=04755;UNIX.uid=0;UNIX.gid=0;"
         "unique=fe00ga73fd6; setuid",
         "setuid", F, 5, utc(2026, 12, 20, 1, 2), "", 04755},
        {"pure-ftpd 1.0.50",
         "type=OS.unix=slink:;size=7;modify=20261218120000;UNIX.mode=0777;UNIX.uid=0;UNIX.gid=0;"
         "unique=fe00ga73fd2; link",
         "link", L, 7, utc(2026, 12, 18, 12, 0), "", 0777},
        {"pure-ftpd 1.0.50",
         "type=unknown;size=0;modify=20261219200000;UNIX.mode=0644;UNIX.uid=0;UNIX.gid=0;"
         "unique=fe00ga73fd1; fifo",
         "fifo", O, 0, utc(2026, 12, 19, 20, 0), "", 0644},
        {"pure-ftpd 1.0.50",
         "type=dir;sizd=4096;modify=20261202030400;UNIX.mode=01777;UNIX.uid=0;UNIX.gid=0;"
         "unique=fe00ga73fd3; sticky",
         "sticky", D, 4096, utc(2026, 12, 2, 3, 4), "", 01777},
        {"pure-ftpd 1.0.50",
         "type=file;size=2;modify=20261201000700;UNIX.mode=0644;UNIX.uid=0;UNIX.gid=0;"
         "unique=fe00ga73fd9;  leading space",
         " leading space", F, 2, utc(2026, 12, 1, 0, 7), "", 0644},
        // kinds of no file-like sort, and modes that say nothing readable
        {"MLSD", "type=OS.unix=chr-13/29;modify=20261218120000; tty0", "tty0", O, 0,
         utc(2026, 12, 18, 12, 0)},
        {"MLSD", "type=file;size=3;UNIX.mode=rw-r--r--; odd mode", "odd mode", F, 3, std::nullopt},
        // as documented: a link's target in the type fact
        {"MLSD", "type=OS.unix=slink:/usr/bin;modify=20261218120000;UNIX.mode=0777; bin", "bin", L,
         0, utc(2026, 12, 18, 12, 0), "/usr/bin", 0777},
    };
    // No reference time is passed, because modify carries its full year and nothing has to be
    // inferred from the current date.
    for (const row& r : mlsd_rows)
        expect_row(parse_mlsd_line(r.line), r);
}

// One table serves 19 locales because the expected name, size and date of each line follow from
// the month number. A month word mapped to the wrong month thus shows as a wrong date beside a
// right name and size.
TEST(ListingFormats, GnuLsInOtherLanguages) {
    // The month files of the capture: m01.txt to m12.txt, sizes 101 to 112; those of the
    // last six months are shown with their time, the older ones with their year.
    const std::array<std::int64_t, 12> when = {
        utc(2026, 1, 2),         utc(2026, 2, 28),          utc(2026, 3, 1),
        utc(2026, 4, 30),        utc(2026, 5, 20),          utc(2026, 6, 15),
        utc(2026, 7, 15, 10, 0), utc(2026, 8, 10, 9, 5),    utc(2026, 9, 9, 19, 9),
        utc(2026, 10, 5, 12, 0), utc(2026, 11, 11, 11, 11), utc(2026, 12, 18, 15, 8),
    };
    // Keeps only what differs between the lines; name, size, date and mode are worked out in the
    // loop below. The member month is the answer the parser has to reach from the locale's
    // spelling.
    struct locale_row {
        // Becomes the source in the failure trace. It is not given to the parser, which has to
        // find the month from the line alone.
        std::string_view locale;
        // The number of blanks is part of each case, since the padding differs from locale to
        // locale; realigning the columns would alter what is tested.
        std::string_view line;
        // Runs from 1 to 12, as in the file names; 1 is subtracted where it indexes the array of
        // dates.
        int month;
        bool dated = true; // false where the month's name means another month elsewhere
    };
    // The layouts vary in more than words. The day may stand before or after the month, the year
    // may lead ("2026 febr  28"), a time may be written 10.00, and Finnish gives numbers alone,
    // even run together as in "5.10.". German pads the year on its right, so the second blank in
    // "2026  m01.txt" is no part of the name. The word srp is August in Czech and July in
    // Croatian, and lis is November in one and October in the other, so those rows expect an entry
    // without a date.
    const std::vector<locale_row> rows = {
        {"ru_RU", "-rw-r--r-- 1 root root 101 янв  2  2026 m01.txt", 1},
        {"ru_RU", "-rw-r--r-- 1 root root 102 фев 28  2026 m02.txt", 2},
        {"ru_RU", "-rw-r--r-- 1 root root 103 мар  1  2026 m03.txt", 3},
        {"ru_RU", "-rw-r--r-- 1 root root 104 апр 30  2026 m04.txt", 4},
        {"ru_RU", "-rw-r--r-- 1 root root 105 мая 20  2026 m05.txt", 5},
        {"ru_RU", "-rw-r--r-- 1 root root 106 июн 15  2026 m06.txt", 6},
        {"ru_RU", "-rw-r--r-- 1 root root 107 июл 15 10:00 m07.txt", 7},
        {"ru_RU", "-rw-r--r-- 1 root root 108 авг 10 09:05 m08.txt", 8},
        {"ru_RU", "-rw-r--r-- 1 root root 109 сен  9 19:09 m09.txt", 9},
        {"ru_RU", "-rw-r--r-- 1 root root 110 окт  5 12:00 m10.txt", 10},
        {"ru_RU", "-rw-r--r-- 1 root root 111 ноя 11 11:11 m11.txt", 11},
        {"ru_RU", "-rw-r--r-- 1 root root 112 дек 18 15:08 m12.txt", 12},
        {"uk_UA", "-rw-r--r-- 1 root root 101 січ  2  2026 m01.txt", 1},
        {"uk_UA", "-rw-r--r-- 1 root root 102 лют 28  2026 m02.txt", 2},
        {"uk_UA", "-rw-r--r-- 1 root root 103 бер  1  2026 m03.txt", 3},
        {"uk_UA", "-rw-r--r-- 1 root root 104 кві 30  2026 m04.txt", 4},
        {"uk_UA", "-rw-r--r-- 1 root root 105 тра 20  2026 m05.txt", 5},
        {"uk_UA", "-rw-r--r-- 1 root root 106 чер 15  2026 m06.txt", 6},
        {"uk_UA", "-rw-r--r-- 1 root root 107 лип 15 10:00 m07.txt", 7},
        {"uk_UA", "-rw-r--r-- 1 root root 108 сер 10 09:05 m08.txt", 8},
        {"uk_UA", "-rw-r--r-- 1 root root 109 вер  9 19:09 m09.txt", 9},
        {"uk_UA", "-rw-r--r-- 1 root root 110 жов  5 12:00 m10.txt", 10},
        {"uk_UA", "-rw-r--r-- 1 root root 111 лис 11 11:11 m11.txt", 11},
        {"uk_UA", "-rw-r--r-- 1 root root 112 гру 18 15:08 m12.txt", 12},
        {"de_DE", "-rw-r--r-- 1 root root 101  2. Jan 2026  m01.txt", 1},
        {"de_DE", "-rw-r--r-- 1 root root 102 28. Feb 2026  m02.txt", 2},
        {"de_DE", "-rw-r--r-- 1 root root 103  1. Mär 2026  m03.txt", 3},
        {"de_DE", "-rw-r--r-- 1 root root 104 30. Apr 2026  m04.txt", 4},
        {"de_DE", "-rw-r--r-- 1 root root 105 20. Mai 2026  m05.txt", 5},
        {"de_DE", "-rw-r--r-- 1 root root 106 15. Jun 2026  m06.txt", 6},
        {"de_DE", "-rw-r--r-- 1 root root 107 15. Jul 10:00 m07.txt", 7},
        {"de_DE", "-rw-r--r-- 1 root root 108 10. Aug 09:05 m08.txt", 8},
        {"de_DE", "-rw-r--r-- 1 root root 109  9. Sep 19:09 m09.txt", 9},
        {"de_DE", "-rw-r--r-- 1 root root 110  5. Okt 12:00 m10.txt", 10},
        {"de_DE", "-rw-r--r-- 1 root root 111 11. Nov 11:11 m11.txt", 11},
        {"de_DE", "-rw-r--r-- 1 root root 112 18. Dez 15:08 m12.txt", 12},
        {"fr_FR", "-rw-r--r-- 1 root root 101  2 janv.  2026 m01.txt", 1},
        {"fr_FR", "-rw-r--r-- 1 root root 102 28 févr.  2026 m02.txt", 2},
        {"fr_FR", "-rw-r--r-- 1 root root 103  1 mars   2026 m03.txt", 3},
        {"fr_FR", "-rw-r--r-- 1 root root 104 30 avril  2026 m04.txt", 4},
        {"fr_FR", "-rw-r--r-- 1 root root 105 20 mai    2026 m05.txt", 5},
        {"fr_FR", "-rw-r--r-- 1 root root 106 15 juin   2026 m06.txt", 6},
        {"fr_FR", "-rw-r--r-- 1 root root 107 15 juil. 10:00 m07.txt", 7},
        {"fr_FR", "-rw-r--r-- 1 root root 108 10 août  09:05 m08.txt", 8},
        {"fr_FR", "-rw-r--r-- 1 root root 109  9 sept. 19:09 m09.txt", 9},
        {"fr_FR", "-rw-r--r-- 1 root root 110  5 oct.  12:00 m10.txt", 10},
        {"fr_FR", "-rw-r--r-- 1 root root 111 11 nov.  11:11 m11.txt", 11},
        {"fr_FR", "-rw-r--r-- 1 root root 112 18 déc.  15:08 m12.txt", 12},
        {"es_ES", "-rw-r--r-- 1 root root 101 ene  2  2026 m01.txt", 1},
        {"es_ES", "-rw-r--r-- 1 root root 102 feb 28  2026 m02.txt", 2},
        {"es_ES", "-rw-r--r-- 1 root root 103 mar  1  2026 m03.txt", 3},
        {"es_ES", "-rw-r--r-- 1 root root 104 abr 30  2026 m04.txt", 4},
        {"es_ES", "-rw-r--r-- 1 root root 105 may 20  2026 m05.txt", 5},
        {"es_ES", "-rw-r--r-- 1 root root 106 jun 15  2026 m06.txt", 6},
        {"es_ES", "-rw-r--r-- 1 root root 107 jul 15 10:00 m07.txt", 7},
        {"es_ES", "-rw-r--r-- 1 root root 108 ago 10 09:05 m08.txt", 8},
        {"es_ES", "-rw-r--r-- 1 root root 109 sep  9 19:09 m09.txt", 9},
        {"es_ES", "-rw-r--r-- 1 root root 110 oct  5 12:00 m10.txt", 10},
        {"es_ES", "-rw-r--r-- 1 root root 111 nov 11 11:11 m11.txt", 11},
        {"es_ES", "-rw-r--r-- 1 root root 112 dic 18 15:08 m12.txt", 12},
        {"it_IT", "-rw-r--r-- 1 root root 101  2 gen  2026 m01.txt", 1},
        {"it_IT", "-rw-r--r-- 1 root root 102 28 feb  2026 m02.txt", 2},
        {"it_IT", "-rw-r--r-- 1 root root 103  1 mar  2026 m03.txt", 3},
        {"it_IT", "-rw-r--r-- 1 root root 104 30 apr  2026 m04.txt", 4},
        {"it_IT", "-rw-r--r-- 1 root root 105 20 mag  2026 m05.txt", 5},
        {"it_IT", "-rw-r--r-- 1 root root 106 15 giu  2026 m06.txt", 6},
        {"it_IT", "-rw-r--r-- 1 root root 107 15 lug 10.00 m07.txt", 7},
        {"it_IT", "-rw-r--r-- 1 root root 108 10 ago 09.05 m08.txt", 8},
        {"it_IT", "-rw-r--r-- 1 root root 109  9 set 19.09 m09.txt", 9},
        {"it_IT", "-rw-r--r-- 1 root root 110  5 ott 12.00 m10.txt", 10},
        {"it_IT", "-rw-r--r-- 1 root root 111 11 nov 11.11 m11.txt", 11},
        {"it_IT", "-rw-r--r-- 1 root root 112 18 dic 15.08 m12.txt", 12},
        {"pt_BR", "-rw-r--r-- 1 root root 101 jan  2  2026 m01.txt", 1},
        {"pt_BR", "-rw-r--r-- 1 root root 102 fev 28  2026 m02.txt", 2},
        {"pt_BR", "-rw-r--r-- 1 root root 103 mar  1  2026 m03.txt", 3},
        {"pt_BR", "-rw-r--r-- 1 root root 104 abr 30  2026 m04.txt", 4},
        {"pt_BR", "-rw-r--r-- 1 root root 105 mai 20  2026 m05.txt", 5},
        {"pt_BR", "-rw-r--r-- 1 root root 106 jun 15  2026 m06.txt", 6},
        {"pt_BR", "-rw-r--r-- 1 root root 107 jul 15 10:00 m07.txt", 7},
        {"pt_BR", "-rw-r--r-- 1 root root 108 ago 10 09:05 m08.txt", 8},
        {"pt_BR", "-rw-r--r-- 1 root root 109 set  9 19:09 m09.txt", 9},
        {"pt_BR", "-rw-r--r-- 1 root root 110 out  5 12:00 m10.txt", 10},
        {"pt_BR", "-rw-r--r-- 1 root root 111 nov 11 11:11 m11.txt", 11},
        {"pt_BR", "-rw-r--r-- 1 root root 112 dez 18 15:08 m12.txt", 12},
        {"nl_NL", "-rw-r--r-- 1 root root 101  2 jan  2026 m01.txt", 1},
        {"nl_NL", "-rw-r--r-- 1 root root 102 28 feb  2026 m02.txt", 2},
        {"nl_NL", "-rw-r--r-- 1 root root 103  1 mrt  2026 m03.txt", 3},
        {"nl_NL", "-rw-r--r-- 1 root root 104 30 apr  2026 m04.txt", 4},
        {"nl_NL", "-rw-r--r-- 1 root root 105 20 mei  2026 m05.txt", 5},
        {"nl_NL", "-rw-r--r-- 1 root root 106 15 jun  2026 m06.txt", 6},
        {"nl_NL", "-rw-r--r-- 1 root root 107 15 jul 10:00 m07.txt", 7},
        {"nl_NL", "-rw-r--r-- 1 root root 108 10 aug 09:05 m08.txt", 8},
        {"nl_NL", "-rw-r--r-- 1 root root 109  9 sep 19:09 m09.txt", 9},
        {"nl_NL", "-rw-r--r-- 1 root root 110  5 okt 12:00 m10.txt", 10},
        {"nl_NL", "-rw-r--r-- 1 root root 111 11 nov 11:11 m11.txt", 11},
        {"nl_NL", "-rw-r--r-- 1 root root 112 18 dec 15:08 m12.txt", 12},
        {"sv_SE", "-rw-r--r-- 1 root root 101  2 jan  2026 m01.txt", 1},
        {"sv_SE", "-rw-r--r-- 1 root root 102 28 feb  2026 m02.txt", 2},
        {"sv_SE", "-rw-r--r-- 1 root root 103  1 mar  2026 m03.txt", 3},
        {"sv_SE", "-rw-r--r-- 1 root root 104 30 apr  2026 m04.txt", 4},
        {"sv_SE", "-rw-r--r-- 1 root root 105 20 maj  2026 m05.txt", 5},
        {"sv_SE", "-rw-r--r-- 1 root root 106 15 jun  2026 m06.txt", 6},
        {"sv_SE", "-rw-r--r-- 1 root root 107 15 jul 10.00 m07.txt", 7},
        {"sv_SE", "-rw-r--r-- 1 root root 108 10 aug 09.05 m08.txt", 8},
        {"sv_SE", "-rw-r--r-- 1 root root 109  9 sep 19.09 m09.txt", 9},
        {"sv_SE", "-rw-r--r-- 1 root root 110  5 okt 12.00 m10.txt", 10},
        {"sv_SE", "-rw-r--r-- 1 root root 111 11 nov 11.11 m11.txt", 11},
        {"sv_SE", "-rw-r--r-- 1 root root 112 18 dec 15.08 m12.txt", 12},
        {"da_DK", "-rw-r--r-- 1 root root 101  2 jan  2026 m01.txt", 1},
        {"da_DK", "-rw-r--r-- 1 root root 102 28 feb  2026 m02.txt", 2},
        {"da_DK", "-rw-r--r-- 1 root root 103  1 mar  2026 m03.txt", 3},
        {"da_DK", "-rw-r--r-- 1 root root 104 30 apr  2026 m04.txt", 4},
        {"da_DK", "-rw-r--r-- 1 root root 105 20 maj  2026 m05.txt", 5},
        {"da_DK", "-rw-r--r-- 1 root root 106 15 jun  2026 m06.txt", 6},
        {"da_DK", "-rw-r--r-- 1 root root 107 15 jul 10:00 m07.txt", 7},
        {"da_DK", "-rw-r--r-- 1 root root 108 10 aug 09:05 m08.txt", 8},
        {"da_DK", "-rw-r--r-- 1 root root 109  9 sep 19:09 m09.txt", 9},
        {"da_DK", "-rw-r--r-- 1 root root 110  5 okt 12:00 m10.txt", 10},
        {"da_DK", "-rw-r--r-- 1 root root 111 11 nov 11:11 m11.txt", 11},
        {"da_DK", "-rw-r--r-- 1 root root 112 18 dec 15:08 m12.txt", 12},
        {"nb_NO", "-rw-r--r-- 1 root root 101 jan.   2  2026 m01.txt", 1},
        {"nb_NO", "-rw-r--r-- 1 root root 102 feb.  28  2026 m02.txt", 2},
        {"nb_NO", "-rw-r--r-- 1 root root 103 mars   1  2026 m03.txt", 3},
        {"nb_NO", "-rw-r--r-- 1 root root 104 april 30  2026 m04.txt", 4},
        {"nb_NO", "-rw-r--r-- 1 root root 105 mai   20  2026 m05.txt", 5},
        {"nb_NO", "-rw-r--r-- 1 root root 106 juni  15  2026 m06.txt", 6},
        {"nb_NO", "-rw-r--r-- 1 root root 107 juli  15 10:00 m07.txt", 7},
        {"nb_NO", "-rw-r--r-- 1 root root 108 aug.  10 09:05 m08.txt", 8},
        {"nb_NO", "-rw-r--r-- 1 root root 109 sep.   9 19:09 m09.txt", 9},
        {"nb_NO", "-rw-r--r-- 1 root root 110 okt.   5 12:00 m10.txt", 10},
        {"nb_NO", "-rw-r--r-- 1 root root 111 nov.  11 11:11 m11.txt", 11},
        {"nb_NO", "-rw-r--r-- 1 root root 112 des.  18 15:08 m12.txt", 12},
        {"fi_FI", "-rw-r--r-- 1 root root 101  2. 1.  2026 m01.txt", 1},
        {"fi_FI", "-rw-r--r-- 1 root root 102 28. 2.  2026 m02.txt", 2},
        {"fi_FI", "-rw-r--r-- 1 root root 103  1. 3.  2026 m03.txt", 3},
        {"fi_FI", "-rw-r--r-- 1 root root 104 30. 4.  2026 m04.txt", 4},
        {"fi_FI", "-rw-r--r-- 1 root root 105 20. 5.  2026 m05.txt", 5},
        {"fi_FI", "-rw-r--r-- 1 root root 106 15. 6.  2026 m06.txt", 6},
        {"fi_FI", "-rw-r--r-- 1 root root 107 15. 7. 10:00 m07.txt", 7},
        {"fi_FI", "-rw-r--r-- 1 root root 108 10. 8. 09:05 m08.txt", 8},
        {"fi_FI", "-rw-r--r-- 1 root root 109  9. 9. 19:09 m09.txt", 9},
        {"fi_FI", "-rw-r--r-- 1 root root 110  5.10. 12:00 m10.txt", 10},
        {"fi_FI", "-rw-r--r-- 1 root root 111 11.11. 11:11 m11.txt", 11},
        {"fi_FI", "-rw-r--r-- 1 root root 112 18.12. 15:08 m12.txt", 12},
        {"pl_PL", "-rw-r--r-- 1 root root 101 2026-01-02  m01.txt", 1},
        {"pl_PL", "-rw-r--r-- 1 root root 102 2026-02-28  m02.txt", 2},
        {"pl_PL", "-rw-r--r-- 1 root root 103 2026-03-01  m03.txt", 3},
        {"pl_PL", "-rw-r--r-- 1 root root 104 2026-04-30  m04.txt", 4},
        {"pl_PL", "-rw-r--r-- 1 root root 105 2026-05-20  m05.txt", 5},
        {"pl_PL", "-rw-r--r-- 1 root root 106 2026-06-15  m06.txt", 6},
        {"pl_PL", "-rw-r--r-- 1 root root 107 07-15 10:00 m07.txt", 7},
        {"pl_PL", "-rw-r--r-- 1 root root 108 08-10 09:05 m08.txt", 8},
        {"pl_PL", "-rw-r--r-- 1 root root 109 09-09 19:09 m09.txt", 9},
        {"pl_PL", "-rw-r--r-- 1 root root 110 10-05 12:00 m10.txt", 10},
        {"pl_PL", "-rw-r--r-- 1 root root 111 11-11 11:11 m11.txt", 11},
        {"pl_PL", "-rw-r--r-- 1 root root 112 12-18 15:08 m12.txt", 12},
        {"cs_CZ", "-rw-r--r-- 1 root root 101  2. led  2026 m01.txt", 1},
        {"cs_CZ", "-rw-r--r-- 1 root root 102 28. úno  2026 m02.txt", 2},
        {"cs_CZ", "-rw-r--r-- 1 root root 103  1. bře  2026 m03.txt", 3},
        {"cs_CZ", "-rw-r--r-- 1 root root 104 30. dub  2026 m04.txt", 4},
        {"cs_CZ", "-rw-r--r-- 1 root root 105 20. kvě  2026 m05.txt", 5},
        {"cs_CZ", "-rw-r--r-- 1 root root 106 15. čen  2026 m06.txt", 6},
        {"cs_CZ", "-rw-r--r-- 1 root root 107 15. čec 10.00 m07.txt", 7},
        {"cs_CZ", "-rw-r--r-- 1 root root 108 10. srp 09.05 m08.txt", 8, false},
        {"cs_CZ", "-rw-r--r-- 1 root root 109  9. zář 19.09 m09.txt", 9},
        {"cs_CZ", "-rw-r--r-- 1 root root 110  5. říj 12.00 m10.txt", 10},
        {"cs_CZ", "-rw-r--r-- 1 root root 111 11. lis 11.11 m11.txt", 11, false},
        {"cs_CZ", "-rw-r--r-- 1 root root 112 18. pro 15.08 m12.txt", 12},
        {"hu_HU", "-rw-r--r-- 1 root root 101 2026 jan    2 m01.txt", 1},
        {"hu_HU", "-rw-r--r-- 1 root root 102 2026 febr  28 m02.txt", 2},
        {"hu_HU", "-rw-r--r-- 1 root root 103 2026 márc   1 m03.txt", 3},
        {"hu_HU", "-rw-r--r-- 1 root root 104 2026 ápr   30 m04.txt", 4},
        {"hu_HU", "-rw-r--r-- 1 root root 105 2026 máj   20 m05.txt", 5},
        {"hu_HU", "-rw-r--r-- 1 root root 106 2026 jún   15 m06.txt", 6},
        {"hu_HU", "-rw-r--r-- 1 root root 107 júl   15 10.00 m07.txt", 7},
        {"hu_HU", "-rw-r--r-- 1 root root 108 aug   10 09.05 m08.txt", 8},
        {"hu_HU", "-rw-r--r-- 1 root root 109 szept  9 19.09 m09.txt", 9},
        {"hu_HU", "-rw-r--r-- 1 root root 110 okt    5 12.00 m10.txt", 10},
        {"hu_HU", "-rw-r--r-- 1 root root 111 nov   11 11.11 m11.txt", 11},
        {"hu_HU", "-rw-r--r-- 1 root root 112 dec   18 15.08 m12.txt", 12},
        {"hr_HR", "-rw-r--r-- 1 root root 101 sij   2  2026 m01.txt", 1},
        {"hr_HR", "-rw-r--r-- 1 root root 102 velj 28  2026 m02.txt", 2},
        {"hr_HR", "-rw-r--r-- 1 root root 103 ožu   1  2026 m03.txt", 3},
        {"hr_HR", "-rw-r--r-- 1 root root 104 tra  30  2026 m04.txt", 4},
        {"hr_HR", "-rw-r--r-- 1 root root 105 svi  20  2026 m05.txt", 5},
        {"hr_HR", "-rw-r--r-- 1 root root 106 lip  15  2026 m06.txt", 6, false},
        {"hr_HR", "-rw-r--r-- 1 root root 107 srp  15 10:00 m07.txt", 7, false},
        {"hr_HR", "-rw-r--r-- 1 root root 108 kol  10 09:05 m08.txt", 8},
        {"hr_HR", "-rw-r--r-- 1 root root 109 ruj   9 19:09 m09.txt", 9},
        {"hr_HR", "-rw-r--r-- 1 root root 110 lis   5 12:00 m10.txt", 10, false},
        {"hr_HR", "-rw-r--r-- 1 root root 111 stu  11 11:11 m11.txt", 11},
        {"hr_HR", "-rw-r--r-- 1 root root 112 pro  18 15:08 m12.txt", 12},
        {"ja_JP", "-rw-r--r-- 1 root root 101  1月  2  2026 m01.txt", 1},
        {"ja_JP", "-rw-r--r-- 1 root root 102  2月 28  2026 m02.txt", 2},
        {"ja_JP", "-rw-r--r-- 1 root root 103  3月  1  2026 m03.txt", 3},
        {"ja_JP", "-rw-r--r-- 1 root root 104  4月 30  2026 m04.txt", 4},
        {"ja_JP", "-rw-r--r-- 1 root root 105  5月 20  2026 m05.txt", 5},
        {"ja_JP", "-rw-r--r-- 1 root root 106  6月 15  2026 m06.txt", 6},
        {"ja_JP", "-rw-r--r-- 1 root root 107  7月 15 10:00 m07.txt", 7},
        {"ja_JP", "-rw-r--r-- 1 root root 108  8月 10 09:05 m08.txt", 8},
        {"ja_JP", "-rw-r--r-- 1 root root 109  9月  9 19:09 m09.txt", 9},
        {"ja_JP", "-rw-r--r-- 1 root root 110 10月  5 12:00 m10.txt", 10},
        {"ja_JP", "-rw-r--r-- 1 root root 111 11月 11 11:11 m11.txt", 11},
        {"ja_JP", "-rw-r--r-- 1 root root 112 12月 18 15:08 m12.txt", 12},
        {"zh_CN", "-rw-r--r-- 1 root root 101 2026年 1月 2日 m01.txt", 1},
        {"zh_CN", "-rw-r--r-- 1 root root 102 2026年 2月28日 m02.txt", 2},
        {"zh_CN", "-rw-r--r-- 1 root root 103 2026年 3月 1日 m03.txt", 3},
        {"zh_CN", "-rw-r--r-- 1 root root 104 2026年 4月30日 m04.txt", 4},
        {"zh_CN", "-rw-r--r-- 1 root root 105 2026年 5月20日 m05.txt", 5},
        {"zh_CN", "-rw-r--r-- 1 root root 106 2026年 6月15日 m06.txt", 6},
        {"zh_CN", "-rw-r--r-- 1 root root 107  7月15日 10:00 m07.txt", 7},
        {"zh_CN", "-rw-r--r-- 1 root root 108  8月10日 09:05 m08.txt", 8},
        {"zh_CN", "-rw-r--r-- 1 root root 109  9月 9日 19:09 m09.txt", 9},
        {"zh_CN", "-rw-r--r-- 1 root root 110 10月 5日 12:00 m10.txt", 10},
        {"zh_CN", "-rw-r--r-- 1 root root 111 11月11日 11:11 m11.txt", 11},
        {"zh_CN", "-rw-r--r-- 1 root root 112 12月18日 15:08 m12.txt", 12},
        {"ko_KR", "-rw-r--r-- 1 root root 101 2026년  1월  2일 m01.txt", 1},
        {"ko_KR", "-rw-r--r-- 1 root root 102 2026년  2월 28일 m02.txt", 2},
        {"ko_KR", "-rw-r--r-- 1 root root 103 2026년  3월  1일 m03.txt", 3},
        {"ko_KR", "-rw-r--r-- 1 root root 104 2026년  4월 30일 m04.txt", 4},
        {"ko_KR", "-rw-r--r-- 1 root root 105 2026년  5월 20일 m05.txt", 5},
        {"ko_KR", "-rw-r--r-- 1 root root 106 2026년  6월 15일 m06.txt", 6},
        {"ko_KR", "-rw-r--r-- 1 root root 107  7월 15일  10:00 m07.txt", 7},
        {"ko_KR", "-rw-r--r-- 1 root root 108  8월 10일  09:05 m08.txt", 8},
        {"ko_KR", "-rw-r--r-- 1 root root 109  9월  9일  19:09 m09.txt", 9},
        {"ko_KR", "-rw-r--r-- 1 root root 110 10월  5일  12:00 m10.txt", 10},
        {"ko_KR", "-rw-r--r-- 1 root root 111 11월 11일  11:11 m11.txt", 11},
        {"ko_KR", "-rw-r--r-- 1 root root 112 12월 18일  15:08 m12.txt", 12},
    };
    // Builds each full row from its short form, so a new locale with the same files needs twelve
    // lines in the table and no change here.
    for (const locale_row& r : rows) {
        // Seven characters and the terminator, as in m12.txt, fill the eight bytes exactly; a
        // longer pattern would be cut by snprintf.
        char name[8];
        // Two digits with a leading zero, so month 1 gives m01.txt and month 12 gives m12.txt.
        std::snprintf(name, sizeof name, "m%02d.txt", r.month);
        // The temporary row views the local name buffer, which works because both last until the
        // call returns. The size is 100 plus the month, so the May lines must give 105. Undated
        // rows still have to yield name, type, size and mode; only the date is left unknown.
        expect_row(parse_list_line(r.line, captured_at),
                   {r.locale, r.line, name, F, static_cast<std::uint64_t>(100 + r.month),
                    r.dated
                        ? std::optional<std::int64_t>(when[static_cast<std::size_t>(r.month - 1)])
                        : std::nullopt,
                    "", 0644});
    }
}

// None of these lines opens with a Unix mode column, so a format has to be known by its own shape:
// a version after a semicolon, a bracketed list of rights, a starred object type, a date in front.
// The rows then check what becomes of block counts, two-digit years, grouped digits and dates that
// can be read in more than one order.
TEST(ListingFormats, OtherSystemsAsTheirDocumentationShowsThem) {
    // VMS sizes count blocks used, the number before any slash: 5/6 is 5 times 512, or 2560, and
    // hundredths of a second are dropped. Two-digit years split between the centuries, 09 to 2009
    // and 97 to 1997. For AS/400, 02/23/00 can only be month, day, year, while 18.09.06 could also
    // be 6 September 2018 and is left undated. Of an MVS member's two dates the second one counts.
    // In the DOS rows 9,730 and 12.345 are grouped integers, 07:06PM is 19:06, and a link's target
    // comes from its brackets.
    const std::vector<row> rows = {
        // VMS: blocks of 512 bytes, directories by their name without ".DIR;1"
        {"VMS", "README.TXT;4  2  18-APR-2000 10:40:39.90", "README.TXT;4", F, 1024,
         utc(2000, 4, 18, 10, 40, 39)},
        {"VMS",
         "BIN.DIR;1                1/3        23-MAR-1999 08:12     [SYSTEM]       "
         "(RWE,RWE,RE,RE)",
         "BIN", D, 512, utc(1999, 3, 23, 8, 12)},
        {"VMS",
         "LOGIN.COM;12             5/6         2-JAN-2001 14:05:33  [USER,JOE]     "
         "(RWED,RWED,RE,)",
         "LOGIN.COM;12", F, 2560, utc(2001, 1, 2, 14, 5, 33)},
        {"VMS", "data.csv;3  12/16  5-Jun-2015 09:00  [ftp]  (RWED,RWED,,)", "data.csv;3", F, 6144,
         utc(2015, 6, 5, 9, 0)},
        {"VMS", "EMPTY.LOG;1  0  31-DEC-1999", "EMPTY.LOG;1", F, 0, utc(1999, 12, 31)},
        // NetWare: kind, trustee rights, owner
        {"NetWare", "d [RWCEAFMS] ftpadmin 512 Jan 29 2004 pub", "pub", D, 512, utc(2004, 1, 29)},
        {"NetWare", "- [RWCEAFMS] ftpadmin 3584 Dec 19 09:39 file.txt", "file.txt", F, 3584,
         utc(2026, 12, 19, 9, 39)},
        {"NetWare", "d [R----F--] supervisor            512       Nov 16 18:53    login", "login",
         D, 512, utc(2026, 11, 16, 18, 53)},
        {"NetWare", "- [R----F--] rhesus             214059       Oct 20 15:27    cx.exe", "cx.exe",
         F, 214059, utc(2026, 10, 20, 15, 27)},
        // OS/2: size, attributes, MM-DD-YY
        {"OS/2", "         0           DIR   11-02-09  17:32  NT", "NT", D, 0,
         utc(2009, 11, 2, 17, 32)},
        {"OS/2", "     65201      A          08-04-11  10:24  csort.exe", "csort.exe", F, 65201,
         utc(2011, 8, 4, 10, 24)},
        {"OS/2", "       345      A  R       12-02-98  10:49  read only.txt", "read only.txt", F,
         345, utc(1998, 12, 2, 10, 49)},
        {"OS/2", "      1024                 05-12-97  16:44  plain", "plain", F, 1024,
         utc(1997, 5, 12, 16, 44)},
        // AS/400: a date only where one reading of its order gives a real one
        {"AS/400", "QSYS            77824 02/23/00 15:09:55 *DIR       QOpenSys/", "QOpenSys", D,
         77824, utc(2000, 2, 23, 15, 9, 55)},
        {"AS/400", "QDOC            24576 09/20/99 13:54:08 *FLR       QDOC/", "QDOC", D, 24576,
         utc(1999, 9, 20, 13, 54, 8)},
        {"AS/400", "QPGMR           36864 18.09.06 14:21:26 *FILE      AREA1", "AREA1", F, 36864,
         std::nullopt},
        {"AS/400", "                                        *MEM       AREA1.MBR", "AREA1.MBR", F,
         0, std::nullopt},
        {"AS/400", "QSYSOPR          4096 01/15/02 08:00:00 *STMF      report 2002.txt",
         "report 2002.txt", F, 4096, utc(2002, 1, 15, 8, 0, 0)},
        {"AS/400", "QSYS           139264 12/31/99 23:59:59 *LIB       QGPL.LIB", "QGPL.LIB", D,
         139264, utc(1999, 12, 31, 23, 59, 59)},
        {"AS/400", "QPGMR            8192 05/06/07 12:00:00 *PGM       HELLO", "HELLO", O, 8192,
         std::nullopt},
        // MVS datasets (no byte size, no change date) and members with ISPF statistics
        {"MVS", "WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  48-MVS.FILE",
         "48-MVS.FILE", F, 0, std::nullopt},
        {"MVS", "WPTA01 3290   2004/03/04  1    3  FB      80  3125  PO  ALGOR.UNIX", "ALGOR.UNIX",
         D, 0, std::nullopt},
        {"MVS", "TSO005 3390   2006/09/25  1    1  VB     259  6160  PS  ISPF.PROFILE",
         "ISPF.PROFILE", F, 0, std::nullopt},
        {"MVS", "SMS001 3390   **NONE**    1   15  U    32760 32760  PO  LOADLIB", "LOADLIB", D, 0,
         std::nullopt},
        {"MVS", "Pseudo Directory                                        SOME.DIR", "SOME.DIR", D,
         0, std::nullopt},
        {"MVS", "ADDSPLAT  01.03 2004/01/22 2004/01/22 14:54    21    21     0 USER1", "ADDSPLAT",
         F, 0, utc(2004, 1, 22, 14, 54)},
        {"MVS", "ALLOCATE  01.00 2003/02/27 2003/08/12 09:33:07  44    44     0 USER1", "ALLOCATE",
         F, 0, utc(2003, 8, 12, 9, 33, 7)},
        // VxWorks (and the Nortel switches built on it)
        {"VxWorks", "   41      Aug-27-1999  10:29:00   README.TXT", "README.TXT", F, 41,
         utc(1999, 8, 27, 10, 29)},
        {"VxWorks", "  512      Jul-14-1999  17:00:00   tmp              <DIR>", "tmp", D, 512,
         utc(1999, 7, 14, 17, 0)},
        {"VxWorks", "  2048     JAN-01-2000  00:00:01   boot rom.bin", "boot rom.bin", F, 2048,
         utc(2000, 1, 1, 0, 0, 1)},
        // old VShell
        {"VShell", "206876  Apr 04, 2000 21:06 vshell-file", "vshell-file", F, 206876,
         utc(2000, 4, 4, 21, 6)},
        {"VShell", "0  Dec 12, 2002 02:13 vshell-dir/", "vshell-dir", D, 0,
         utc(2002, 12, 12, 2, 13)},
        // DOS/IIS: year first, day first with dots, grouped digits, links with targets
        {"DOS/IIS", "2002-09-02  19:06              9,730 name", "name", F, 9730,
         utc(2002, 9, 2, 19, 6)},
        {"DOS/IIS", "2002-09-02  07:06PM       <DIR>          pub", "pub", D, 0,
         utc(2002, 9, 2, 19, 6)},
        {"DOS/IIS", "2012/02/07  00:31         1,234,567 Big File.iso", "Big File.iso", F, 1234567,
         utc(2012, 2, 7, 0, 31)},
        {"DOS/IIS", "29.03.2012  14:05    <DIR>          Bilder", "Bilder", D, 0,
         utc(2012, 3, 29, 14, 5)},
        {"DOS/IIS", "29.03.2012  14:05            12.345 Brief.doc", "Brief.doc", F, 12345,
         utc(2012, 3, 29, 14, 5)},
        {"DOS/IIS", "2012-02-07  00:31    <SYMLINKD>     docs [C:\\data\\docs]", "docs", L, 0,
         utc(2012, 2, 7, 0, 31), "C:\\data\\docs"},
        {"DOS/IIS", "2012-02-07  00:31    <JUNCTION>     Application Data [C:\\Users\\x\\Roaming]",
         "Application Data", L, 0, utc(2012, 2, 7, 0, 31), "C:\\Users\\x\\Roaming"},
        {"DOS/IIS", "07-04-11  03:15AM      18446744073709551615 max", "max", F,
         18446744073709551615ULL, utc(2011, 7, 4, 3, 15)},
        // EPLF without "r" or "/" is of no known kind
        {"EPLF", "+i8388621.48594,m825718503,\tstrange", "strange", O, 0, 825718503},
        {"EPLF", "+i8388621.44468,m839956783,r,s10376,up640,\tRFCEPLF", "RFCEPLF", F, 10376,
         839956783, "", 0640},
    };
    // The reference time matters here for the lines without a year, such as NetWare's "Dec 19
    // 09:39"; a line that shows its full date must give that date whatever the reference is.
    for (const row& r : rows)
        expect_row(parse_list_line(r.line, captured_at), r);
}

// These lines start with a Unix-like mode, but the columns between it and the date vary in number
// and may run together, so counting fields from the left does not work. What the rows have in
// common is that the size is the number right before the date.
TEST(ListingFormats, UnixVariantsOfServersInTheField) {
    // The size is 4567 after two names with blanks, 41 and not 18128 in the mailbox line, and the
    // trailing digits 125435904 where the group runs into them. In "2024 Jan 02  2019" the 2024 is
    // the size, although a Hungarian line puts a year in that very place. Capital S and T set
    // their bit without the execute right, so rwSr-sr-T is 6, 5 and 4 with the three high bits:
    // 07654. The Latin-1 bytes must pass unchanged; in the literals an escape such as \xe8 ends
    // only before a character that is no hex digit.
    const std::vector<row> rows = {
        // Plan 9: "a" append-only, "l" exclusive use, a device column pair before the owner
        {"Plan 9", "--rw-rw-r-- M 9 glenda glenda 1024 Dec 12 10:00 notes", "notes", F, 1024,
         utc(2026, 12, 12, 10, 0), "", 0664},
        {"Plan 9", "d-rwxrwxr-x M 9 glenda glenda 0 Nov  3 09:41 lib", "lib", D, 0,
         utc(2026, 11, 3, 9, 41), "", 0775},
        {"Plan 9", "a-rw-rw-rw- M 9 glenda glenda 9 Jan  1  2026 log", "log", F, 9, utc(2026, 1, 1),
         "", 0666},
        {"Plan 9", "-lrw------- M 9 glenda glenda 4 Dec 24 18:30 lock", "lock", F, 4,
         utc(2026, 12, 24, 18, 30), "", 0600},
        // Hylafax: two triples, which say no bits
        {"Hylafax", "-rw-r--   1 fax         1024 Dec 18 15:08 doc1.tif", "doc1.tif", F, 1024,
         utc(2026, 12, 18, 15, 8)},
        {"Hylafax", "drwxrwx   2 fax          512 Nov 30 18:03 recvq", "recvq", D, 512,
         utc(2026, 11, 30, 18, 3)},
        // columns run together
        {"glued", "drwxr-xr-x1732 266 111 90112 Jun 21  2001 lib", "lib", D, 90112,
         utc(2001, 6, 21), "", 0755},
        {"glued", "-rw-r--r--   1 ftpadmin ftpadmin125435904 Mar 19  2001 mix.tar.gz", "mix.tar.gz",
         F, 125435904, utc(2001, 3, 19), "", 0644},
        // four owner columns, owner and group names with blanks
        {"owners", "-rw-r--r--   1 daemon  staff  everyone  xuser  1234 Dec 18 15:08 four.txt",
         "four.txt", F, 1234, utc(2026, 12, 18, 15, 8), "", 0644},
        {"owners", "-rw-r--r--   1 John Smith  Domain Users  4567 Nov 11 11:11 report.doc",
         "report.doc", F, 4567, utc(2026, 11, 11, 11, 11), "", 0644},
        // Connect:Enterprise: flags, protocol, mailbox, batch number, size
        {"Connect:Enterprise", "-C--E-----FTP B QUA1I1      18128       41 Aug 12 13:56 QUADTEST",
         "QUADTEST", F, 41, utc(2026, 8, 12, 13, 56)},
        {"Connect:Enterprise",
         "-ARTE-----TCP A cd0220           0    23342 Oct 16 17:02 mailbox.file", "mailbox.file", F,
         23342, utc(2026, 10, 16, 17, 2)},
        // BSD ls -T, a time of "00:0", ls -F marks, doors and sockets
        {"BSD ls -lT", "-rw-r--r--  1 alice  staff  6 Dec 18 15:08:12 2026 t.txt", "t.txt", F, 6,
         utc(2026, 12, 18, 15, 8, 12), "", 0644},
        {"unpadded time", "-rw-r--r--   1 user     group       3 Dec 18 00:0 odd.txt", "odd.txt", F,
         3, utc(2026, 12, 18, 0, 0), "", 0644},
        {"ls -lF", "drwxr-xr-x 2 u g 4096 Dec 18 15:08 marked/", "marked", D, 4096,
         utc(2026, 12, 18, 15, 8), "", 0755},
        {"Solaris door", "Dr--r--r-- 1 root root 0 Dec 18 15:08 name_service_door",
         "name_service_door", O, 0, utc(2026, 12, 18, 15, 8), "", 0444},
        {"socket", "srwxrwxrwx 1 root root 0 Dec 18 15:08 sock", "sock", O, 0,
         utc(2026, 12, 18, 15, 8), "", 0777},
        {"link without target", "lrwxrwxrwx 1 root root 7 Dec 18 15:08 bin", "bin", L, 7,
         utc(2026, 12, 18, 15, 8), "", 0777},
        {"Latin-1 name", "-rw-r--r-- 1 u g 5 Dec 18 15:08 caf\xe9 cr\xe8me.txt",
         "caf\xe9 cr\xe8me.txt", F, 5, utc(2026, 12, 18, 15, 8), "", 0644},
        {"size like a year", "-rw-r--r-- 1 u g 2024 Jan 02  2019 x", "x", F, 2024, utc(2019, 1, 2),
         "", 0644},
        {"set-id letters", "-rwSr-sr-T 1 u g 1 Dec 18 15:08 odd bits", "odd bits", F, 1,
         utc(2026, 12, 18, 15, 8), "", 07654},
    };
    // Lines that show a time but no year get theirs from captured_at; here they all fall in 2026,
    // since the same dates in 2027 would still be months ahead of the reference.
    for (const row& r : rows)
        expect_row(parse_list_line(r.line, captured_at), r);
}

// The parser is held to refuse a line rather than return a doubtful entry, since a wrong name or
// size would look like any other result to its caller. The lines either come close to a known
// format and break one of its rules, or are headings and messages that stand around the entries.
TEST(ListingFormats, GivesNothingForLinesOfNoCertainReading) {
    // With two arrows "a -> b -> c" splits in two ways, so neither is chosen. In 9,73 and 1,2345
    // the groups are not three digits long, and 1,234.567 mixes separators. Dates must exist:
    // 31-FEB, month 13 and APX refuse the whole line. In the Greek line, a search that ran on past
    // the unknown month would find "7 Dec 18  2019 x" inside the name and report a file x of 7
    // bytes. A lone slash would leave an empty name once the mark is removed.
    const std::vector<std::string_view> lines = {
        // a link whose name or target holds the arrow itself
        "lrwxrwxrwx 1 u g 9 Dec 18 12:00 a -> b -> c",
        // VMS headers, errors and damaged entries
        "Directory DISK$USER:[FTP]",
        "Total of 3 files, 15 blocks.",
        "%RMS-E-PRV, insufficient privilege or file protection violation",
        "README.TXT;4  2  18-APR-2000 10:40:39.90  [U]  (RWED,RWED,RE,)  extra",
        "README.TXT;4  x  18-APR-2000 10:40",
        "README.TXT;4  2  31-FEB-2000 10:40",
        "README.TXT;4  2  18-APX-2000 10:40",
        "DISK$USER:[FTP]README.TXT;4  2  18-APR-2000 10:40",
        // MVS headers and datasets of unknown kind
        "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname",
        " Name     VV.MM   Created       Changed      Size  Init   Mod   Id",
        "Migrated                                                OLD.DATA",
        "WYOSPT 3420   2003/05/21  1  200  FB      80  8053  XX  SOME.FILE",
        "WYOSPT 3420   2003/13/21  1  200  FB      80  8053  PS  SOME.FILE",
        // VxWorks headers
        "  size          date       time       name",
        "--------       ------     ------    --------",
        // damaged DOS, OS/2, AS/400, NetWare and VShell lines
        "2002-09-02  19:06              9,73 name",
        "2002-09-02  19:06             1,2345 name",
        "2002-09-02  19:06             1,234.567 name",
        "2002-13-02  19:06       <DIR>          x",
        "         0           DIR   13-02-09  17:32  NT",
        "QSYS            77824 02/23/00 15:09 *DIR       QOpenSys/",
        "d [RWXYZ] ftpadmin 512 Jan 29 2004 pub",
        "206876  Apr 04 2000 21:06 no-comma",
        // a date in a language we do not know, and one that looks like a date in the name
        "-rw-r--r-- 1 u 5 Δεκ 18 15:08 7 Dec 18  2019 x",
        // a directory named only by the mark of ls -F
        "drwxr-xr-x 2 u g 4096 Dec 18 15:08 /",
    };
    // The lines are tried one at a time, each by its own call; the VMS form that needs two lines
    // is left to list_reader.
    for (const auto line : lines) {
        // PrintToString puts the text in quotes, so blanks at either end stay visible in the
        // trace, which helps with lines that begin with blanks, such as the VxWorks heading.
        SCOPED_TRACE(testing::PrintToString(std::string(line)));
        // The same reference time as in the accepting tests, so a refusal comes from the line and
        // not from a different idea of the current date.
        const auto entry = parse_list_line(line, captured_at);
        // The name is read only when the expectation fails, and then an entry exists, so the arrow
        // never meets an empty optional.
        EXPECT_FALSE(entry.has_value()) << entry->name;
    }
}

// parse_list_line is given one line at a time, so it is list_reader that keeps a name standing
// alone until the next line settles it: details complete it into an entry, while another name or a
// blank line leaves it without one. The reader therefore has to see the lines in their order and
// without gaps.
TEST(ListReader, JoinsAVmsNameWithTheDetailsOnTheNextLine) {
    // Twelve lines give four entries. ORPHAN.TXT;1 is followed by another name, which takes its
    // place and still gets its own details. LAST.TXT;2 is followed by a blank line and the total,
    // so it gives no entry either. The heading, the blank lines and the total give nothing by
    // themselves. The assertions below refer to these lines by index, so inserting one shifts 3,
    // 4, 7 and 8.
    const std::vector<std::string_view> listing = {
        "Directory DISK$USER:[FTP]",
        "",
        "A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT;12",
        "                     12/12  1-JAN-2001 00:00:00  [U,G]  (RWED,RWED,RE,)",
        "SHORT.TXT;1           2  18-APR-2000 10:40:39.90",
        // a name whose details never come is no entry, and spoils nothing after it
        "ORPHAN.TXT;1",
        "ANOTHER_LONG_DIRECTORY_NAME.DIR;1",
        "                      1/3   23-MAR-1999 08:12",
        "-rw-r--r-- 1 u g 6 Dec 18 15:08 unix.txt",
        "LAST.TXT;2",
        "",
        "Total of 4 files, 17 blocks.",
    };
    // One reader serves the whole listing, because the waiting name lives in it; a new one per
    // line would lose the first half of each wrapped entry. The reference time is given once, at
    // construction, and dates the Unix line in 2026.
    list_reader reader(captured_at);
    // Collected first and checked afterwards, so that the count and the order can be compared as
    // well as the single entries.
    std::vector<listing_entry> entries;
    // line returns an empty optional for a line that completes no entry, a name on its own
    // included, so a wrapped entry appears only when its second line arrives. It is moved out of
    // the local optional, which is not used again.
    for (const auto line : listing)
        if (auto entry = reader.line(line))
            entries.push_back(std::move(*entry));
    // Has to be fatal: the checks below index entries 0 to 3, and with fewer elements that would
    // read past the end of the vector.
    ASSERT_EQ(entries.size(), 4u);
    // The name comes from the line before the details, with its version kept, and 12 blocks of 512
    // bytes make 6144. The traced text is the line that completed the entry, not the one with the
    // name.
    expect_row(entries[0], {"VMS", listing[3], "A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT;12", F, 6144,
                            utc(2001, 1, 1)});
    // An entry on one line passes through the same reader without waiting: 2 blocks make 1024
    // bytes, and the .90 of the seconds is cut off, not rounded up to 40.
    expect_row(entries[1],
               {"VMS", listing[4], "SHORT.TXT;1", F, 1024, utc(2000, 4, 18, 10, 40, 39)});
    // The .DIR;1 is removed and the type set although it stood on the earlier line, so a joined
    // entry gets the same treatment as a whole one. The orphan before it has left no trace, and 1
    // used block of 3 makes 512 bytes.
    expect_row(entries[2],
               {"VMS", listing[7], "ANOTHER_LONG_DIRECTORY_NAME", D, 512, utc(1999, 3, 23, 8, 12)});
    // A Unix line in the middle of a VMS listing is still read by its own rules, and the joined
    // entry before it leaves nothing behind.
    expect_row(entries[3],
               {"Unix", listing[8], "unix.txt", F, 6, utc(2026, 12, 18, 15, 8), "", 0644});
}

} // namespace
} // namespace vt::test
