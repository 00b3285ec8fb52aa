// Listing lines as real servers and tools print them: pyftpdlib 1.5.7 (LIST and MLSD,
// as user and anonymously), vsftpd 3.0.3 (numeric owners, "LIST -la"), GNU ls 9.1
// ("ls -l", "-o", "-n", device files), pure-ftpd's MLSD directory entries, and typed
// DOS/IIS and EPLF lines. The server lines were captured on 2026-12-18 at 16:54 UTC from
// a directory whose files have known sizes and times.
#include "ftp_protocol/listing_parser.hpp"

#include "utc_time.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <vector>

namespace vt::test {
namespace {

using platform::wininet::listing_entry;
using platform::wininet::parse_list_line;
using platform::wininet::parse_mlsd_line;

// Passed as "now" wherever the expected values below were worked out from the capture. Lines that
// show a time of day but no year get their year from it, so moving it can shift expected dates:
// "Jul 01 09:05" lies 170 days before this clock in 2026 and 195 days after it in 2027, hence
// 2026.
const std::int64_t captured_at = utc(2026, 12, 18, 16, 54);

// The case tables fill this by position, and four neighbouring members are bool, so swapping two
// of them still compiles and silently changes what the cases mean.
struct want {
    // Compared exactly: blanks inside or in front of the name stay, while a closing CR or LF is
    // expected to be gone.
    std::string name;
    bool is_directory = false;
    // A link is expected with is_directory false, even when its target is a directory such as
    // /usr/bin. In a Unix line the " -> target" part is cut from the name only for type "l"; the
    // plain file "name -> arrow" keeps it.
    bool is_link = false;
    // True for a file whose owner has no write bit, or whose MLSD perm fact grants no writing.
    // Directories stay false even with perm=el.
    bool read_only = false;
    // Goes with a leading dot in the name, in DOS lines as well (".profile").
    bool hidden = false;
    // Must hold more than 32 bits: the 5000000000 cases exceed 4294967295. Device lines expect 0,
    // because "1, 3" there is a pair of device numbers and not a size.
    std::uint64_t size = 0;
    // Seconds since 1970 in UTC. Empty means the line gives no time, which differs from 0, the
    // value expected for the DOS line of 01-01-70 12:00AM.
    std::optional<std::int64_t> modified;
};

struct line_case {
    // A view without a copy. The tables fill it from string literals, which outlive the loops that
    // read it.
    std::string_view line;
    want expected;
};

// Must return void, since ASSERT_TRUE leaves the function with a plain return. That return guards
// the dereferences below and ends only this helper, so the caller's loop goes on with its next
// case. The EXPECT checks don't stop, so one run shows every field that differs.
void expect_entry(const std::optional<listing_entry>& got, const want& w) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->name, w.name);
    EXPECT_EQ(got->is_directory, w.is_directory);
    EXPECT_EQ(got->is_link, w.is_link);
    EXPECT_EQ(got->read_only, w.read_only);
    EXPECT_EQ(got->hidden, w.hidden);
    EXPECT_EQ(got->size, w.size);
    // An empty expectation matches only an entry without a time, so a parser that fills in 0 or
    // the current time fails here.
    EXPECT_EQ(got->modified_unix, w.modified);
}

// A year column means midnight of that day ("Mar 01  2026"), while a time of day takes its year
// from captured_at. The size is the number just before the month: in "1 ftp 2024 12 Dec 18 9:05"
// the group is 2024 and the size 12.
TEST(ListLine, ReadsUnixLinesOfRealServersAndLs) {
    // name, dir, link, read-only, hidden, size, time
    const std::vector<line_case> cases = {
        // pyftpdlib
        {"-rw-r--r--   1 root     root            2 Dec 10 08:00 .hidden",
         {".hidden", false, false, false, true, 2, utc(2026, 12, 10, 8, 0)}},
        {"-rw-r--r--   1 root     root         1234 Mar 01  2026 a b.txt",
         {"a b.txt", false, false, false, false, 1234, utc(2026, 3, 1)}},
        {"-rw-r--r--   1 root     root     5000000000 Mar 15  2019 big.bin",
         {"big.bin", false, false, false, false, 5000000000ULL, utc(2019, 3, 15)}},
        {"lrwxrwxrwx   1 root     root            9 Dec 18 12:00 link -> plain.txt",
         {"link", false, true, false, false, 9, utc(2026, 12, 18, 12, 0)}},
        {"-rw-r--r--   1 root     root            2 Nov 11 11:11 name -> arrow",
         {"name -> arrow", false, false, false, false, 2, utc(2026, 11, 11, 11, 11)}},
        {"crw-r--r--   1 root     root            0 Dec 18 10:00 nulldev",
         {"nulldev", false, false, false, false, 0, utc(2026, 12, 18, 10, 0)}},
        {"drwxr-xr-x   2 root     root         4096 Jan 02  2020 old dir",
         {"old dir", true, false, false, false, 4096, utc(2020, 1, 2)}},
        {"drwxr-xr-x   2 root     root         4096 Dec 01 00:00 pub\r\n",
         {"pub", true, false, false, false, 4096, utc(2026, 12, 1)}},
        {"-r--r--r--   1 root     root            3 Dec 17 23:59 readonly.txt",
         {"readonly.txt", false, false, true, false, 3, utc(2026, 12, 17, 23, 59)}},
        {"-rw-r--r--   1 root     root            2 Jul 01 09:05 spring.txt",
         {"spring.txt", false, false, false, false, 2, utc(2026, 7, 1, 9, 5)}},
        // vsftpd: numeric owners
        {"-rw-r--r--    1 0        0        5000000000 Mar 15  2019 big.bin",
         {"big.bin", false, false, false, false, 5000000000ULL, utc(2019, 3, 15)}},
        {"lrwxrwxrwx    1 0        0               9 Dec 18 12:00 link -> plain.txt",
         {"link", false, true, false, false, 9, utc(2026, 12, 18, 12, 0)}},
        {"drwxr-xr-x    2 0        0            4096 Dec 01 00:00 pub",
         {"pub", true, false, false, false, 4096, utc(2026, 12, 1)}},
        // GNU ls: without group (-o), device numbers, day padded with a blank
        {"-rw-r--r-- 1 root       1234 Mar  1  2026 a b.txt",
         {"a b.txt", false, false, false, false, 1234, utc(2026, 3, 1)}},
        {"crw-r--r-- 1 root       1, 3 Dec 18 10:00 nulldev",
         {"nulldev", false, false, false, false, 0, utc(2026, 12, 18, 10, 0)}},
        {"crw-rw-rw- 1 root root 5, 0 Dec 18 16:40 tty",
         {"tty", false, false, false, false, 0, utc(2026, 12, 18, 16, 40)}},
        {"brw-rw---- 1 0 6 259,1 Nov  2 07:15 nvme0n1p1",
         {"nvme0n1p1", false, false, false, false, 0, utc(2026, 11, 2, 7, 15)}},
        // ACL and extended-attribute marks, a group named like a number, no link count
        {"-rw-r--r--+ 1 root root 6 Dec 18 15:08 plain.txt",
         {"plain.txt", false, false, false, false, 6, utc(2026, 12, 18, 15, 8)}},
        {"-rw-r--r--@ 1 alice  staff  77 Oct  3  2024 notes.md",
         {"notes.md", false, false, false, false, 77, utc(2024, 10, 3)}},
        {"drwxr-xr-x   folder        0 Nov 18  2005 Documents",
         {"Documents", true, false, false, false, 0, utc(2005, 11, 18)}},
        {"-rw-r--r-- 1 ftp 2024 12 Dec 18 9:05 early.log",
         {"early.log", false, false, false, false, 12, utc(2026, 12, 18, 9, 5)}},
        // The name starts after the one blank that follows the date.
        {"-rw-r--r-- 1 root root 6 Dec 18 15:08  leading blank",
         {" leading blank", false, false, false, false, 6, utc(2026, 12, 18, 15, 8)}},
    };
    for (const auto& c : cases) {
        // Adds the listing line to failures raised inside expect_entry, which would otherwise
        // point only at the helper and not tell which case broke.
        SCOPED_TRACE(c.line);
        // The fixed clock keeps the expected years independent of the day the test runs.
        expect_entry(parse_list_line(c.line, captured_at), c.expected);
    }
}

TEST(ListLine, UnixTimeOfDayTakesTheYearNearestToNow) {
    // Has its own clock per case, because the outcome depends on the distance between the date and
    // now.
    struct year_case {
        std::string_view line;
        std::int64_t now;
        // Empty here means that the whole line is refused, unlike in want, where it stands for an
        // entry without a time.
        std::optional<std::int64_t> modified;
    };
    // The two June cases sit on either side of the half-year boundary. From Dec 18, 2026, Jun 17
    // is about 184 days back but 181 ahead, so 2027 wins; Jun 20 is about 181 back and 184 ahead,
    // so 2026 wins. For Feb 29 seen from January 2027, the next leap day is over 400 days away and
    // the last one almost three years back, so neither is taken.
    const std::vector<year_case> cases = {
        // within six months either side of now (ls of some systems shows future times so)
        {"-rw-r--r-- 1 a a 1 Dec 19 10:00 f", captured_at, utc(2026, 12, 19, 10, 0)},
        {"-rw-r--r-- 1 a a 1 Dec 20 10:00 f", captured_at, utc(2026, 12, 20, 10, 0)},
        {"-rw-r--r-- 1 a a 1 Jun 17 10:00 f", captured_at, utc(2027, 6, 17, 10, 0)},
        {"-rw-r--r-- 1 a a 1 Jun 20 10:00 f", captured_at, utc(2026, 6, 20, 10, 0)},
        {"-rw-r--r-- 1 a a 1 Dec 30 10:00 f", utc(2027, 1, 5), utc(2026, 12, 30, 10, 0)},
        {"-rw-r--r-- 1 a a 1 Jan  4 10:00 f", utc(2027, 1, 5), utc(2027, 1, 4, 10, 0)},
        // a leap day goes to the last year that had one, or the line is not a date
        {"-rw-r--r-- 1 a a 1 Feb 29 12:00 f", utc(2025, 1, 10), utc(2024, 2, 29, 12, 0)},
        {"-rw-r--r-- 1 a a 1 Feb 29 12:00 f", utc(2024, 3, 1), utc(2024, 2, 29, 12, 0)},
        {"-rw-r--r-- 1 a a 1 Feb 29 12:00 f", utc(2027, 1, 10), std::nullopt},
        // a clock past the year 9999 counts as its end
        {"-rw-r--r-- 1 a a 1 Dec 18 15:08 f", std::numeric_limits<std::int64_t>::max(),
         utc(9999, 12, 18, 15, 8)},
        // before 1970
        {"-rw-r--r-- 1 a a 1 Jul 20  1969 moon", captured_at, utc(1969, 7, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto entry = parse_list_line(c.line, c.now);
        if (!c.modified) {
            EXPECT_FALSE(entry.has_value());
            // Skips the dereference below, as a refused line has no entry to look into.
            continue;
        }
        // Stands in the test body, so a failure ends the whole test and later cases don't run,
        // unlike the same check inside expect_entry.
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->modified_unix, c.modified);
    }
}

// Two-digit years turn at 70: "70" is 1970, "69" is 2069 and "04" is 2004. On the 12-hour clock
// 12:00AM is hour 0, 12:30PM stays 12:30 and 02:05PM becomes 14:05. In EPLF the name follows the
// tab, "/" marks a directory, "s" gives the size and "m" the time in seconds since 1970. The owner
// digit of up444 lacks the write bit (2), that of up644 has it.
TEST(ListLine, ReadsDosAndEplfLines) {
    const std::vector<line_case> cases = {
        {"03-15-04  02:05PM       <DIR>          pub",
         {"pub", true, false, false, false, 0, utc(2004, 3, 15, 14, 5)}},
        {"03-15-04  02:05PM                 1234 a b.txt\r",
         {"a b.txt", false, false, false, false, 1234, utc(2004, 3, 15, 14, 5)}},
        {"12-01-2026  23:59       <DIR>          new",
         {"new", true, false, false, false, 0, utc(2026, 12, 1, 23, 59)}},
        {"01-01-70  12:00AM                    0 epoch",
         {"epoch", false, false, false, false, 0, 0}},
        {"07-04-69  12:30PM           5000000000 big.iso",
         {"big.iso", false, false, false, false, 5000000000ULL, utc(2069, 7, 4, 12, 30)}},
        {"10/31/2025  09:15 AM                 17 .profile",
         {".profile", false, false, false, true, 17, utc(2025, 10, 31, 9, 15)}},
        // EPLF: directory, file, and permissions without the owner's write bit
        {"+i8388621.29609,m824255902,/,\tdev", {"dev", true, false, false, false, 0, 824255902}},
        {"+i8388621.44468,m839956783,r,s10376,\tRFCEPLF",
         {"RFCEPLF", false, false, false, false, 10376, 839956783}},
        {"+r,s5,up444,\tro file.txt", {"ro file.txt", false, false, true, false, 5, std::nullopt}},
        {"+r,s5,up644,\trw.txt", {"rw.txt", false, false, false, false, 5, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // These dates carry a year or count seconds, so the clock has no part in the expected
        // times.
        expect_entry(parse_list_line(c.line, captured_at), c.expected);
    }
}

// Refusal means no entry at all, not one with some fields left empty: a single bad column, or a
// name that is empty, "." or "..", or holds a slash or control character, is enough.
TEST(ListLine, GivesNothingForLinesItCannotTrust) {
    // An array, so that sizeof counts past the inner NUL; minus 1 drops only the closing one. A
    // view built from the bare pointer would stop at "nul", an acceptable name, and the case would
    // no longer test anything.
    static constexpr char nul_in_name[] = "-rw-r--r-- 1 a a 1 Dec 18 15:08 nul\0name";
    // Several lines sit just past a limit: hour 24, day 32, Feb 30 in a leap year, a size above
    // 18446744073709551615, and 13:05PM or 00:05AM, which a 12-hour clock doesn't have.
    const std::vector<std::string_view> lines = {
        "",
        "\r\n",
        "total 28",
        "ls: cannot open directory '.': Permission denied",
        // vsftpd "LIST -la" and ls of a path: names that are not entries here
        "drwxr-xr-x    4 0        0            4096 Dec 18 16:53 .",
        "drwxr-xr-x    4 0        0            4096 Dec 18 16:53 ..",
        "crw-rw-rw- 1 root root 1, 3 Dec 18 16:40 /dev/null",
        "lrwxrwxrwx 1 a a 9 Dec 18 12:00 .. -> /etc",
        std::string_view(nul_in_name, sizeof nul_in_name - 1),
        "-rw-r--r-- 1 a a 1 Dec 18 15:08 bell\x07",
        "-rw-r--r-- 1 a a 1 Dec 18 15:08 del\x7f",
        // damaged columns
        "-rw-r--r-- 1 a a 6 Foo 18 15:08 x",
        "-rw-r--r-- 1 a a 6 Dec 32 15:08 x",
        "-rw-r--r-- 1 a a 6 Dec 18 24:00 x",
        "-rw-r--r-- 1 a a 6 Feb 30  2024 x",
        "-rw-r--r-- 1 a a 99999999999999999999 Dec 18 15:08 x",
        "-rw-r--r-- 1 a a -6 Dec 18 15:08 x",
        "-rw-r--r-- 1 a a 6 Dec 18 15:08",
        "-rw-r--r-- 1 a a 6 Dec 18 15:08 ",
        "-rwxrwxrwq 1 a a 6 Dec 18 15:08 x",
        "-rw-r--r-- 6 Dec 18 15:08 x",
        "crw-rw-rw- 1 root root 1,x Dec 18 16:40 null",
        "13-15-04  02:05PM       <DIR>          pub",
        "03-15-04  13:05PM                 1234 x",
        "03-15-04  00:05AM                 1234 x",
        "03-15-04  02:05PM       <FOO>          x",
        "03-15-04  02:05PM                 12k4 x",
        "03-15/04  02:05PM                 1234 x",
        "02-30-2024  02:05PM               1234 x",
        "03-15-04  02:05PM                 1234 ",
        "03-15-04  02:05PM       <DIR>          ..",
        "+i1,m824255902,/,dev",
        "+r,s12a,\tx",
        "+m-1,r,\tx",
        "+r,up9,\tx",
        "+r,s1,\ta/b",
    };
    for (const auto line : lines) {
        // PrintToString quotes the text and escapes control characters, so cases such as "\r\n",
        // the bell or the inner NUL stay readable in a failure message. The copy into std::string
        // keeps the full length, NUL included.
        SCOPED_TRACE(testing::PrintToString(std::string(line)));
        EXPECT_FALSE(parse_list_line(line, captured_at).has_value());
    }
}

// Facts end at the first "; ", so the name "a; b c" keeps its own semicolon. Either "w" or "a" in
// perm makes a file writable, and without a perm fact it isn't read-only. "sizd" counts as a size,
// a fraction of a second is dropped, and the leap second 23:59:60 on Dec 31, 2016 rolls over to
// midnight of Jan 1, 2017.
TEST(MlsdLine, ReadsFactsOfRealServers) {
    const std::vector<line_case> cases = {
        // pyftpdlib, a user with full permissions
        {"modify=20261210080000;perm=radfwMT;size=2;type=file;unique=fe00ga722da; .hidden",
         {".hidden", false, false, false, true, 2, utc(2026, 12, 10, 8, 0)}},
        {"modify=20200102100000;perm=eldfmMTcp;size=4096;type=dir;unique=fe00ga722d7; old dir",
         {"old dir", true, false, false, false, 4096, utc(2020, 1, 2, 10, 0)}},
        {"modify=20261111111100;perm=radfwMT;size=2;type=file;unique=fe00ga722dd; name -> arrow",
         {"name -> arrow", false, false, false, false, 2, utc(2026, 11, 11, 11, 11)}},
        {"modify=20190315140500;perm=radfwMT;size=5000000000;type=file;unique=fe00ga722d8; "
         "big.bin\r\n",
         {"big.bin", false, false, false, false, 5000000000ULL, utc(2019, 3, 15, 14, 5)}},
        // pyftpdlib, anonymous: files it may not write are read-only, directories are not
        {"modify=20261218150812;perm=r;size=6;type=file;unique=fe00ga722d4; plain.txt",
         {"plain.txt", false, false, true, false, 6, utc(2026, 12, 18, 15, 8, 12)}},
        {"modify=20261201000000;perm=el;size=4096;type=dir;unique=fe00ga722d6; pub",
         {"pub", true, false, false, false, 4096, utc(2026, 12, 1)}},
        // append alone keeps a file writable; fact names and types in any case
        {"Type=File;Size=10;Perm=ra; append.log",
         {"append.log", false, false, false, false, 10, std::nullopt}},
        {"TYPE=DIR;SIZD=512;MODIFY=20261218150812.123; Up",
         {"Up", true, false, false, false, 512, utc(2026, 12, 18, 15, 8, 12)}},
        // symbolic links, and a name holding blanks and semicolons
        {"type=OS.unix=slink:/usr/bin;modify=20261218120000;UNIX.mode=0777; bin",
         {"bin", false, true, false, false, 0, utc(2026, 12, 18, 12, 0)}},
        {"type=OS.unix=symlink;size=9; link", {"link", false, true, false, false, 9, std::nullopt}},
        {"type=file;size=1; a; b c", {"a; b c", false, false, false, false, 1, std::nullopt}},
        {"type=file;size=3;modify=20161231235960; leap",
         {"leap", false, false, false, false, 3, utc(2017, 1, 1, 0, 0, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Takes no clock, since the modify fact spells out its year.
        expect_entry(parse_mlsd_line(c.line), c.expected);
    }
}

// Type cdir or pdir is enough for refusal, in any case and whatever the name ("type=CDir; here"),
// and ".." is refused even under type=dir. One unreadable fact discards the line, although type
// and name could still be read.
TEST(MlsdLine, GivesNothingForDirectoryMarksAndUnreadableFacts) {
    // The size 18446744073709551616 is one more than 64 bits can hold. 2026121815081 has 13 digits
    // where 14 are needed, 20261318 names month 13, and 2026 has no Feb 29. "junk" has no "=" and
    // "=x" has no fact name.
    const std::vector<std::string_view> lines = {
        // pure-ftpd's entries for the directory itself and its parent
        "type=cdir;sizd=4096;modify=20261218165300;UNIX.mode=0755;UNIX.uid=0;UNIX.gid=0;"
        "unique=803g2; .",
        "type=pdir;sizd=4096;modify=20261218165300;UNIX.mode=0755;UNIX.uid=0;UNIX.gid=0;"
        "unique=803g1; ..",
        "type=CDir; here",
        "type=dir; ..",
        "type=file;size=1; a/b",
        "type=file;size=1; tab\tname",
        "type=file;size=1; ",
        "type=file;size=1;no-space-name",
        "type=file;size=x1; f",
        "type=file;size=18446744073709551616; f",
        "type=file;modify=2026121815081; f",
        "type=file;modify=20261318150812; f",
        "type=file;modify=20261218150812.x; f",
        "type=file;modify=20260229000000; f",
        "type=file;junk; f",
        "type=file;=x; f",
        "",
    };
    for (const auto line : lines) {
        // Escaped for the same reason as in the LIST refusals: the tab in "tab\tname" and the
        // blank that ends "type=file;size=1; " would be hard to see in plain output.
        SCOPED_TRACE(testing::PrintToString(std::string(line)));
        EXPECT_FALSE(parse_mlsd_line(line).has_value());
    }
}

} // namespace
} // namespace vt::test
