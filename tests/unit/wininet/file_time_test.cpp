// File times: UTC to local by the time zone, and to MS-DOS date and time words.
#include "platform/kernel32.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string_view>

namespace vt::test {
namespace {

using namespace vt::platform;

// Checks the two conversions of a FILETIME, which counts 100-nanosecond ticks since 1601: to local
// time and to DOS date and time words. Rows are written in Unix seconds, and the helpers turn them
// into ticks by adding the 11644473600 seconds between 1601 and 1970 and multiplying by ten
// million. ft and ticks then move between one 64-bit number and the two halves of the structure.
// The local time rows also change the TZ variable, which the whole process shares, so they must
// not run beside other threads that use it.
constexpr std::int64_t unix_to_ticks(std::int64_t unix_seconds) {
    return (unix_seconds + 11644473600) * 10000000;
}

// The first cast keeps the low 32 bits and the shift brings down the high ones.
FILETIME ft(std::int64_t ticks) {
    return FILETIME{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
std::int64_t ticks(const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime);
}

// Sets TZ for one test and puts the old value back.
class time_zone {
public:
    explicit time_zone(const char* tz) {
        // The text is copied, because the pointer from getenv may no longer hold once setenv has
        // run.
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // A variable that was unset is removed again, not set to an empty text. The closing tzset
    // makes the C library read the restored value.
    ~time_zone() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty when TZ was not set before.
    std::optional<std::string> saved_;
};

TEST(FileTimeToLocalFileTime, ShiftsByTheZoneOffsetOfThatInstant) {
    // 2004-03-15 14:05:00 UTC and 2004-07-15 14:05:00 UTC (summer time in Berlin).
    const std::int64_t winter = unix_to_ticks(1079359500);
    const std::int64_t summer = unix_to_ticks(1089900300);
    // 2040-07-01 12:00:00 UTC: past a 32-bit time_t, still summer time.
    const std::int64_t summer_2040 = unix_to_ticks(2224756800);
    // An hour is 36000000000 ticks, too many for 32 bits, hence the LL.
    const std::int64_t hour = 3600LL * 10000000;
    struct row {
        const char* tz;
        std::int64_t utc;
        std::int64_t expected;
    };
    // The offset has to be that of the converted instant, not today's: Berlin is one hour ahead in
    // March and two in July. Kolkata covers an offset with a half hour.
    const row rows[] = {
        {"UTC", winter, winter},
        {"Europe/Berlin", winter, winter + hour},
        {"Europe/Berlin", summer, summer + 2 * hour},
        {"Europe/Berlin", summer_2040, summer_2040 + 2 * hour},
        {"America/New_York", winter, winter - 5 * hour},
        {"Asia/Kolkata", winter, winter + 5 * hour + hour / 2},
    };
    for (const row& r : rows) {
        // Needs a name, so that it lasts for the whole pass; the old zone is back before the next
        // row, even if the ASSERT leaves the test.
        time_zone zone(r.tz);
        const FILETIME in = ft(r.utc);
        FILETIME out{};
        ASSERT_EQ(FileTimeToLocalFileTime(&in, &out), 1) << r.tz;
        EXPECT_EQ(ticks(out), r.expected) << r.tz;
    }
    FILETIME out{};
    EXPECT_EQ(FileTimeToLocalFileTime(nullptr, &out), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Listings convert many times in a row, so the offset of the last hour is reused: seconds
// on either side of a change, asked one after the other, must still get their own offset,
// also where the change falls inside an hour of UTC (Lord Howe Island moves by 30 minutes
// at 15:30 UTC).
TEST(FileTimeToLocalFileTime, ConsecutiveTimesAroundAnOffsetChangeEachGetTheirOwn) {
    constexpr std::int64_t minute = 60LL * 10000000;
    constexpr std::int64_t hour = 60 * minute;
    struct row {
        const char* tz;
        std::int64_t unix_seconds;
        std::int64_t offset;
    };
    const row rows[] = {
        {"Europe/Berlin", 1080435600 - 3600, hour}, // 2004-03-28 00:00 UTC
        {"Europe/Berlin", 1080435600 - 1, hour},    // 00:59:59
        {"Europe/Berlin", 1080435600, 2 * hour},    // 01:00:00, summer time
        {"Europe/Berlin", 1080435600 - 1, hour},    // back again
        {"Europe/Berlin", 1080435600 + 1800, 2 * hour},
        {"Australia/Lord_Howe", 1099150200 - 1800, 10 * hour + 30 * minute}, // 15:00 UTC
        {"Australia/Lord_Howe", 1099150200 - 1, 10 * hour + 30 * minute},    // 15:29:59
        {"Australia/Lord_Howe", 1099150200, 11 * hour},                      // 15:30:00
        {"Australia/Lord_Howe", 1099150200 - 1, 10 * hour + 30 * minute},
        {"Australia/Lord_Howe", 1099150200 + 1799, 11 * hour}, // 15:59:59
    };
    for (const char* tz : {"Europe/Berlin", "Australia/Lord_Howe"}) {
        time_zone zone(tz);
        for (const row& r : rows) {
            if (std::string_view(r.tz) != tz) {
                continue;
            }
            const std::int64_t utc = unix_to_ticks(r.unix_seconds);
            const FILETIME in = ft(utc);
            FILETIME out{};
            ASSERT_EQ(FileTimeToLocalFileTime(&in, &out), 1) << r.tz;
            EXPECT_EQ(ticks(out) - utc, r.offset) << r.tz << " at " << r.unix_seconds;
        }
    }
}

TEST(FileTimeToDosDateTime, PacksDateAndTimeAndRefusesYearsOutsideTheRange) {
    struct row {
        std::int64_t unix_seconds;
        bool ok;
        WORD date;
        WORD time;
    };
    // The date word is years since 1980 << 9, month << 5 and day; the time word is hour << 11,
    // minute << 5 and seconds halved. 14:05:07 thus stores 7 / 2 = 3. Seven bits for the year
    // allow 0 to 127, so 1980 to 2107, and the last two rows lie one second outside.
    const row rows[] = {
        // 2004-03-15 14:05:07: seconds are kept in two-second steps.
        {1079359507, true, static_cast<WORD>((24 << 9) | (3 << 5) | 15),
         static_cast<WORD>((14 << 11) | (5 << 5) | 3)},
        {315532800, true, static_cast<WORD>((0 << 9) | (1 << 5) | 1), 0}, // 1980-01-01 00:00
        {4354819199, true, static_cast<WORD>((127 << 9) | (12 << 5) | 31),
         static_cast<WORD>((23 << 11) | (59 << 5) | 29)}, // 2107-12-31 23:59:59
        // Leap days and month ends, 2100 being no leap year.
        {951825600, true, static_cast<WORD>((20 << 9) | (2 << 5) | 29),
         static_cast<WORD>(12 << 11)},
        {1735689598, true, static_cast<WORD>((44 << 9) | (12 << 5) | 31),
         static_cast<WORD>((23 << 11) | (59 << 5) | 29)},
        {4107479410, true, static_cast<WORD>((120 << 9) | (2 << 5) | 28),
         static_cast<WORD>((6 << 11) | (30 << 5) | 5)},
        {4107542400, true, static_cast<WORD>((120 << 9) | (3 << 5) | 1), 0},
        {315532799, false, 0, 0},  // 1979-12-31 23:59:59
        {4354819200, false, 0, 0}, // 2108-01-01
    };
    for (const row& r : rows) {
        const FILETIME in = ft(unix_to_ticks(r.unix_seconds));
        // Both start with all bits set, so that an expected 0, as for midnight, can only come from
        // the call.
        WORD date = 0xFFFF;
        WORD time = 0xFFFF;
        EXPECT_EQ(FileTimeToDosDateTime(&in, &date, &time), r.ok ? 1 : 0) << r.unix_seconds;
        if (r.ok) {
            EXPECT_EQ(date, r.date) << r.unix_seconds;
            EXPECT_EQ(time, r.time) << r.unix_seconds;
        } else {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
    }
}

} // namespace
} // namespace vt::test
