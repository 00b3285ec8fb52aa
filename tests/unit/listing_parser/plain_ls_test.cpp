// The one-pass reading of plain ls -l lines must give what the full column scan gives.
// Lines are put together from columns that are plain, almost plain and not plain at all
// (owners that look like sizes, times or dates, months in other languages, days and
// times out of range, years, names with blanks, links, directories with a "/"), at
// clocks in the middle of a year, at its turn and on a leap day.
#include "ftp_protocol/listing_text.hpp"

#include "utc_time.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

namespace vt::test {
namespace {

namespace wi = platform::wininet;

constexpr std::array<std::string_view, 9> modes{"-rw-r--r--", "drwxr-xr-x",  "lrwxrwxrwx",
                                                "-rwsr-Sr-T", "-rw-r--r--+", "crw-rw-rw-",
                                                "-rwqr--r--", "drwxr-xr-x2", "prw-------"};
constexpr std::array<std::string_view, 4> link_counts{"1", "12", "x", "1,"};
constexpr std::array<std::string_view, 14> owners{"1000",  "ftp", "www-data",   "Jan",   "mar",
                                                  "10:00", "1.5", "2020-01-01", "12-31", "5.10.",
                                                  "2026",  "31",  "ünï",        "1a"};
constexpr std::array<std::string_view, 7> sizes{
    "1024", "0", "31", "2026", "9,730", "99999999999999999999", "12a"};
constexpr std::array<std::string_view, 9> months{"Jan", "feb", "DEC",  "Mai", "okt",
                                                 "Foo", "12",  "Sept", "lip"};
constexpr std::array<std::string_view, 7> days{"02", "2", "31", "29", "0", "32", "002"};
constexpr std::array<std::string_view, 12> times{"15:01",         "5:01",  "00:0",  "23:59",
                                                 "24:00",         "12:60", "2025",  "0000",
                                                 "15:08:12 2026", "10.30", "1:2:3", ":15"};
constexpr std::array<std::string_view, 11> names{"file000123",     "a b",  " lead", "x -> y",
                                                 "x -> y -> z",    "dir/", ".",     "..",
                                                 "Jan 02 15:01 f", "",     "  "};

void expect_same(std::string_view line, const wi::listing_clock& now) {
    SCOPED_TRACE(std::string(line));
    const auto fast = wi::detail::parse_unix(line, now);
    const auto scan = wi::detail::parse_unix_scan(line, now);
    ASSERT_EQ(fast.has_value(), scan.has_value());
    if (!fast)
        return;
    EXPECT_EQ(fast->name, scan->name);
    EXPECT_EQ(fast->type, scan->type);
    EXPECT_EQ(fast->is_directory, scan->is_directory);
    EXPECT_EQ(fast->is_link, scan->is_link);
    EXPECT_EQ(fast->read_only, scan->read_only);
    EXPECT_EQ(fast->hidden, scan->hidden);
    EXPECT_EQ(fast->size, scan->size);
    EXPECT_EQ(fast->modified_unix, scan->modified_unix);
    EXPECT_EQ(fast->link_target, scan->link_target);
    EXPECT_EQ(fast->mode, scan->mode);
}

TEST(PlainLsLines, GiveWhatTheColumnScanGives) {
    const std::array<std::int64_t, 4> clocks{utc(2027, 1, 2, 13, 49), utc(2026, 7, 1, 0, 0),
                                             utc(2028, 2, 29, 12, 0), utc(2026, 12, 31, 23, 59)};
    std::mt19937 pick(20270102);
    const auto any = [&pick](const auto& list) {
        return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(pick)];
    };
    // Mostly plain columns with one or two odd ones, so that both paths get exercised.
    const auto plain_or = [&](const auto& list, std::string_view plain) {
        return std::uniform_int_distribution<int>(0, 3)(pick) == 0 ? any(list) : plain;
    };
    int entries = 0;
    int refused = 0;
    for (int i = 0; i < 60000; ++i) {
        std::string line(plain_or(modes, "-rw-r--r--"));
        line += std::string(1 + i % 4, ' ');
        line += plain_or(link_counts, "1");
        line += ' ';
        line += plain_or(owners, "1000");
        line += std::string(1 + i % 5, ' ');
        line += plain_or(owners, "1000");
        line += std::string(1 + i % 9, ' ');
        line += plain_or(sizes, "1024");
        line += ' ';
        line += plain_or(months, "Jan");
        line += i % 2 == 0 ? " " : "  ";
        line += plain_or(days, "02");
        line += i % 3 == 0 ? "  " : " ";
        line += any(times);
        line += i % 7 == 0 ? "  " : " ";
        line += plain_or(names, "file000123");
        const wi::listing_clock now(clocks[static_cast<std::size_t>(i) % clocks.size()]);
        expect_same(line, now);
        if (wi::detail::parse_unix_scan(line, now))
            ++entries;
        else
            ++refused;
        if (HasFailure())
            return;
    }
    // Both outcomes occur often, so the comparison covered each.
    EXPECT_GT(entries, 10000);
    EXPECT_GT(refused, 10000);
}

// The nearest of the three years, found by trying each, as the shortcut for dates within
// half a year of now must find it too.
std::optional<std::int64_t> nearest_year_date(int month, int day, wi::detail::clock_time t,
                                              std::int64_t now) {
    const std::int64_t year = wi::listing_clock(now).year;
    std::optional<std::int64_t> best;
    for (std::int64_t y = year - 1; y <= year + 1; ++y) {
        const auto when = wi::detail::utc_seconds(y, month, day, t);
        if (when && (!best || std::llabs(*when - now) < std::llabs(*best - now)))
            best = when;
    }
    if (best && std::llabs(*best - now) > 366 * 86400)
        return std::nullopt;
    return best;
}

TEST(PlainLsLines, DatesWithoutYearTakeTheNearestYear) {
    for (const std::int64_t now :
         {utc(2027, 1, 2, 13, 49), utc(2026, 7, 2, 0, 0), utc(2028, 2, 29, 12, 0),
          utc(2026, 12, 31, 23, 59), utc(2027, 3, 1, 0, 0), utc(2024, 8, 30, 12, 0)}) {
        const wi::listing_clock clock(now);
        for (int month = 1; month <= 12; ++month)
            for (int day = 0; day <= 32; ++day)
                for (const wi::detail::clock_time t :
                     {wi::detail::clock_time{0, 0, 0}, wi::detail::clock_time{23, 59, 0}}) {
                    SCOPED_TRACE(std::to_string(now) + " " + std::to_string(month) + "-" +
                                 std::to_string(day) + " " + std::to_string(t.hour));
                    EXPECT_EQ(wi::detail::date_near(month, day, t, clock),
                              nearest_year_date(month, day, t, now));
                }
    }
}

} // namespace
} // namespace vt::test
