// Directory listing lines, one function per form:
//
//   Unix ls -l  "-rw-r--r--   1 root     root   6000 Dec 18 15:08 f"
//               "drwxr-xr-x    2 1001     1001         4096 Jan 02  2020 old dir"
//               "-rw-r--r--+ 1 owner 12 Mar  3 09:41 no group, ACL mark"
//               "crw-rw-rw-   1 root     root     1,   3 Dec 18 15:08 null"
//               "lrwxrwxrwx   1 root     root        7 Dec 18 15:08 bin -> usr/bin"
//   DOS/IIS     "03-15-04  02:05PM       <DIR>          pub"
//               "03-15-2004  14:05                 1234 a b.txt"
//   EPLF        "+i8388621.29609,m824255902,/,\tdev"
//   MLSD        "type=file;size=6000;modify=20261218150812;perm=radfw; f"
//
// Everything is read from the string_view with explicit bounds. Times are taken as UTC;
// a Unix date shown with a time of day gets the year that places it no later than one
// day after now, as ls chooses between the two forms.
#include "ftp_protocol/listing_parser.hpp"

#include "platform/ascii.hpp"
#include "platform/civil_time.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace vt::platform::wininet {
namespace {

using vt::platform::detail::civil_of;
using vt::platform::detail::days_from_civil;

constexpr std::int64_t seconds_per_day = 86400;
constexpr std::int64_t earliest_now = -62135596800; // 0001-01-01 00:00:00
constexpr std::int64_t latest_now = 253402300799;   // 9999-12-31 23:59:59

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_nocase(text.substr(0, prefix.size()), prefix);
}

bool all_digits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!is_ascii_digit(c))
            return false;
    return true;
}

// Decimal digits only; none on overflow.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (!all_digits(s))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A number of at most max_digits digits no greater than max_value.
std::optional<int> parse_small(std::string_view s, std::size_t max_digits, int max_value) {
    if (s.size() > max_digits)
        return std::nullopt;
    const auto value = parse_u64(s);
    if (!value || *value > static_cast<std::uint64_t>(max_value))
        return std::nullopt;
    return static_cast<int>(*value);
}

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool valid_date(int year, int month, int day) {
    static constexpr std::array<int, 12> days_in_month{31, 28, 31, 30, 31, 30,
                                                       31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return false;
    const int last = days_in_month[month - 1] + ((month == 2 && is_leap(year)) ? 1 : 0);
    return day <= last;
}

struct clock_time {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

std::optional<std::int64_t> utc_seconds(int year, int month, int day, clock_time t) {
    if (!valid_date(year, month, day))
        return std::nullopt;
    return days_from_civil(year, month, day) * seconds_per_day + t.hour * 3600 + t.minute * 60 +
           t.second;
}

// "H:MM" or "HH:MM" on the 24-hour clock.
std::optional<clock_time> parse_hh_mm(std::string_view s) {
    const auto colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    const auto hour = parse_small(s.substr(0, colon), 2, 23);
    const auto minute =
        s.size() - colon - 1 == 2 ? parse_small(s.substr(colon + 1), 2, 59) : std::nullopt;
    if (!hour || !minute)
        return std::nullopt;
    return clock_time{*hour, *minute, 0};
}

// A name the caller may use as a path component: no "." or "..", no "/", no NUL and no
// other control character (the server could otherwise make us touch other paths).
bool safe_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7f)
            return false;
    }
    return true;
}

std::optional<listing_entry> finish(listing_entry entry) {
    if (!safe_name(entry.name))
        return std::nullopt;
    entry.hidden = entry.name.front() == '.';
    return entry;
}

std::string_view strip_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

struct token {
    std::string_view text;
    std::size_t end = 0; // offset in the line just after the token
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
        out[count++] = token{line.substr(start, pos - start), pos};
    }
    return count;
}

// ---- Unix ls -l -------------------------------------------------------------------

// "-rwxr-xr-x", optionally followed by one ACL or extended-attribute mark.
bool unix_mode(std::string_view s) {
    if (s.size() == 11 && (s[10] == '+' || s[10] == '@' || s[10] == '.'))
        s.remove_suffix(1);
    if (s.size() != 10)
        return false;
    if (std::string_view("-dlbcpsD").find(s[0]) == std::string_view::npos)
        return false;
    for (std::size_t i = 1; i < 10; ++i)
        if (std::string_view("rwxsStTlL-").find(s[i]) == std::string_view::npos)
            return false;
    return true;
}

std::optional<int> month_number(std::string_view s) {
    static constexpr std::array<std::string_view, 12> names{
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (equals_nocase(s, names[i]))
            return static_cast<int>(i) + 1;
    return std::nullopt;
}

// The date columns "Mon DD HH:MM" or "Mon DD YYYY"; a time of day takes the year that
// puts the date no more than a day after now (ls shows the year for anything else).
std::optional<std::int64_t> unix_date(std::string_view mon, std::string_view dd,
                                      std::string_view last, std::int64_t now_unix) {
    const auto month = month_number(mon);
    const auto day = parse_small(dd, 2, 31);
    if (!month || !day)
        return std::nullopt;
    if (last.size() == 4 && all_digits(last)) {
        const auto year = parse_small(last, 4, 9999);
        return utc_seconds(*year, *month, *day, {});
    }
    const auto time = parse_hh_mm(last);
    if (!time)
        return std::nullopt;
    const int this_year = static_cast<int>(civil_of(now_unix).year);
    const auto this_year_time = utc_seconds(this_year, *month, *day, *time);
    if (this_year_time && *this_year_time <= now_unix + seconds_per_day)
        return this_year_time;
    return utc_seconds(this_year - 1, *month, *day, *time);
}

// Reads the size column, which ends just before the month. ls shows device files with
// "major, minor" (or "major,minor") there and no size. Returns the number of tokens the
// column takes, 0 when it is not a size column.
template <std::size_t max_tokens>
std::size_t unix_size_tokens(char kind, const std::array<token, max_tokens>& tokens,
                             std::size_t month, std::uint64_t& size) {
    const std::string_view last = tokens[month - 1].text;
    if (kind == 'b' || kind == 'c') {
        size = 0;
        const auto comma = last.find(',');
        if (comma != std::string_view::npos)
            return (all_digits(last.substr(0, comma)) && all_digits(last.substr(comma + 1))) ? 1
                                                                                             : 0;
        const std::string_view major = month >= 3 ? tokens[month - 2].text : std::string_view{};
        if (all_digits(last) && major.size() >= 2 && major.back() == ',' &&
            all_digits(major.substr(0, major.size() - 1)))
            return 2;
        // FTP servers print a size (0) for devices instead.
    }
    const auto value = parse_u64(last);
    if (!value)
        return 0;
    size = *value;
    return 1;
}

std::optional<listing_entry> parse_unix(std::string_view line, std::int64_t now_unix) {
    std::array<token, 10> tokens{};
    const std::size_t count = split_tokens(line, tokens);
    if (count < 6 || !unix_mode(tokens[0].text))
        return std::nullopt;
    const char kind = tokens[0].text[0];

    // The month is the first token that starts a date and follows a size column, with
    // one to three columns (links, owner, group) between the mode and the size.
    for (std::size_t month = 2; month + 2 < count; ++month) {
        std::uint64_t size = 0;
        const std::size_t size_tokens = unix_size_tokens(kind, tokens, month, size);
        if (size_tokens == 0)
            continue;
        const std::size_t between = month - 1 - size_tokens;
        if (between < 1 || between > 3)
            continue;
        const auto modified =
            unix_date(tokens[month].text, tokens[month + 1].text, tokens[month + 2].text, now_unix);
        if (!modified)
            continue;
        // The name starts after the one blank that follows the date, so leading blanks
        // of a name survive.
        const std::size_t name_start = tokens[month + 2].end + 1;
        if (name_start >= line.size())
            return std::nullopt;
        std::string_view name = line.substr(name_start);
        listing_entry entry;
        if (kind == 'l') {
            entry.is_link = true;
            const auto arrow = name.find(" -> ");
            if (arrow != std::string_view::npos)
                name = name.substr(0, arrow);
        }
        entry.name = std::string(name);
        entry.is_directory = kind == 'd';
        entry.read_only = tokens[0].text[2] != 'w';
        entry.size = size;
        entry.modified_unix = modified;
        return finish(std::move(entry));
    }
    return std::nullopt;
}

// ---- DOS/IIS -------------------------------------------------------------------------

// "MM-DD-YY" or "MM-DD-YYYY" (also with "/"); two-digit years below 70 are 20xx.
std::optional<std::array<int, 3>> dos_date(std::string_view s) {
    if (s.size() != 8 && s.size() != 10)
        return std::nullopt;
    const char sep = s[2];
    if ((sep != '-' && sep != '/') || s[5] != sep)
        return std::nullopt;
    const auto month = parse_small(s.substr(0, 2), 2, 12);
    const auto day = parse_small(s.substr(3, 2), 2, 31);
    const auto year = parse_small(s.substr(6), 4, 9999);
    if (!month || !day || !year)
        return std::nullopt;
    int full_year = *year;
    if (s.size() == 8)
        full_year += *year < 70 ? 2000 : 1900;
    return std::array<int, 3>{full_year, *month, *day};
}

// "02:05PM", "02:05 PM" (suffix in its own token) or "14:05".
std::optional<clock_time> dos_time(std::string_view s, std::string_view suffix) {
    if (suffix.empty() && s.size() > 2 &&
        (equals_nocase(s.substr(s.size() - 2), "AM") ||
         equals_nocase(s.substr(s.size() - 2), "PM"))) {
        suffix = s.substr(s.size() - 2);
        s.remove_suffix(2);
    }
    auto time = parse_hh_mm(s);
    if (!time)
        return std::nullopt;
    if (suffix.empty())
        return time;
    if (time->hour < 1 || time->hour > 12)
        return std::nullopt;
    const bool pm = equals_nocase(suffix, "PM");
    time->hour = (time->hour % 12) + (pm ? 12 : 0);
    return time;
}

std::optional<listing_entry> parse_dos(std::string_view line) {
    std::array<token, 5> tokens{};
    const std::size_t count = split_tokens(line, tokens);
    const auto date = count >= 4 ? dos_date(tokens[0].text) : std::nullopt;
    if (!date)
        return std::nullopt;
    // Some servers put a blank between the time and its AM/PM suffix.
    std::size_t next = 2;
    std::string_view suffix;
    if (equals_nocase(tokens[2].text, "AM") || equals_nocase(tokens[2].text, "PM")) {
        suffix = tokens[2].text;
        next = 3;
        if (count < 5)
            return std::nullopt;
    }
    const auto time = dos_time(tokens[1].text, suffix);
    if (!time)
        return std::nullopt;
    const token& size_column = tokens[next];
    listing_entry entry;
    if (equals_nocase(size_column.text, "<DIR>")) {
        entry.is_directory = true;
    } else {
        const auto size = parse_u64(size_column.text);
        if (!size)
            return std::nullopt;
        entry.size = *size;
    }
    // DOS listings pad the size column; the name starts after that padding.
    std::size_t name_start = size_column.end;
    while (name_start < line.size() && is_blank(line[name_start]))
        ++name_start;
    entry.name = std::string(line.substr(name_start));
    entry.modified_unix = utc_seconds((*date)[0], (*date)[1], (*date)[2], *time);
    if (!entry.modified_unix)
        return std::nullopt;
    return finish(std::move(entry));
}

// ---- EPLF ----------------------------------------------------------------------------

std::optional<listing_entry> parse_eplf(std::string_view line) {
    const auto tab = line.find('\t');
    if (line.empty() || line[0] != '+' || tab == std::string_view::npos)
        return std::nullopt;
    std::string_view facts = line.substr(1, tab - 1);
    listing_entry entry;
    while (!facts.empty()) {
        const auto comma = facts.find(',');
        const std::string_view fact = facts.substr(0, comma);
        facts = comma == std::string_view::npos ? std::string_view{} : facts.substr(comma + 1);
        if (fact.empty())
            continue;
        const std::string_view value = fact.substr(1);
        switch (fact[0]) {
        case '/':
            entry.is_directory = true;
            break;
        case 's': {
            const auto size = parse_u64(value);
            if (!size)
                return std::nullopt;
            entry.size = *size;
            break;
        }
        case 'm': {
            const auto when = parse_u64(value);
            if (!when ||
                *when > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            entry.modified_unix = static_cast<std::int64_t>(*when);
            break;
        }
        case 'u':
            // "up" and the octal permission bits; the owner's write bit is 0200.
            if (value.size() >= 2 && value[0] == 'p') {
                const std::string_view mode = value.substr(1);
                for (char c : mode)
                    if (c < '0' || c > '7')
                        return std::nullopt;
                const char owner = mode.size() >= 3 ? mode[mode.size() - 3] : '0';
                entry.read_only = ((owner - '0') & 2) == 0;
            }
            break;
        default: // "r" (retrievable), "i" (identity) and unknown facts say nothing we use
            break;
        }
    }
    entry.name = std::string(line.substr(tab + 1));
    return finish(std::move(entry));
}

// ---- MLSD ----------------------------------------------------------------------------

// "YYYYMMDDHHMMSS" with an optional fraction of a second, which is dropped.
std::optional<std::int64_t> mlsd_time(std::string_view s) {
    const auto dot = s.find('.');
    if (dot != std::string_view::npos) {
        if (!all_digits(s.substr(dot + 1)))
            return std::nullopt;
        s = s.substr(0, dot);
    }
    if (s.size() != 14 || !all_digits(s))
        return std::nullopt;
    const auto year = parse_small(s.substr(0, 4), 4, 9999);
    const auto month = parse_small(s.substr(4, 2), 2, 12);
    const auto day = parse_small(s.substr(6, 2), 2, 31);
    const auto hour = parse_small(s.substr(8, 2), 2, 23);
    const auto minute = parse_small(s.substr(10, 2), 2, 59);
    const auto second = parse_small(s.substr(12, 2), 2, 60); // a leap second may show
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    return utc_seconds(*year, *month, *day, {*hour, *minute, *second});
}

} // namespace

std::optional<listing_entry> parse_list_line(std::string_view line, std::int64_t now_unix) {
    line = strip_line_end(line);
    if (line.empty())
        return std::nullopt;
    if (line[0] == '+')
        return parse_eplf(line);
    if (is_ascii_digit(line[0]))
        return parse_dos(line);
    // "total N" and anything else that is not a mode column fails here. A clock outside
    // the years 1 to 9999 is taken as the nearest end of that range.
    return parse_unix(line, std::clamp(now_unix, earliest_now, latest_now));
}

std::optional<listing_entry> parse_mlsd_line(std::string_view line) {
    line = strip_line_end(line);
    // The facts hold no blank; one space separates them from the name.
    const auto space = line.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    std::string_view facts = line.substr(0, space);
    listing_entry entry;
    bool has_size = false;
    std::optional<std::uint64_t> dir_size;
    std::string_view perm;
    bool has_perm = false;
    while (!facts.empty()) {
        const auto semicolon = facts.find(';');
        const std::string_view fact = facts.substr(0, semicolon);
        facts =
            semicolon == std::string_view::npos ? std::string_view{} : facts.substr(semicolon + 1);
        if (fact.empty())
            continue;
        const auto equals = fact.find('=');
        if (equals == std::string_view::npos || equals == 0)
            return std::nullopt;
        const std::string_view name = fact.substr(0, equals);
        const std::string_view value = fact.substr(equals + 1);
        if (equals_nocase(name, "type")) {
            if (equals_nocase(value, "cdir") || equals_nocase(value, "pdir"))
                return std::nullopt;
            entry.is_directory = equals_nocase(value, "dir");
            entry.is_link = starts_with_nocase(value, "OS.unix=slink") ||
                            starts_with_nocase(value, "OS.unix=symlink");
        } else if (equals_nocase(name, "size") || equals_nocase(name, "sizd")) {
            const auto size = parse_u64(value);
            if (!size)
                return std::nullopt;
            if (equals_nocase(name, "size")) {
                entry.size = *size;
                has_size = true;
            } else {
                dir_size = size;
            }
        } else if (equals_nocase(name, "modify")) {
            entry.modified_unix = mlsd_time(value);
            if (!entry.modified_unix)
                return std::nullopt;
        } else if (equals_nocase(name, "perm")) {
            perm = value;
            has_perm = true;
        }
    }
    if (entry.is_directory && !has_size && dir_size)
        entry.size = *dir_size;
    // A file one may neither write ("w") nor append to ("a") is read-only.
    if (has_perm && !entry.is_directory) {
        bool writable = false;
        for (char c : perm)
            writable = writable || ascii_lower(c) == 'w' || ascii_lower(c) == 'a';
        entry.read_only = !writable;
    }
    entry.name = std::string(line.substr(space + 1));
    return finish(std::move(entry));
}

} // namespace vt::platform::wininet
