// Numbers, clock times, month names and dates for the listing readers.
#include "ftp_protocol/listing_text.hpp"

#include "platform/ascii.hpp"
#include "platform/civil_time.hpp"

#include <algorithm>
#include <limits>

namespace vt::platform::wininet::detail {

namespace {

using vt::platform::detail::civil_of;

constexpr std::int64_t seconds_per_day = 86400;
constexpr std::int64_t earliest_now = -62135596800; // 0001-01-01 00:00:00
constexpr std::int64_t latest_now = 253402300799;   // 9999-12-31 23:59:59

// Month abbreviations as ls prints them (glibc's locales, older and newer forms), in
// lower case. No spelling here stands for two months; those that do in the languages we
// know are listed apart.
struct month_names {
    int month;
    std::array<std::string_view, 12> names;
};
constexpr std::array<month_names, 12> month_table{{
    {1, {"jan", "janv", "ene", "gen", "tammi", "sty", "led", "sij", "янв", "січ"}},
    {2, {"feb", "fév", "févr", "fev", "helmi", "lut", "úno", "febr", "velj", "фев", "февр", "лют"}},
    {3, {"mar", "mär", "mrz", "mars", "mrt", "maalis", "bře", "márc", "ožu", "мар", "март", "бер"}},
    {4, {"apr", "april", "avr", "avril", "abr", "huhti", "kwi", "dub", "ápr", "tra", "апр", "кві"}},
    {5, {"may", "mai", "mag", "mei", "maj", "touko", "kvě", "máj", "svi", "май", "мая", "тра"}},
    {6, {"jun", "juin", "juni", "giu", "kesä", "cze", "čen", "jún", "июн", "июня", "чер"}},
    {7, {"jul", "juil", "juli", "lug", "heinä", "čec", "júl", "июл", "июля", "лип"}},
    {8, {"aug", "avg", "août", "aoû", "ago", "elo", "sie", "kol", "авг", "сер"}},
    {9, {"sep", "sept", "set", "syys", "wrz", "zář", "szept", "ruj", "сен", "сент", "вер"}},
    {10, {"oct", "okt", "ott", "out", "loka", "paź", "říj", "окт", "жов"}},
    {11, {"nov", "marras", "stu", "ноя", "нояб", "лис"}},
    {12, {"dec", "déc", "dez", "dic", "des", "joulu", "gru", "pro", "дек", "гру"}},
}};

// Lower case of ASCII letters and of the two-byte UTF-8 letters the table uses: Latin-1
// capitals, Latin Extended-A pairs, and Cyrillic. Other bytes stay as they are. Returns
// false for a text longer than any month name.
struct folded_text {
    std::array<char, 16> bytes{};
    std::size_t size = 0;
    void operator+=(char c) { bytes[size++] = c; }
    std::string_view view() const { return {bytes.data(), size}; }
};

bool fold_case(std::string_view s, folded_text& out) {
    if (s.size() > out.bytes.size())
        return false;
    out.size = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            out += ascii_lower(s[i]);
            continue;
        }
        if ((lead & 0xE0) != 0xC0 || i + 1 == s.size() ||
            (static_cast<unsigned char>(s[i + 1]) & 0xC0) != 0x80) {
            out += s[i];
            continue;
        }
        unsigned code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        if (code >= 0xC0 && code <= 0xDE && code != 0xD7)
            code += 0x20;
        else if ((code >= 0x139 && code <= 0x148) || (code >= 0x179 && code <= 0x17E))
            code += code % 2; // these pairs start at an odd code
        else if (code >= 0x100 && code <= 0x137 && code % 2 == 0 && code != 0x130)
            code += 1;
        else if (code >= 0x14A && code <= 0x177 && code % 2 == 0)
            code += 1;
        else if (code >= 0x410 && code <= 0x42F)
            code += 0x20;
        else if (code >= 0x400 && code <= 0x40F)
            code += 0x50;
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
        ++i;
    }
    return true;
}

// A month in Croatian and another in Czech or Polish: "lip" June or July, "srp" July or
// August, "lis" October or November.
constexpr std::array<std::string_view, 3> ambiguous_months{"lip", "srp", "lis"};

std::optional<int> cjk_month(std::string_view s) {
    for (const std::string_view suffix : {std::string_view("月"), std::string_view("월")}) {
        if (s.size() > suffix.size() && s.substr(s.size() - suffix.size()) == suffix)
            return parse_small(s.substr(0, s.size() - suffix.size()), 2, 12);
    }
    return std::nullopt;
}

} // namespace

std::string_view rest_after_blanks(std::string_view line, std::size_t pos) {
    while (pos < line.size() && is_blank(line[pos]))
        ++pos;
    return pos < line.size() ? line.substr(pos) : std::string_view{};
}

std::optional<std::uint64_t> parse_grouped_u64(std::string_view s) {
    const auto separator = s.find_first_of(",.");
    if (separator == std::string_view::npos)
        return parse_u64(s);
    // One to three digits, then groups of exactly three after the same separator.
    const char mark = s[separator];
    if (separator == 0 || separator > 3)
        return std::nullopt;
    std::string digits(s.substr(0, separator));
    for (std::size_t pos = separator; pos < s.size(); pos += 4) {
        if (s[pos] != mark || s.size() - pos < 4)
            return std::nullopt;
        const std::string_view group = s.substr(pos + 1, 3);
        if (!all_digits(group))
            return std::nullopt;
        digits += group;
    }
    return parse_u64(digits);
}

std::optional<clock_time> parse_clock(std::string_view s, bool with_seconds) {
    const auto colon = find_char(s, ':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    const auto hour = parse_small(s.substr(0, colon), 2, 23);
    std::string_view rest = s.substr(colon + 1);
    std::string_view minutes = rest;
    std::optional<int> second = 0;
    const auto colon2 = find_char(rest, ':');
    if (colon2 != std::string_view::npos) {
        if (!with_seconds)
            return std::nullopt;
        minutes = rest.substr(0, colon2);
        std::string_view seconds = rest.substr(colon2 + 1);
        const auto dot = find_char(seconds, '.');
        if (dot != std::string_view::npos) {
            if (!all_digits(seconds.substr(dot + 1)))
                return std::nullopt;
            seconds = seconds.substr(0, dot);
        }
        second = seconds.size() == 2 ? parse_small(seconds, 2, 60) : std::nullopt;
        if (minutes.size() != 2)
            return std::nullopt;
    }
    const auto minute = parse_small(minutes, 2, 59);
    if (!hour || !minute || !second)
        return std::nullopt;
    return clock_time{*hour, *minute, *second};
}

std::optional<int> month_number(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    // Sizes, days and times come here far more often than months: a number can only be
    // the East Asian form.
    if (is_ascii_digit(s[0]))
        return cjk_month(s);
    if (const auto english = english_month(s))
        return english;
    folded_text folded;
    if (!fold_case(s, folded))
        return std::nullopt;
    std::string_view name_text = folded.view();
    if (name_text.size() > 1 && name_text.back() == '.')
        name_text.remove_suffix(1);
    for (const month_names& m : month_table)
        for (const std::string_view name : m.names)
            if (!name.empty() && name_text == name)
                return m.month;
    for (const std::string_view name : ambiguous_months)
        if (name_text == name)
            return 0;
    return std::nullopt;
}

int english_month_or_0(std::string_view s) {
    if (s.size() != 3)
        return 0;
    // The three letters in lower case as one number.
    constexpr auto key = [](char a, char b, char c) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(c));
    };
    // Setting bit 5 lowers A-Z and leaves a-z; no other byte becomes a letter by it.
    switch (key(static_cast<char>(s[0] | 0x20), static_cast<char>(s[1] | 0x20),
                static_cast<char>(s[2] | 0x20))) {
    case key('j', 'a', 'n'):
        return 1;
    case key('f', 'e', 'b'):
        return 2;
    case key('m', 'a', 'r'):
        return 3;
    case key('a', 'p', 'r'):
        return 4;
    case key('m', 'a', 'y'):
        return 5;
    case key('j', 'u', 'n'):
        return 6;
    case key('j', 'u', 'l'):
        return 7;
    case key('a', 'u', 'g'):
        return 8;
    case key('s', 'e', 'p'):
        return 9;
    case key('o', 'c', 't'):
        return 10;
    case key('n', 'o', 'v'):
        return 11;
    case key('d', 'e', 'c'):
        return 12;
    default:
        return 0;
    }
}

std::optional<int> english_month(std::string_view s) {
    if (const int month = english_month_or_0(s))
        return month;
    return std::nullopt;
}

std::optional<std::int64_t> date_near(int month, int day, clock_time t,
                                      const listing_clock& clock) {
    const std::int64_t now_unix = clock.now;
    const std::int64_t this_year = clock.year;
    // Within half a year of now in its own year, the date is nearer than in any other:
    // a year before or after lies at least 365 days from it.
    if (valid_date(this_year, month, day)) {
        static constexpr std::array<int, 12> days_before{0,   31,  59,  90,  120, 151,
                                                         181, 212, 243, 273, 304, 334};
        const std::int64_t days = clock.year_start_day +
                                  days_before[static_cast<std::size_t>(month - 1)] +
                                  (clock.leap && month > 2 ? 1 : 0) + day - 1;
        const std::int64_t when = days * seconds_per_day + t.hour * 3600 + t.minute * 60 + t.second;
        const std::int64_t distance = when > now_unix ? when - now_unix : now_unix - when;
        if (distance < 182 * seconds_per_day)
            return when;
    }
    std::optional<std::int64_t> best;
    std::int64_t best_distance = 0;
    for (std::int64_t year = this_year - 1; year <= this_year + 1; ++year) {
        const auto when = utc_seconds(year, month, day, t);
        if (!when)
            continue;
        const std::int64_t distance = *when > now_unix ? *when - now_unix : now_unix - *when;
        if (!best || distance < best_distance) {
            best = when;
            best_distance = distance;
        }
    }
    // A leap day may lie almost four years away; that is no date ls would show so.
    if (!best || best_distance > 366 * seconds_per_day)
        return std::nullopt;
    return best;
}

std::int64_t clamp_now(std::int64_t now_unix) {
    return std::clamp(now_unix, earliest_now, latest_now);
}

bool finish_entry_in_place(listing_entry& entry) {
    const std::string_view name = entry.name;
    // A name the caller may use as a path component: no "." or "..", no "/", no NUL and no
    // other control character (the server could otherwise make us touch other paths).
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7f)
            return false;
    }
    if (entry.type != entry_type::link)
        entry.link_target.clear();
    entry.is_directory = entry.type == entry_type::directory;
    entry.is_link = entry.type == entry_type::link;
    entry.hidden = name.front() == '.';
    return true;
}

std::optional<listing_entry> finish_entry(listing_entry entry) {
    if (!finish_entry_in_place(entry))
        return std::nullopt;
    return entry;
}

std::optional<std::uint32_t> unix_permission_bits(std::string_view mode) {
    if (mode.size() != 10)
        return std::nullopt;
    std::uint32_t bits = 0;
    for (int who = 0; who < 3; ++who) {
        const std::string_view triple = mode.substr(1 + 3 * static_cast<std::size_t>(who), 3);
        const std::uint32_t shift = static_cast<std::uint32_t>(2 - who) * 3;
        if (triple[0] == 'r')
            bits |= 4u << shift;
        else if (triple[0] != '-')
            return std::nullopt;
        if (triple[1] == 'w')
            bits |= 2u << shift;
        else if (triple[1] != '-')
            return std::nullopt;
        // x, or the set-id / sticky letter that also says whether x is set.
        const char x = triple[2];
        const char special_set = who == 2 ? 't' : 's';
        const char special_unset = who == 2 ? 'T' : 'S';
        const std::uint32_t special = who == 0 ? 04000u : who == 1 ? 02000u : 01000u;
        if (x == 'x') {
            bits |= 1u << shift;
        } else if (x == special_set) {
            bits |= (1u << shift) | special;
        } else if (x == special_unset) {
            bits |= special;
        } else if (who == 1 && (x == 'l' || x == 'L')) {
            bits |= special; // mandatory locking: set-group-id without group execute
        } else if (x != '-') {
            return std::nullopt;
        }
    }
    return bits;
}

} // namespace vt::platform::wininet::detail
