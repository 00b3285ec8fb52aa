// Lines of the `ls -l` family: a mode column, some owner columns, a size, a date and the
// name. The variants read here:
//
//   ls -l        "-rw-r--r--   1 root     root   6000 Dec 18 15:08 f"
//                "drwxr-xr-x    2 1001     1001         4096 Jan 02  2020 old dir"
//   devices      "crw-rw-rw-   1 root     root     1,   3 Dec 18 15:08 null"
//   links        "lrwxrwxrwx   1 root     root        7 Dec 18 15:08 bin -> usr/bin"
//   ISO dates    "-rw-r--r-- 1 u g 1234 2012-02-07 00:31 f" (also with seconds and zone)
//   BSD ls -T    "-rw-r--r-- 1 u g 1234 Dec 18 15:08:12 2026 f"
//   other tongues "-rw-r--r-- 1 u g 1234 окт  5 12:00 f", "... 5. Okt 12:00 f", "12月 18 ..."
//   glued        "drwxr-xr-x1732 266 111 ...", "... ftpadmin ftpadmin125435904 Mar ..."
//   Plan 9       "--rw-rw-r-- M 9 glenda glenda 1024 Jan 12 10:00 f" ("a" append-only)
//   Hylafax      "-rw-rw-   1 fax       1024 Jan 12 10:00 f"
//   NetWare      "d [RWCEAFMS] ftpadmin 512 Jan 29 2004 pub"
//   Connect:Enterprise "-C--E-----FTP B QUA1I1      18128       41 Aug 12 13:56 QUADTEST"
//
// Whatever stands between the mode and the size (link count, one to four owner columns,
// names with blanks) is not read: the size is the column just before the first place
// where a date begins.
#include "ftp_protocol/listing_text.hpp"
#include "platform/ascii.hpp"

namespace vt::platform::wininet::detail {
namespace {

// The link count and up to five owner columns (Plan 9's device pair, four-column owners,
// owner and group names with blanks).
constexpr std::size_t max_owner_columns = 6;

struct mode_column {
    entry_type type = entry_type::file;
    char kind = '-';
    std::uint32_t mode = 0;
    bool read_only = false;
    bool count_glued = false;   // the link count is part of the mode token
    bool padded_name = false;   // blanks pad the name column (no name starts with one)
    std::size_t next_token = 1; // the first token after the mode columns
};

entry_type type_of_kind(char kind) {
    switch (kind) {
    case '-':
        return entry_type::file;
    case 'd':
        return entry_type::directory;
    case 'l':
        return entry_type::link;
    default: // devices, fifos, sockets, doors
        return entry_type::other;
    }
}

bool only_of(std::string_view s, std::string_view allowed) {
    for (char c : s) {
        std::size_t i = 0;
        while (i < allowed.size() && allowed[i] != c)
            ++i;
        if (i == allowed.size())
            return false;
    }
    return true;
}

// A letter of the nine permission places of ls's mode column.
constexpr bool is_mode_letter(char c) {
    switch (c) {
    case 'r':
    case 'w':
    case 'x':
    case 's':
    case 'S':
    case 't':
    case 'T':
    case 'l':
    case 'L':
    case '-':
        return true;
    default:
        return false;
    }
}

bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}

// "-rwxr-xr-x", optionally followed by one ACL or extended-attribute mark and by the
// link count when the columns ran together.
std::optional<mode_column> unix_mode(std::string_view s) {
    if (s.size() < 10 || std::string_view("-dlbcpsDnP").find(s[0]) == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = s.substr(10);
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '@' || rest[0] == '.'))
        rest.remove_prefix(1);
    if (!rest.empty() && !all_digits(rest))
        return std::nullopt;
    const std::string_view mode = s.substr(0, 10);
    for (std::size_t i = 1; i < mode.size(); ++i)
        if (!is_mode_letter(mode[i]))
            return std::nullopt;
    mode_column column;
    column.kind = s[0];
    column.type = type_of_kind(s[0]);
    // A letter where ls never prints it leaves the bits unknown.
    column.mode = unix_permission_bits(mode).value_or(0);
    column.read_only = mode[2] != 'w';
    column.count_glued = !rest.empty();
    return column;
}

// Plan 9: "d", "a" (append-only), "D" (a Unix device) or "-", then "l" (exclusive use) or
// "-", then the nine permission letters.
std::optional<mode_column> plan9_mode(std::string_view s) {
    if (s.size() != 11 || std::string_view("-daD").find(s[0]) == std::string_view::npos ||
        (s[1] != 'l' && s[1] != '-') || !only_of(s.substr(2), "rwx-"))
        return std::nullopt;
    const auto bits = unix_permission_bits(s.substr(1));
    if (!bits)
        return std::nullopt;
    mode_column column;
    column.kind = s[0];
    column.type = s[0] == 'd'   ? entry_type::directory
                  : s[0] == 'D' ? entry_type::other
                                : entry_type::file;
    column.mode = *bits;
    column.read_only = s[3] != 'w';
    return column;
}

// Hylafax: the kind and two triples, "-rw-r--" (which two of the three is not said, so no
// bits are given).
std::optional<mode_column> short_mode(std::string_view s) {
    if (s.size() != 7 || (s[0] != '-' && s[0] != 'd'))
        return std::nullopt;
    for (std::size_t i = 1; i < 7; ++i)
        if (s[i] != "rwx"[(i - 1) % 3] && s[i] != '-')
            return std::nullopt;
    mode_column column;
    column.kind = s[0];
    column.type = type_of_kind(s[0]);
    column.read_only = s[2] != 'w';
    return column;
}

// Connect:Enterprise: ten flag letters or dashes and the protocol ("FTP", "TCP", ...).
std::optional<mode_column> connect_enterprise_mode(std::string_view s) {
    if (s.size() < 12 || s.size() > 14 || s[0] != '-')
        return std::nullopt;
    for (std::size_t i = 1; i < 10; ++i)
        if (!is_upper(s[i]) && s[i] != '-')
            return std::nullopt;
    for (std::size_t i = 10; i < s.size(); ++i)
        if (!is_upper(s[i]))
            return std::nullopt;
    return mode_column{};
}

// NetWare: "d" or "-" and the trustee rights in brackets, as two tokens.
std::optional<mode_column> netware_mode(std::string_view kind, std::string_view rights) {
    if (kind.size() != 1 || (kind[0] != 'd' && kind[0] != '-') || rights.size() < 3 ||
        rights.front() != '[' || rights.back() != ']' ||
        !only_of(rights.substr(1, rights.size() - 2), "RWCEAFMS-"))
        return std::nullopt;
    mode_column column;
    column.kind = kind[0];
    column.type = type_of_kind(kind[0]);
    column.read_only = rights.find('W') == std::string_view::npos;
    column.next_token = 2;
    column.padded_name = true;
    return column;
}

template <std::size_t n>
std::optional<mode_column> read_mode(const std::array<token, n>& tokens, std::size_t count) {
    const std::string_view first = tokens[0].text;
    if (count > 1)
        if (auto column = netware_mode(first, tokens[1].text))
            return column;
    if (auto column = unix_mode(first))
        return column;
    if (auto column = plan9_mode(first))
        return column;
    if (auto column = short_mode(first))
        return column;
    return connect_enterprise_mode(first);
}

bool has_non_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() > suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A day of the month, "5", "05", or with the marks some languages add ("5.", "5日", "5일").
std::optional<int> day_of_month(std::string_view s, bool allow_dot) {
    if (allow_dot && s.size() > 1 && s.back() == '.')
        s.remove_suffix(1);
    if (s.size() > 3) // room for a mark after a digit
        for (const std::string_view suffix : {std::string_view("日"), std::string_view("일")})
            if (ends_with(s, suffix))
                s.remove_suffix(suffix.size());
    return parse_small(s, 2, 31);
}

// "2026", and "2026年" or "2026년" where a year comes first.
std::optional<int> four_digit_year(std::string_view s, bool allow_mark = false) {
    if (allow_mark)
        for (const std::string_view suffix : {std::string_view("年"), std::string_view("년")})
            if (ends_with(s, suffix))
                s.remove_suffix(suffix.size());
    return s.size() == 4 ? parse_small(s, 4, 9999) : std::nullopt;
}

// "10:00", and "10.00" as Czech, Hungarian, Italian and Swedish ls print it.
std::optional<clock_time> time_of_day(std::string_view s) {
    const auto dot = find_char(s, '.');
    if (dot == std::string_view::npos)
        return parse_clock(s, false);
    if (dot == 0 || dot > 2 || s.size() != dot + 3)
        return std::nullopt;
    const auto hour = parse_small(s.substr(0, dot), 2, 23);
    const auto minute = parse_small(s.substr(dot + 1), 2, 59);
    if (!hour || !minute)
        return std::nullopt;
    return clock_time{*hour, *minute, 0};
}

struct found_date {
    std::optional<std::int64_t> when;
    std::size_t last = 0; // index of the date's last token
    bool padded = false;  // a blank of column padding follows the date's last token
};

struct month_day {
    int month = 0;
    int day = 0;
    std::size_t next = 0; // index of the token after them
};

// "D.M." (Finnish: "5.10."), "M月D日" (Chinese), and a day and month joined by a no-break
// space (Czech: "2.\u00A0led"): a month and a day in one token.
std::optional<month_day> glued_month_day(std::string_view s, std::size_t at) {
    // Each form needs a byte above ASCII or a final dot.
    if (s.empty() || (s.back() != '.' && !has_non_ascii(s)))
        return std::nullopt;
    constexpr std::string_view no_break_space = "\xC2\xA0";
    if (const auto nbsp = s.find(no_break_space); nbsp != std::string_view::npos) {
        const std::string_view left = s.substr(0, nbsp);
        const std::string_view right = s.substr(nbsp + no_break_space.size());
        const auto day = day_of_month(left, true);
        const auto month = month_number(right);
        if (day && month)
            return month_day{*month, *day, at + 1};
        return std::nullopt;
    }
    if (s.size() >= 4 && s.size() <= 6 && s.back() == '.') {
        const auto dot = s.find('.');
        const auto day = parse_small(s.substr(0, dot), 2, 31);
        const auto month = parse_small(s.substr(dot + 1, s.size() - dot - 2), 2, 12);
        if (day && month)
            return month_day{*month, *day, at + 1};
    }
    constexpr std::string_view month_mark = "月";
    const auto mark = s.find(month_mark);
    if (mark != std::string_view::npos && ends_with(s, "日")) {
        const auto month = parse_small(s.substr(0, mark), 2, 12);
        const auto day = day_of_month(s.substr(mark + month_mark.size()), false);
        if (month && day)
            return month_day{*month, *day, at + 1};
    }
    return std::nullopt;
}

// The month and day at token `at`: "Dec 18" (also "12月 18", "12월 18일"), "18 Dec" and
// "18. Dez", the Finnish "18. 12.", or one glued token.
template <std::size_t n>
std::optional<month_day> month_and_day(const std::array<token, n>& t, std::size_t count,
                                       std::size_t at) {
    if (at >= count)
        return std::nullopt;
    if (auto glued = glued_month_day(t[at].text, at))
        return glued;
    if (at + 1 >= count)
        return std::nullopt;
    if (const auto month = month_number(t[at].text)) {
        const auto day = day_of_month(t[at + 1].text, false);
        return day ? std::optional<month_day>(month_day{*month, *day, at + 2}) : std::nullopt;
    }
    const auto day = day_of_month(t[at].text, true);
    if (!day)
        return std::nullopt;
    if (const auto month = month_number(t[at + 1].text))
        return month_day{*month, *day, at + 2};
    const std::string_view m = t[at + 1].text;
    if (t[at].text.back() == '.' && m.size() >= 2 && m.back() == '.')
        if (const auto month = parse_small(m.substr(0, m.size() - 1), 2, 12))
            return month_day{*month, *day, at + 2};
    return std::nullopt;
}

// After the day and month: "HH:MM" (year from now), "YYYY", or "HH:MM:SS YYYY" (ls -T).
// Month 0 (a name that means another month in another language) gives a date of the
// right form but no time: the entry is certain, its date is not.
template <std::size_t n>
std::optional<found_date> year_or_time(const std::array<token, n>& t, std::size_t count,
                                       const month_day& md, const listing_clock& now) {
    const std::size_t at = md.next;
    if (at >= count)
        return std::nullopt;
    const bool known = md.month != 0;
    const auto found = [known](std::optional<std::int64_t> when, std::size_t last,
                               bool padded = false) -> std::optional<found_date> {
        if (known && !when)
            return std::nullopt; // no such day
        return found_date{known ? when : std::nullopt, last, padded};
    };
    if (const auto year = four_digit_year(t[at].text)) {
        // The year stands in a column as wide as a time: ls pads it before ("Mar  1  2025")
        // or, in some languages, after ("2. Jan 2026  name").
        const bool pad_before = t[at].begin >= 2 && is_blank(t[at].text.data()[-2]);
        return found(utc_seconds(*year, md.month, md.day, {}), at, !pad_before);
    }
    if (const auto time = time_of_day(t[at].text))
        return found(known ? date_near(md.month, md.day, *time, now) : std::nullopt, at);
    if (const auto time = parse_clock(t[at].text, true); time && at + 1 < count) {
        const auto year = four_digit_year(t[at + 1].text);
        if (!year)
            return std::nullopt;
        return found(utc_seconds(*year, md.month, md.day, *time), at + 1);
    }
    return std::nullopt;
}

// "+0100" or "-0530": seconds east of UTC.
std::optional<std::int64_t> zone_offset(std::string_view s) {
    if (s.size() != 5 || (s[0] != '+' && s[0] != '-'))
        return std::nullopt;
    const auto hours = parse_small(s.substr(1, 2), 2, 23);
    const auto minutes = parse_small(s.substr(3, 2), 2, 59);
    if (!hours || !minutes)
        return std::nullopt;
    const std::int64_t offset = *hours * 3600 + *minutes * 60;
    return s[0] == '-' ? -offset : offset;
}

// "YYYY-MM-DD" with "HH:MM", "HH:MM:SS[.frac] +ZZZZ" or nothing after it, and the recent
// form of ls's "iso" style, "MM-DD HH:MM".
template <std::size_t n>
std::optional<found_date> iso_date(const std::array<token, n>& t, std::size_t count, std::size_t at,
                                   const listing_clock& now) {
    const std::string_view s = t[at].text;
    if (s.size() == 5 && s[2] == '-' && at + 1 < count) {
        const auto month = parse_small(s.substr(0, 2), 2, 12);
        const auto day = parse_small(s.substr(3, 2), 2, 31);
        const auto time = parse_clock(t[at + 1].text, false);
        if (!month || !day || !time)
            return std::nullopt;
        const auto when = date_near(*month, *day, *time, now);
        return when ? std::optional<found_date>(found_date{when, at + 1}) : std::nullopt;
    }
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return std::nullopt;
    const auto year = parse_small(s.substr(0, 4), 4, 9999);
    const auto month = parse_small(s.substr(5, 2), 2, 12);
    const auto day = parse_small(s.substr(8, 2), 2, 31);
    if (!year || !month || !day)
        return std::nullopt;
    if (at + 1 < count) {
        if (const auto time = parse_clock(t[at + 1].text, true)) {
            auto when = utc_seconds(*year, *month, *day, *time);
            if (!when)
                return std::nullopt;
            std::size_t last = at + 1;
            if (at + 2 < count) {
                if (const auto offset = zone_offset(t[at + 2].text)) {
                    *when -= *offset;
                    last = at + 2;
                }
            }
            return found_date{when, last};
        }
    }
    const auto when = utc_seconds(*year, *month, *day, {});
    return when ? std::optional<found_date>(found_date{when, at, true}) : std::nullopt;
}

// The date that begins at token `at`, in any of the forms above, or with the year first
// ("2026 jan 2" in Hungarian, "2026년 1월 2일", "2026年 2月28日") for dates ls shows
// without a time. A year first is taken only when a month name follows it and the
// tokens after it are no date of their own, which they would be if the "year" were a
// size.
template <std::size_t n>
std::optional<found_date> date_at(const std::array<token, n>& t, std::size_t count, std::size_t at,
                                  const listing_clock& now) {
    if (at + 1 >= count)
        return std::nullopt;
    if (const auto md = month_and_day(t, count, at))
        return year_or_time(t, count, *md, now);
    if (const auto year = four_digit_year(t[at].text, true)) {
        // The month must follow the year by name ("jan", "1월", "2月28日"): with a number
        // there, the "year" may be a group and the real date still to come.
        const std::string_view next = t[at + 1].text;
        if (!month_number(next) && !glued_month_day(next, at + 1))
            return std::nullopt;
        const auto md = month_and_day(t, count, at + 1);
        if (!md || year_or_time(t, count, *md, now))
            return std::nullopt;
        if (md->month == 0)
            return found_date{std::nullopt, md->next - 1};
        const auto when = utc_seconds(*year, md->month, md->day, {});
        return when ? std::optional<found_date>(found_date{when, md->next - 1}) : std::nullopt;
    }
    if (is_ascii_digit(t[at].text[0]))
        return iso_date(t, count, at, now);
    return std::nullopt;
}

struct size_column {
    std::uint64_t size = 0;
    std::size_t first = 0; // index of its first token
};

// The size that ends just before token `date`: a number, a device's "major, minor" (or
// "major,minor") and no size, or a number run into the group column before it when that
// group is the owner's name too ("ftpadmin ftpadmin125435904").
template <std::size_t n>
std::optional<size_column> size_before(const std::array<token, n>& t, std::size_t date,
                                       std::size_t first_owner, char kind) {
    if (date <= first_owner)
        return std::nullopt;
    const std::string_view last = t[date - 1].text;
    if (kind == 'b' || kind == 'c') {
        const auto comma = last.find(',');
        if (comma != std::string_view::npos)
            return all_digits(last.substr(0, comma)) && all_digits(last.substr(comma + 1))
                       ? std::optional<size_column>(size_column{0, date - 1})
                       : std::nullopt;
        if (date >= first_owner + 2 && all_digits(last)) {
            const std::string_view major = t[date - 2].text;
            if (major.size() >= 2 && major.back() == ',' &&
                all_digits(major.substr(0, major.size() - 1)))
                return size_column{0, date - 2};
        }
        // FTP servers print a size (0) for devices instead.
    }
    if (const auto value = parse_u64(last))
        return size_column{*value, date - 1};
    std::size_t digits = last.size();
    while (digits > 0 && is_ascii_digit(last[digits - 1]))
        --digits;
    if (digits == 0 || digits == last.size() || date < first_owner + 2 ||
        last.substr(0, digits) != t[date - 2].text)
        return std::nullopt;
    const auto value = parse_u64(last.substr(digits));
    return value ? std::optional<size_column>(size_column{*value, date - 1}) : std::nullopt;
}

// The name and, for a link, its target. A name that holds " -> " itself cannot be told
// from its target, so such a line gives nothing.
bool set_name(listing_entry& entry, std::string_view name) {
    if (entry.type == entry_type::link) {
        const auto arrow = name.find(" -> ");
        if (arrow != std::string_view::npos) {
            if (name.find(" -> ", arrow + 1) != std::string_view::npos)
                return false;
            entry.link_target.assign(name.substr(arrow + 4));
            name = name.substr(0, arrow);
        }
    }
    // ls -F and -p mark directories with a "/", which no name holds.
    if (entry.type == entry_type::directory && name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    entry.name.assign(name);
    return true;
}

template <std::size_t n>
bool owners_hold_a_time(const std::array<token, n>& t, std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i)
        if (time_of_day(t[i].text))
            return true;
    return false;
}

// An owner or group column as plain ls prints it: ASCII, no time or date marks, and
// either all digits or not starting with one.
bool plain_owner(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80 || c == ':' || c == '.')
            return false;
    return !is_ascii_digit(s[0]) || all_digits(s);
}

bool all_letters(std::string_view s) {
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// The next blank-separated column of line from pos on, pos left after it; empty at the
// end of the line.
[[gnu::always_inline]] inline std::string_view next_column(std::string_view line, std::size_t& pos,
                                                           std::size_t& begin) {
    while (pos < line.size() && is_blank(line[pos]))
        ++pos;
    begin = pos;
    while (pos < line.size() && !is_blank(line[pos]))
        ++pos;
    return line.substr(begin, pos - begin);
}

// Plain ls -l, as most servers send every line of a listing:
//   "-rw-r--r--    1 owner    group        1024 Jan 02 15:01 name" (or "2025" for the time)
// read in one pass. With such columns the scan of parse_unix_scan finds no date before
// the month (no owner looks like a size, a time, an ISO date or a glued day and month,
// and "Mon DD" gives no year or time to a day and month one column early), so the
// entry is the one it would give. Any other shape, or a date that does not read, is
// left to the scan: false then, else true with the entry (or none) in out.
bool parse_plain_ls(std::string_view line, const listing_clock& now_unix,
                    std::optional<listing_entry>& out) {
    std::size_t pos = 0;
    std::size_t begin = 0;
    const std::string_view mode = next_column(line, pos, begin);
    if (mode.size() != 10 || (mode[0] != '-' && mode[0] != 'd' && mode[0] != 'l'))
        return false;
    for (std::size_t i = 1; i < mode.size(); ++i)
        if (!is_mode_letter(mode[i]))
            return false;
    const std::string_view links = next_column(line, pos, begin);
    const std::string_view owner = next_column(line, pos, begin);
    const std::string_view group = next_column(line, pos, begin);
    const std::string_view size_text = next_column(line, pos, begin);
    const std::string_view month_text = next_column(line, pos, begin);
    const std::string_view day_text = next_column(line, pos, begin);
    if (day_text.empty() || day_text.size() > 2 || !all_digits(links) || !plain_owner(owner) ||
        !plain_owner(group) || !all_letters(month_text))
        return false;
    const auto size = parse_u64(size_text);
    const int month = english_month_or_0(month_text);
    const auto day = parse_small(day_text, 2, 31);
    std::size_t last_begin = 0;
    const std::string_view last = next_column(line, pos, last_begin);
    const std::size_t last_end = pos;
    if (!size || !month || !day || rest_after_blanks(line, last_end).empty())
        return false;
    std::optional<std::int64_t> when;
    bool padded = false;
    if (last.size() == 4 && all_digits(last)) {
        when = utc_seconds(*parse_small(last, 4, 9999), month, *day, {});
        padded = !(last_begin >= 2 && is_blank(line[last_begin - 2]));
    } else if (find_char(last, '.') == std::string_view::npos) {
        const auto colon = find_char(last, ':');
        if (colon == std::string_view::npos ||
            find_char(last.substr(colon + 1), ':') != std::string_view::npos)
            return false;
        // "HH:MM" read here; other clocks ("5:01", "00:0") by parse_clock.
        std::optional<clock_time> time;
        if (last.size() == 5 && colon == 2 && is_ascii_digit(last[0]) && is_ascii_digit(last[1]) &&
            is_ascii_digit(last[3]) && is_ascii_digit(last[4])) {
            const int hour = (last[0] - '0') * 10 + (last[1] - '0');
            const int minute = (last[3] - '0') * 10 + (last[4] - '0');
            if (hour <= 23 && minute <= 59)
                time = clock_time{hour, minute, 0};
        } else {
            time = parse_clock(last, false);
        }
        if (time)
            when = date_near(month, *day, *time, now_unix);
    }
    if (!when)
        return false;
    std::size_t name_start = last_end + 1;
    if (padded && name_start < line.size() && is_blank(line[name_start]))
        ++name_start;
    listing_entry& entry = out.emplace();
    entry.type = type_of_kind(mode[0]);
    if (!set_name(entry, line.substr(name_start)) || !finish_entry_in_place(entry)) {
        out.reset();
        return true;
    }
    entry.read_only = mode[2] != 'w';
    entry.mode = unix_permission_bits(mode).value_or(0);
    entry.size = *size;
    entry.modified_unix = when;
    return true;
}

} // namespace

std::optional<listing_entry> parse_unix_scan(std::string_view line, const listing_clock& now_unix) {
    std::array<token, 24> tokens;
    const std::size_t count = split_tokens(line, tokens);
    if (count < 5)
        return std::nullopt;
    const auto column = read_mode(tokens, count);
    if (!column)
        return std::nullopt;
    const std::size_t first_owner = column->next_token;
    const std::size_t fewest_owners = column->count_glued ? 0 : 1;

    // The date is the first place where one begins after a size column, with the owner
    // columns between the mode and the size.
    for (std::size_t at = first_owner + 1; at + 1 < count; ++at) {
        const auto size = size_before(tokens, at, first_owner, column->kind);
        if (!size)
            continue;
        const std::size_t owners = size->first - first_owner;
        if (owners < fewest_owners || owners > max_owner_columns)
            continue;
        // A time of day is no owner: past one, the scan would be inside the name, looking
        // at a date there because the line's own date was of no form we know.
        if (owners_hold_a_time(tokens, first_owner, size->first))
            return std::nullopt;
        const auto date = date_at(tokens, count, at, now_unix);
        if (!date)
            continue;
        // The name starts after the one blank that follows the date, so leading blanks
        // of a name survive; ls's "iso" style pads a date without time with one more.
        std::size_t name_start = tokens[date->last].end + 1;
        if (date->padded && name_start < line.size() && is_blank(line[name_start]))
            ++name_start;
        if (column->padded_name)
            while (name_start < line.size() && is_blank(line[name_start]))
                ++name_start;
        if (name_start >= line.size())
            return std::nullopt;
        listing_entry entry;
        entry.type = column->type;
        if (!set_name(entry, line.substr(name_start)))
            return std::nullopt;
        entry.read_only = column->read_only;
        entry.mode = column->mode;
        entry.size = size->size;
        entry.modified_unix = date->when;
        return finish_entry(std::move(entry));
    }
    return std::nullopt;
}

std::optional<listing_entry> parse_unix(std::string_view line, const listing_clock& now_unix) {
    std::optional<listing_entry> entry;
    if (parse_plain_ls(line, now_unix, entry))
        return entry;
    return parse_unix_scan(line, now_unix);
}

} // namespace vt::platform::wininet::detail
