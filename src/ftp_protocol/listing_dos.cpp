// Lines of the PC-born servers, which put the date or the size first:
//
//   DOS/IIS   "03-15-04  02:05PM       <DIR>          pub"
//             "2002-09-02  19:06              9,730 name" (year first, grouped digits)
//             "29.03.2012  14:05    <DIR>          Bilder" (day first with dots)
//             "2012-02-07  00:31    <SYMLINKD>     docs [C:\data\docs]"
//   OS/2      "         0           DIR   11-02-09  17:32  NT"
//             "     65201      A          08-04-11  10:24  csort.exe"
//   VxWorks   "   41      Aug-27-1999  10:29:00   README.TXT"
//             "  512      Jul-14-1999  17:00:00   tmp              <DIR>"
//   VShell    "206876  Apr 04, 2000 21:06 vshell-file", "0  Dec 12, 2002 02:13 dir/"
#include "ftp_protocol/listing_text.hpp"
#include "platform/ascii.hpp"

namespace vt::platform::wininet::detail {
namespace {

struct civil_date {
    int year = 0;
    int month = 0;
    int day = 0;
};

// The entry with its time set, finished; none when the date does not exist.
std::optional<listing_entry> dated_entry(listing_entry& entry, const civil_date& date,
                                         clock_time time) {
    entry.modified_unix = utc_seconds(date.year, date.month, date.day, time);
    if (!entry.modified_unix)
        return std::nullopt;
    return finish_entry(std::move(entry));
}

std::optional<int> two_or_four_digit_year(std::string_view s) {
    if (s.size() == 4)
        return parse_small(s, 4, 9999);
    // Two-digit years below 70 are 20xx.
    const auto year = s.size() == 2 ? parse_small(s, 2, 99) : std::nullopt;
    if (!year)
        return std::nullopt;
    return *year + (*year < 70 ? 2000 : 1900);
}

// "MM-DD-YY[YY]" and "MM/DD/YY[YY]" (month first), "YYYY-MM-DD" and "YYYY/MM/DD" (year
// first), "DD.MM.YY[YY]" (day first: the dotted form is always so).
std::optional<civil_date> dos_date(std::string_view s) {
    if (s.size() == 10 && (s[4] == '-' || s[4] == '/') && s[7] == s[4]) {
        const auto year = parse_small(s.substr(0, 4), 4, 9999);
        const auto month = parse_small(s.substr(5, 2), 2, 12);
        const auto day = parse_small(s.substr(8, 2), 2, 31);
        if (!year || !month || !day)
            return std::nullopt;
        return civil_date{*year, *month, *day};
    }
    if (s.size() != 8 && s.size() != 10)
        return std::nullopt;
    const char sep = s[2];
    if ((sep != '-' && sep != '/' && sep != '.') || s[5] != sep)
        return std::nullopt;
    const auto first = parse_small(s.substr(0, 2), 2, 31);
    const auto second = parse_small(s.substr(3, 2), 2, 31);
    const auto year = two_or_four_digit_year(s.substr(6));
    if (!first || !second || !year)
        return std::nullopt;
    if (sep == '.')
        return civil_date{*year, *second, *first};
    return civil_date{*year, *first, *second};
}

// "02:05PM", "02:05 PM" (suffix in its own token), "14:05" or "14:05:33".
std::optional<clock_time> dos_time(std::string_view s, std::string_view suffix) {
    if (suffix.empty() && s.size() > 2 &&
        (equals_nocase(s.substr(s.size() - 2), "AM") ||
         equals_nocase(s.substr(s.size() - 2), "PM"))) {
        suffix = s.substr(s.size() - 2);
        s.remove_suffix(2);
    }
    auto time = parse_clock(s, true);
    if (!time || (s.find(':') + 3 != s.size() && s.find(':') + 6 != s.size()))
        return std::nullopt; // two-digit minutes here, always
    if (suffix.empty())
        return time;
    if (time->hour < 1 || time->hour > 12)
        return std::nullopt;
    const bool pm = equals_nocase(suffix, "PM");
    time->hour = (time->hour % 12) + (pm ? 12 : 0);
    return time;
}

bool is_am_pm(std::string_view s) {
    return equals_nocase(s, "AM") || equals_nocase(s, "PM");
}

// A Windows link's name and the target that dir shows in brackets after it.
bool split_bracketed_target(listing_entry& entry, std::string_view name) {
    const auto open = name.rfind(" [");
    if (open == std::string_view::npos || name.back() != ']')
        return false;
    entry.name.assign(name.substr(0, open));
    entry.link_target.assign(name.substr(open + 2, name.size() - open - 3));
    return true;
}

} // namespace

std::optional<listing_entry> parse_dos(std::string_view line) {
    std::array<token, 5> tokens{};
    const std::size_t count = split_tokens(line, tokens);
    const auto date = count >= 4 ? dos_date(tokens[0].text) : std::nullopt;
    if (!date)
        return std::nullopt;
    // Some servers put a blank between the time and its AM/PM suffix.
    std::size_t next = 2;
    std::string_view suffix;
    if (is_am_pm(tokens[2].text)) {
        suffix = tokens[2].text;
        next = 3;
        if (count < 5)
            return std::nullopt;
    }
    const auto time = dos_time(tokens[1].text, suffix);
    if (!time)
        return std::nullopt;
    const token& size_column = tokens[next];
    // DOS listings pad the size column; the name starts after that padding.
    const std::string_view name = rest_after_blanks(line, size_column.end);
    if (name.empty())
        return std::nullopt;
    listing_entry entry;
    const std::string_view kind = size_column.text;
    if (equals_nocase(kind, "<DIR>")) {
        entry.type = entry_type::directory;
    } else if (equals_nocase(kind, "<JUNCTION>") || equals_nocase(kind, "<SYMLINKD>") ||
               equals_nocase(kind, "<SYMLINK>")) {
        entry.type = entry_type::link;
        if (!split_bracketed_target(entry, name))
            entry.name.assign(name);
    } else {
        const auto size = parse_grouped_u64(kind);
        if (!size)
            return std::nullopt;
        entry.size = *size;
    }
    if (entry.name.empty())
        entry.name.assign(name);
    return dated_entry(entry, *date, *time);
}

std::optional<listing_entry> parse_os2(std::string_view line) {
    std::array<token, 8> tokens{};
    const std::size_t count = split_tokens(line, tokens);
    if (count < 4)
        return std::nullopt;
    const auto size = parse_u64(tokens[0].text);
    if (!size)
        return std::nullopt;
    // Attributes: "DIR", and the letters of archive, hidden, read-only and system.
    listing_entry entry;
    std::size_t at = 1;
    for (; at < count && at < 4; ++at) {
        const std::string_view a = tokens[at].text;
        if (a == "DIR") {
            entry.type = entry_type::directory;
        } else if (a.size() <= 4 && a.find_first_not_of("AHRS") == std::string_view::npos) {
            entry.read_only = entry.read_only || a.find('R') != std::string_view::npos;
        } else {
            break;
        }
    }
    if (at + 2 >= count)
        return std::nullopt;
    const std::string_view d = tokens[at].text;
    if (d.size() != 8 || d[2] != '-' || d[5] != '-')
        return std::nullopt;
    const auto date = dos_date(d);
    const auto time = parse_clock(tokens[at + 1].text, false);
    if (!date || !time || tokens[at + 1].text.size() != 5)
        return std::nullopt;
    entry.name.assign(rest_after_blanks(line, tokens[at + 1].end));
    entry.size = *size;
    return dated_entry(entry, *date, *time);
}

std::optional<listing_entry> parse_vxworks(std::string_view line) {
    std::array<token, 4> tokens{};
    if (split_tokens(line, tokens) < 4)
        return std::nullopt;
    const auto size = parse_u64(tokens[0].text);
    const std::string_view d = tokens[1].text;
    if (!size || d.size() != 11 || d[3] != '-' || d[6] != '-')
        return std::nullopt;
    const auto month = english_month(d.substr(0, 3));
    const auto day = parse_small(d.substr(4, 2), 2, 31);
    const auto year = parse_small(d.substr(7, 4), 4, 9999);
    const std::string_view t = tokens[2].text;
    const auto time = t.size() == 8 ? parse_clock(t, true) : std::nullopt;
    if (!month || !day || !year || !time)
        return std::nullopt;
    listing_entry entry;
    std::string_view name = rest_after_blanks(line, tokens[2].end);
    // A directory carries "<DIR>" after its name, padded to a column.
    constexpr std::string_view dir_mark = "<DIR>";
    if (name.size() > dir_mark.size() && name.substr(name.size() - dir_mark.size()) == dir_mark &&
        is_blank(name[name.size() - dir_mark.size() - 1])) {
        name.remove_suffix(dir_mark.size());
        while (!name.empty() && is_blank(name.back()))
            name.remove_suffix(1);
        entry.type = entry_type::directory;
    }
    entry.name.assign(name);
    entry.size = *size;
    return dated_entry(entry, civil_date{*year, *month, *day}, *time);
}

std::optional<listing_entry> parse_vshell(std::string_view line) {
    std::array<token, 6> tokens{};
    if (split_tokens(line, tokens) < 6)
        return std::nullopt;
    const auto size = parse_u64(tokens[0].text);
    const auto month = english_month(tokens[1].text);
    const std::string_view day_text = tokens[2].text;
    if (!size || !month || day_text.size() < 2 || day_text.back() != ',')
        return std::nullopt;
    const auto day = parse_small(day_text.substr(0, day_text.size() - 1), 2, 31);
    const auto year =
        tokens[3].text.size() == 4 ? parse_small(tokens[3].text, 4, 9999) : std::nullopt;
    const auto time = parse_clock(tokens[4].text, false);
    if (!day || !year || !time)
        return std::nullopt;
    listing_entry entry;
    // The name starts after the one blank that follows the time.
    std::string_view name = line.substr(tokens[4].end + 1);
    // Directories end with "/", which no name holds.
    if (name.size() > 1 && name.back() == '/') {
        name.remove_suffix(1);
        entry.type = entry_type::directory;
    }
    entry.name.assign(name);
    entry.size = *size;
    return dated_entry(entry, civil_date{*year, *month, *day}, *time);
}

} // namespace vt::platform::wininet::detail
