// What vtftp prints: progress figures and lines, find's entries as text and JSON.
#include "entries.hpp"
#include "progress.hpp"
#include "terminal_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vt::tool {
namespace {

using std::chrono::milliseconds;

// Pins the exact text a transfer tool shows: byte counts, durations and progress lines, then
// find's entries as aligned text and as JSON, and last how server text is made fit for a terminal.
// The formatters are called directly with fixed numbers, so no clock or network takes part and no
// test depends on another. Short results are compared whole, while the longer progress lines are
// searched for the pieces that matter, with separate checks where total width or column position
// counts.
TEST(VtftpProgress, ByteCountsKeepThreeDigits) {
    // Decimals shrink as the number grows: two below 10, one below 100, then none. The choice has
    // to follow rounding: 10 * 1024 - 5 is 9.995 KiB, which two decimals would turn into the four
    // digits "10.00". Negative counts are clamped to zero.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {10 * 1024 - 5, "10.0 KiB"}, // 9.995 KiB rounds up a digit
        {100 * 1024, "100 KiB"},
        {1024 * 1024 - 100, "1.00 MiB"}, // 1023.9 KiB would read "1024 KiB"
        {5LL * 1024 * 1024 * 1024, "5.00 GiB"},
        {5000000000LL, "4.66 GiB"},
        {-7, "0 B"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(format_bytes(bytes), text) << bytes;
    }
}

TEST(VtftpProgress, Durations) {
    EXPECT_EQ(format_duration(7), "0:07");
    // 754 is 12 * 60 + 34. The hours part appears only once it is needed, and the minutes then get
    // a leading zero, as in 1:02:03 for 3723.
    EXPECT_EQ(format_duration(754), "12:34");
    EXPECT_EQ(format_duration(3723), "1:02:03");
    EXPECT_EQ(format_duration(-1), "0:00");
}

TEST(VtftpProgress, LineWithKnownTotalShowsBarPercentRateAndTimeLeft) {
    // 1 MiB of 4 MiB in 2 s: 512 KiB/s, 6 s left.
    const std::string line = format_progress("big.bin", 1 << 20, 4 << 20, milliseconds(2000), 100);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(line.rfind("big.bin  [", 0), 0u) << line;
    EXPECT_NE(line.find("]  25%"), std::string::npos) << line;
    EXPECT_NE(line.find("1.00 MiB / 4.00 MiB"), std::string::npos) << line;
    EXPECT_NE(line.find("512 KiB/s"), std::string::npos) << line;
    EXPECT_NE(line.find("0:06 left"), std::string::npos) << line;
    const auto open = line.find('[');
    const auto close = line.find(']');
    const std::string bar = line.substr(open + 1, close - open - 1);
    // A quarter of the cells must be filled; the integer division rounds down, so a bar of 30
    // cells would need 7 marks.
    EXPECT_EQ(std::count(bar.begin(), bar.end(), '='), static_cast<long>(bar.size() / 4)) << bar;
    EXPECT_LE(line.size(), 100u);
}

TEST(VtftpProgress, LineWithoutTotalShowsNoPercentNorTimeLeft) {
    // A total of 0 stands for an unknown size. 3000 / 1024 is 2.93, and after exactly one second
    // the rate shows the same figure.
    const std::string line = format_progress("f", 3000, 0, milliseconds(1000), 80);
    EXPECT_EQ(line, "f  2.93 KiB  2.93 KiB/s");
}

TEST(VtftpProgress, FinishedAndStalledTransfers) {
    // Once done equals total, the time field changes its meaning from time left to time taken,
    // here 4000 ms.
    const std::string done = format_progress("f", 2048, 2048, milliseconds(4000), 80);
    EXPECT_NE(done.find("100%"), std::string::npos) << done;
    EXPECT_EQ(done.find("left"), std::string::npos) << done;
    EXPECT_NE(done.find("0:04"), std::string::npos) << "the elapsed time: " << done;
    // With no bytes moved in 5 s the rate is zero, so no time left can be worked out and a
    // placeholder takes its place.
    const std::string stalled = format_progress("f", 0, 2048, milliseconds(5000), 80);
    EXPECT_NE(stalled.find("  0%"), std::string::npos) << stalled;
    EXPECT_NE(stalled.find("--:-- left"), std::string::npos) << stalled;
}

TEST(VtftpProgress, RateAndTimeLeftWaitForASecondOfData) {
    // Half an upload in 0.3 s would promise a rate and a time that mean nothing yet.
    const std::string early = format_progress("f", 1 << 20, 2 << 20, milliseconds(300), 100);
    EXPECT_EQ(early.find("/s"), std::string::npos) << early;
    EXPECT_NE(early.find("--:-- left"), std::string::npos) << early;
    // A resumed transfer's rate counts the bytes moved since it resumed, not before.
    const std::string resumed =
        format_progress("f", 3 << 20, 4 << 20, milliseconds(2000), 100, 2 << 20);
    // Only 3 - 2 = 1 MiB moved in these 2 s, and the last MiB at that rate needs 2 s more.
    // Counting all 3 MiB would give 1.50 MiB/s.
    EXPECT_NE(resumed.find("512 KiB/s"), std::string::npos) << resumed;
    EXPECT_NE(resumed.find("0:02 left"), std::string::npos) << resumed;
}

TEST(VtftpProgress, LineKeepsItsWidthAsTheFiguresChange) {
    // The line at zero bytes and zero time sets the width that all later lines must match, so that
    // a line drawn over an earlier one leaves no tail behind.
    const std::size_t width =
        format_progress("file.iso", 0, 5000000000LL, milliseconds(0), 120).size();
    const std::int64_t dones[] = {1, 999, 1024 * 1000, 123456789, 4999999999LL, 5000000000LL};
    for (const std::int64_t done : dones) {
        // The times fall on both sides of the point where a rate appears, and the last is over an
        // hour. One byte of 5 GB also gives an enormous time left, which must still fit its
        // column.
        for (const int ms : {500, 1000, 7000, 4000000}) {
            const std::string line =
                format_progress("file.iso", done, 5000000000LL, milliseconds(ms), 120);
            EXPECT_EQ(line.size(), width) << line;
            EXPECT_EQ(line.find('['), std::string("file.iso  [").size() - 1) << line;
            EXPECT_EQ(line.find(']') - line.find('['), 31u) << "the bar's width: " << line;
        }
    }
}

TEST(VtftpProgress, NarrowTerminalsCutTheNameNotTheFigures) {
    // The label alone would fill all 60 columns, so it has to give way for the figures to fit.
    const std::string label(60, 'n');
    const std::string line = format_progress(label, 512, 1024, milliseconds(1000), 60);
    EXPECT_LE(line.size(), 60u) << line;
    EXPECT_NE(line.find("50%"), std::string::npos) << line;
    EXPECT_NE(line.find("512 B / 1.00 KiB"), std::string::npos) << line;
}

TEST(VtftpFindOutput, UtcTimes) {
    // The smallest 64-bit value marks a time that is not known and formats as empty text, whereas
    // -1 is a real instant, one second before 1970.
    constexpr std::int64_t unknown = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(format_utc_time(1797606522LL), "2026-12-18 15:08:42");
    EXPECT_EQ(format_utc_time(1797606522LL, 'T'), "2026-12-18T15:08:42");
    EXPECT_EQ(format_utc_time(0), "1970-01-01 00:00:00");
    EXPECT_EQ(format_utc_time(951782400LL), "2000-02-29 00:00:00") << "a leap day";
    // Times before 1970 need division that rounds down; rounding towards zero would put this
    // second on the wrong day.
    EXPECT_EQ(format_utc_time(-1), "1969-12-31 23:59:59");
    EXPECT_EQ(format_utc_time(unknown), "");
}

TEST(VtftpFindOutput, TextLines) {
    constexpr std::int64_t when = 1797552000LL;
    EXPECT_EQ(format_entry_line({"pub", 0, entry_kind::dir, when, 0755}),
              "d           -  2026-12-18 00:00:00  pub");
    EXPECT_EQ(format_entry_line({"big", 5000000000ULL, entry_kind::file, when, 0}),
              "-  5000000000  2026-12-18 00:00:00  big");
    EXPECT_EQ(format_entry_line({"a/x", 1, entry_kind::link}),
              "l           1                       a/x");
}

TEST(VtftpFindOutput, JsonEscapesNamesAndKeepsSizesExact) {
    constexpr std::int64_t when = 1797552000LL;
    const std::vector<find_entry> entries{
        {"a \"q\" \\", 5000000000ULL, entry_kind::file, when, 0644},
        {"caf\xc3\xa9", 0, entry_kind::dir},
        {"bad\xff\x01", 1, entry_kind::other, when, 0},
    };
    EXPECT_EQ(format_entries_json(entries),
              "[\n"
              "  {\"name\": \"a \\\"q\\\" \\\\\", \"type\": \"file\", \"size\": 5000000000, "
              "\"mode\": 420, \"modified\": \"2026-12-18T00:00:00Z\"},\n"
              "  {\"name\": \"caf\xc3\xa9\", \"type\": \"dir\", \"size\": 0, \"mode\": null, "
              "\"modified\": null},\n"
              "  {\"name\": \"bad\\u00ff\\u0001\", \"type\": \"other\", \"size\": 1, "
              "\"mode\": null, \"modified\": \"2026-12-18T00:00:00Z\"}\n"
              "]\n");
    EXPECT_EQ(format_entries_json({}), "[]\n");
    // Overlong and surrogate encodings are not valid UTF-8 and get escaped byte by byte.
    EXPECT_EQ(json_string("\xc0\xaf"), "\"\\u00c0\\u00af\"");
    EXPECT_EQ(json_string("\xed\xa0\x80"), "\"\\u00ed\\u00a0\\u0080\"");
}

TEST(VtftpMessages, ServerTextBecomesOneHarmlessLine) {
    // Line breaks between texts become "; ", those at the end vanish along with outer blanks, and
    // other control bytes turn into "?".
    const std::pair<const char*, const char*> cases[] = {
        {"550 No such file.\r\n", "550 No such file."},
        {"550-First\r\n550 Second\r\n", "550-First; 550 Second"},
        {"  530 \x1b]0;owned\x07 Login\n", "530 ?]0;owned? Login"},
        {"\r\n\r\n", ""},
        {"426 \x7f", "426 ?"},
    };
    for (const auto& [text, line] : cases) {
        EXPECT_EQ(one_line(text), line) << text;
    }
}

TEST(VtftpMessages, ListingForATerminalShowsControlBytesEscaped) {
    // Some literals are split because a hex escape takes in every hex digit that follows: "\x07b"
    // would be one character. Tabs and newlines survive, a CR before LF is dropped and a lone CR
    // is escaped. The bytes C2 9B encode a control character and are escaped, though other UTF-8
    // is kept. The explicit length 8 keeps the NUL inside its string.
    const std::pair<std::string, std::string> cases[] = {
        {"-rw-r--r-- 1 u g 5 Jan 1 2020 a\x1b]2;x\x07"
         "b\r\n",
         "-rw-r--r-- 1 u g 5 Jan 1 2020 a\\033]2;x\\007b\n"},
        {"name\twith tab\nnext\n", "name\twith tab\nnext\n"},
        {"cr\ralone\x7f", "cr\\015alone\\177"},
        {"csi \xc2\x9b"
         "31m utf8 \xc3\xa9\xe2\x82\xac",
         "csi \\302\\23331m utf8 \xc3\xa9\xe2\x82\xac"},
        {std::string("nul\0byte", 8), "nul\\000byte"},
        {"ends with \xc2", "ends with \xc2"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(escaped_for_terminal(text), shown) << text;
    }
}

} // namespace
} // namespace vt::tool
