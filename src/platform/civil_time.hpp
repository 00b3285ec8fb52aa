// Conversions between seconds since 1970-01-01 (UTC) and proleptic Gregorian dates, in
// 64 bits whatever the width of time_t (32-bit builds must still reach 2107). Days are
// counted in 400-year eras of 146097 days whose years start on 1 March, so that the leap
// day falls at the end of a year.
#pragma once

#include <cstdint>

namespace vt::platform::detail {

struct civil_time {
    std::int64_t year;
    int month, day, hour, minute, second;
};

// Days since 1970-01-01 of a date.
constexpr std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t month_from_march = (month + 9) % 12;
    const std::int64_t day_of_year = (153 * month_from_march + 2) / 5 + day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// The date and time of a UTC instant.
constexpr civil_time civil_of(std::int64_t unix_seconds) {
    std::int64_t days = unix_seconds / 86400;
    std::int64_t rest = unix_seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const std::int64_t z = days + 719468; // days since 0000-03-01
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t day_of_era = z - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_index = (5 * day_of_year + 2) / 153; // 0 is March
    civil_time c{};
    c.day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    c.month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    c.year = year_of_era + era * 400 + (c.month <= 2 ? 1 : 0);
    c.hour = static_cast<int>(rest / 3600);
    c.minute = static_cast<int>(rest / 60 % 60);
    c.second = static_cast<int>(rest % 60);
    return c;
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11017);
static_assert(civil_of(951782400).month == 2 && civil_of(951782400).day == 29); // 2000-02-29

} // namespace vt::platform::detail
