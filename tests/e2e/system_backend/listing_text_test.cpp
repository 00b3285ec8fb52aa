// GetFTPDirectory through the system backend: one fixed-column line per entry, in the
// session's local time (the tests run with TZ=UTC unless they say otherwise).
#include "system_session.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The call below must stay qualified: this overload hides the outer set_mtime from an unqualified
// name, and the two-argument call would then not compile.
void set_mtime(const fs::path& p, sys_days day, hours h, minutes m) {
    vt::test::set_mtime(p, sys_seconds{day + h + m});
}

// The size must be at least 1, because the file gets its length from one byte written at size - 1.
void make_sparse(const fs::path& p, std::int64_t size) {
    std::ofstream out(p, std::ios::binary);
    out.seekp(size - 1);
    out.put('\0');
}

// Each line keeps its "\r\n", so a comparison also checks the line ends: "b\r\na" gives "a" and
// "b\r\n". Sorting removes the server's order from the result. A last piece without a line end is
// kept as it is.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

class ListingText : public system_session {
protected:
    // The times sit on the edges of the 12-hour clock: a quarter past midnight, a quarter to one
    // in the afternoon and a minute before midnight. The sizes run from 0 to one that does not fit
    // in 32 bits.
    void SetUp() override {
        system_session::SetUp();
        write_file(remote("readme.txt"), std::string(1234, 'r'));
        set_mtime(remote("readme.txt"), 2004y / March / 15, 14h, 5min);
        fs::create_directory(remote("pub"));
        set_mtime(remote("pub"), 2004y / March / 15, 9h, 30min);
        write_file(remote("a.txt"), "");
        set_mtime(remote("a.txt"), 2010y / January / 2, 0h, 15min);
        make_sparse(remote("noon.bin"), 5'000'000'000);
        set_mtime(remote("noon.bin"), 2020y / July / 4, 12h, 45min);
        fs::create_directory(remote("empty"));
        set_mtime(remote("empty"), 2021y / November / 30, 23h, 59min);
    }

    std::pair<std::int32_t, std::string> list(const char* directory) {
        char* text = nullptr;
        // No text has length -1, so a call that leaves the length unwritten fails the strlen
        // comparison below.
        std::int32_t length = -1;
        const std::int32_t result = GetFTPDirectory(directory, &text, &length);
        EXPECT_NE(text, nullptr);
        if (!text)
            return {result, {}};
        // Equal lengths mean that the text ends in a null byte exactly at the reported length and
        // has none inside.
        EXPECT_EQ(length, static_cast<std::int32_t>(std::strlen(text)));
        return {result, std::string(text, static_cast<std::size_t>(length))};
    }
};

TEST_F(ListingText, GivesFixedColumnLinesForEveryEntry) {
    const auto [result, text] = list("/");
    // Hour 0 is written as 12 AM and hour 12 as 12 PM: 00:15 becomes 12:15AM and 12:45 stays
    // 12:45PM. The size of noon.bin appears in full, not as its low 32 bits.
    std::vector<std::string> expected = {
        "01-02-10  12:15AM                    0 a.txt\r\n",
        "03-15-04  02:05PM                 1234 readme.txt\r\n",
        "03-15-04  09:30AM       <DIR>          pub\r\n",
        "07-04-20  12:45PM            5000000000 noon.bin\r\n",
        "11-30-21  11:59PM       <DIR>          empty\r\n",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines_of(text), expected) << text;
    // The result is the engine's last code: the enumeration ended with "no more files".
    EXPECT_EQ(result, 18);
}

TEST_F(ListingText, EntriesOfOneTimeAmongOthersEachShowTheirOwn) {
    // Lines of the same time share its text; a time next to it must not take it.
    fs::create_directory(remote("times"));
    const struct {
        const char* name;
        sys_days day;
        hours hour;
        minutes minute;
    } entries[] = {
        {"t1", 2004y / March / 15, 14h, 5min}, {"t2", 2004y / March / 15, 14h, 5min},
        {"t3", 2004y / March / 15, 14h, 6min}, {"t4", 2004y / March / 15, 14h, 5min},
        {"t5", 2004y / March / 15, 2h, 5min},  {"t6", 2005y / March / 15, 14h, 5min},
        {"t7", 2004y / March / 15, 14h, 5min},
    };
    for (const auto& e : entries) {
        write_file(remote(std::string("times/") + e.name), "12");
        set_mtime(remote(std::string("times/") + e.name), e.day, e.hour, e.minute);
    }
    std::vector<std::string> expected = {
        "03-15-04  02:05PM                    2 t1\r\n",
        "03-15-04  02:05PM                    2 t2\r\n",
        "03-15-04  02:06PM                    2 t3\r\n",
        "03-15-04  02:05PM                    2 t4\r\n",
        "03-15-04  02:05AM                    2 t5\r\n",
        "03-15-05  02:05PM                    2 t6\r\n",
        "03-15-04  02:05PM                    2 t7\r\n",
    };
    std::sort(expected.begin(), expected.end());
    const auto [result, text] = list("times");
    EXPECT_EQ(lines_of(text), expected) << text;
    EXPECT_EQ(result, 18);
}

TEST_F(ListingText, EmptyDirectoryGivesAnEmptyText) {
    const auto [result, text] = list("empty");
    EXPECT_EQ(text, "");
    EXPECT_EQ(result, 18);
}

TEST_F(ListingText, TextStaysUntilTheNextListing) {
    char* first = nullptr;
    std::int32_t length = 0;
    GetFTPDirectory("/", &first, &length);
    // The copy is taken before the probe. The probe asks the server too, and the comparison
    // afterwards shows that it neither reused nor changed the listing's buffer.
    const std::string copy(first, static_cast<std::size_t>(length));
    EXPECT_EQ(ExistsFTPFile("readme.txt"), 1);
    EXPECT_EQ(std::string(first, static_cast<std::size_t>(length)), copy);
}

// POSIX counts TZ offsets westward, so "UTC-3" is three hours ahead of UTC: 14:05 is listed as
// 05:05PM and 00:15 as 03:15AM. TZ belongs to the whole process, so it is set back right after the
// listing, before the checks, for the tests that follow.
TEST_F(ListingText, UsesTheLocalTimeOfTheHost) {
    ::setenv("TZ", "UTC-3", 1);
    ::tzset();
    const auto [result, text] = list("/");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_NE(text.find("03-15-04  05:05PM                 1234 readme.txt\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("01-02-10  03:15AM                    0 a.txt\r\n"), std::string::npos)
        << text;
}

} // namespace
} // namespace vt::test
