// Pieces the listing formats share: blank-separated tokens with their offsets, bounded
// numbers, clock times, month names in the languages ls speaks, and calendar dates. Every
// reader here takes a string_view and never reads past it.
#pragma once

#include "ftp_protocol/listing_parser.hpp"
#include "platform/civil_time.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vt::platform::wininet::detail {

constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// No default values: a reader's array of tokens is filled only as far as the line goes,
// and is not cleared for each line.
struct token {
    std::string_view text;
    std::size_t begin; // offset in the line of its first byte
    std::size_t end;   // offset in the line just after it
};

// Splits the start of a line into at most max_tokens blank-separated tokens.
template <std::size_t max_tokens>
std::size_t split_tokens(std::string_view line, std::array<token, max_tokens>& out) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (count < max_tokens) {
        while (pos < line.size() && is_blank(line[pos]))
            ++pos;
        if (pos == line.size())
            break;
        const std::size_t start = pos;
        while (pos < line.size() && !is_blank(line[pos]))
            ++pos;
        out[count++] = token{line.substr(start, pos - start), start, pos};
    }
    return count;
}

// Where c first stands in s, or npos: for the few bytes of a column, without a call.
constexpr std::size_t find_char(std::string_view s, char c) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == c)
            return i;
    return std::string_view::npos;
}

// The rest of the line after offset pos with the blanks before it skipped.
std::string_view rest_after_blanks(std::string_view line, std::size_t pos);

// These three run several times for every line: inline.
inline bool all_digits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Decimal digits only; none on overflow.
inline std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A number of at most max_digits digits no greater than max_value.
inline std::optional<int> parse_small(std::string_view s, std::size_t max_digits, int max_value) {
    if (s.size() > max_digits)
        return std::nullopt;
    const auto value = parse_u64(s);
    if (!value || *value > static_cast<std::uint64_t>(max_value))
        return std::nullopt;
    return static_cast<int>(*value);
}
// A byte count written with thousands separators ("9,730", "1.234.567") or without.
std::optional<std::uint64_t> parse_grouped_u64(std::string_view s);

struct clock_time {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// "H:M", "HH:MM", and with with_seconds also "HH:MM:SS" and "HH:MM:SS.fraction" (the
// fraction is dropped). Some servers print minutes without their leading zero ("00:0").
std::optional<clock_time> parse_clock(std::string_view s, bool with_seconds);

inline bool valid_date(std::int64_t year, int month, int day) {
    constexpr std::array<int, 12> days_in_month{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    if (day <= days_in_month[static_cast<std::size_t>(month - 1)])
        return true;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap && day == 29;
}

// UTC seconds of a date and time; none for a date that does not exist.
inline std::optional<std::int64_t> utc_seconds(std::int64_t year, int month, int day,
                                               clock_time t) {
    if (!valid_date(year, month, day))
        return std::nullopt;
    return platform::detail::days_from_civil(year, month, day) * 86400 + t.hour * 3600 +
           t.minute * 60 + t.second;
}

// 1 to 12 for a month name or abbreviation as ls prints it in English, the European
// languages, Russian and Ukrainian (letter case ignored, one trailing "." allowed), or
// for "12月"/"12월" (Chinese, Japanese, Korean); 0 for a month name whose month depends
// on the language; none for anything else.
std::optional<int> month_number(std::string_view s);
// English month abbreviations only ("Jan" ... "Dec", letter case ignored).
std::optional<int> english_month(std::string_view s);
// The same with 0 for none: a plain int comes back in a register, where an optional
// is put together in memory and read back whole.
int english_month_or_0(std::string_view s);

// The years 1 to 9999: a clock outside them counts as the nearest end.
std::int64_t clamp_now(std::int64_t now_unix);

// A date shown without its year: the year among now's, the one before and the one after
// that puts it nearest to now, so the date lies within six months of it (ls shows the
// year for anything older). none when no such year gives a real date within a year.
std::optional<std::int64_t> date_near(int month, int day, clock_time t, const listing_clock& clock);

// One LIST line against a clock: parse_list_line without working the clock out again.
std::optional<listing_entry> parse_list_line_at(std::string_view line, const listing_clock& clock);

// Checks the name and sets what follows from it; none when the name is not safe.
std::optional<listing_entry> finish_entry(listing_entry entry);
// The same on an entry in place; false when the name is not safe.
bool finish_entry_in_place(listing_entry& entry);

// Unix permission bits of a 10-character mode string ("drwsr-x--T"), none when any
// position holds what ls never prints there.
std::optional<std::uint32_t> unix_permission_bits(std::string_view mode);

// The format readers; each returns none for a line not of its form.
std::optional<listing_entry> parse_unix(std::string_view line, const listing_clock& clock);
// parse_unix without its one-pass reading of plain ls -l lines: the same entries, slower.
std::optional<listing_entry> parse_unix_scan(std::string_view line, const listing_clock& clock);
std::optional<listing_entry> parse_dos(std::string_view line);
std::optional<listing_entry> parse_os2(std::string_view line);
std::optional<listing_entry> parse_vxworks(std::string_view line);
std::optional<listing_entry> parse_vshell(std::string_view line);
std::optional<listing_entry> parse_as400(std::string_view line);
std::optional<listing_entry> parse_mvs(std::string_view line);

// VMS: a whole entry line, or the two halves of the form that puts the name alone on a
// line. vms_name_only gives the name of a line that holds nothing else.
std::optional<listing_entry> parse_vms(std::string_view line);
std::optional<std::string_view> vms_name_only(std::string_view line);
std::optional<listing_entry> parse_vms_details(std::string_view name, std::string_view details);

} // namespace vt::platform::wininet::detail
