// Lines of the minicomputer and mainframe servers:
//
//   VMS      "README.TXT;4  2  18-APR-2000 10:40:39.90"
//            "BIN.DIR;1  1/3  23-MAR-1999 08:12  [SYSTEM]  (RWE,RWE,RE,RE)" (a directory)
//            "A_VERY_LONG_FILE_NAME.TXT;12" alone, then "   12/12  1-JAN-2001 00:00:00 ..."
//   AS/400   "QSYS            77824 02/23/00 15:09:55 *DIR       QOpenSys/"
//            "                                        *MEM       AREA1.MBR"
//   MVS      "WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  48-MVS.FILE"
//            "Pseudo Directory                                        SOME.DIR"
//            "ADDSPLAT  01.03 2004/01/22 2004/01/22 14:54    21    21     0 USER1" (a member)
//
// VMS sizes are blocks of 512 bytes (the used count of "used/allocated"). MVS gives no
// byte sizes (tracks and records) and its dataset date is when it was last referenced,
// not changed, so those entries have neither.
#include "ftp_protocol/listing_text.hpp"
#include "platform/ascii.hpp"

namespace vt::platform::wininet::detail {
namespace {

constexpr std::uint64_t vms_block = 512;

bool is_upper_or_digit(char c) {
    return (c >= 'A' && c <= 'Z') || is_ascii_digit(c);
}

// ---- VMS -----------------------------------------------------------------------------

// "NAME.EXT;VERSION": a name with its dot, no device or directory part, and a version.
bool vms_file_name(std::string_view s) {
    const auto semicolon = s.find(';');
    if (semicolon == std::string_view::npos || semicolon == 0 ||
        s.find(';', semicolon + 1) != std::string_view::npos)
        return false;
    const std::string_view base = s.substr(0, semicolon);
    return base.find('.') != std::string_view::npos &&
           base.find_first_of("[]<>:") == std::string_view::npos &&
           parse_small(s.substr(semicolon + 1), 5, 32767).has_value();
}

// "D-MON-YYYY" or "DD-MON-YYYY".
std::optional<std::array<int, 3>> vms_date(std::string_view s) {
    const auto dash = s.find('-');
    if (dash == std::string_view::npos || dash + 9 != s.size() || s[dash + 4] != '-')
        return std::nullopt;
    const auto day = parse_small(s.substr(0, dash), 2, 31);
    const auto month = english_month(s.substr(dash + 1, 3));
    const auto year = parse_small(s.substr(dash + 5), 4, 9999);
    if (!day || !month || !year)
        return std::nullopt;
    return std::array<int, 3>{*year, *month, *day};
}

// "(RWED,RWED,RE,)": system, owner, group and world access.
bool vms_protection(std::string_view s, bool& owner_can_write) {
    if (s.size() < 5 || s.front() != '(' || s.back() != ')')
        return false;
    std::string_view groups = s.substr(1, s.size() - 2);
    int index = 0;
    while (true) {
        const auto comma = groups.find(',');
        const std::string_view group = groups.substr(0, comma);
        if (group.find_first_not_of("RWED") != std::string_view::npos)
            return false;
        if (index == 1)
            owner_can_write = group.find('W') != std::string_view::npos;
        ++index;
        if (comma == std::string_view::npos)
            break;
        groups.remove_prefix(comma + 1);
    }
    return index == 4;
}

// The details after the name: blocks, date, time, and optionally the owner in brackets
// and the protection. Anything else on the line makes it unreadable.
std::optional<listing_entry> vms_entry(std::string_view name, const token* details,
                                       std::size_t count) {
    if (count < 2 || count > 5)
        return std::nullopt;
    const std::string_view blocks = details[0].text;
    const auto used = parse_u64(blocks.substr(0, blocks.find('/')));
    if (!used ||
        (blocks.find('/') != std::string_view::npos &&
         !all_digits(blocks.substr(blocks.find('/') + 1))) ||
        *used > UINT64_MAX / vms_block)
        return std::nullopt;
    const auto date = vms_date(details[1].text);
    if (!date)
        return std::nullopt;
    std::size_t at = 2;
    clock_time time{};
    if (at < count && details[at].text.front() != '[' && details[at].text.front() != '(') {
        const auto t = parse_clock(details[at].text, true);
        if (!t)
            return std::nullopt;
        time = *t;
        ++at;
    }
    if (at < count && details[at].text.front() == '[') {
        if (details[at].text.back() != ']')
            return std::nullopt;
        ++at;
    }
    bool owner_can_write = true;
    if (at < count && vms_protection(details[at].text, owner_can_write))
        ++at;
    if (at != count)
        return std::nullopt;

    listing_entry entry;
    const auto semicolon = name.find(';');
    constexpr std::string_view dir_suffix = ".DIR";
    if (semicolon >= dir_suffix.size() &&
        equals_nocase(name.substr(semicolon - dir_suffix.size(), dir_suffix.size()), dir_suffix)) {
        // CWD takes a directory by its name without ".DIR;1".
        entry.type = entry_type::directory;
        entry.name.assign(name.substr(0, semicolon - dir_suffix.size()));
    } else {
        // A file keeps its version: several versions of one file may be listed.
        entry.name.assign(name);
    }
    entry.size = *used * vms_block;
    entry.read_only = !owner_can_write;
    entry.modified_unix = utc_seconds((*date)[0], (*date)[1], (*date)[2], time);
    if (!entry.modified_unix)
        return std::nullopt;
    return finish_entry(std::move(entry));
}

// ---- AS/400 --------------------------------------------------------------------------

bool as400_object_type(std::string_view s) {
    if (s.size() < 3 || s.size() > 11 || s[0] != '*')
        return false;
    for (char c : s.substr(1))
        if (!is_upper_or_digit(c))
            return false;
    return true;
}

// The job's date format may put day, month or year first and is not in the line: a date
// is taken only when just one order gives a real date.
std::optional<std::int64_t> as400_date(std::string_view d, std::string_view t) {
    if (d.size() != 8 || d[2] != d[5] ||
        std::string_view("/.-").find(d[2]) == std::string_view::npos)
        return std::nullopt;
    const auto a = parse_small(d.substr(0, 2), 2, 99);
    const auto b = parse_small(d.substr(3, 2), 2, 99);
    const auto c = parse_small(d.substr(6, 2), 2, 99);
    const auto time = t.size() == 8 ? parse_clock(t, true) : std::nullopt;
    if (!a || !b || !c || !time)
        return std::nullopt;
    const auto full = [](int yy) { return yy + (yy < 40 ? 2000 : 1900); };
    const std::array<std::optional<std::int64_t>, 3> readings{
        utc_seconds(full(*c), *a, *b, *time), // month, day, year
        utc_seconds(full(*c), *b, *a, *time), // day, month, year
        utc_seconds(full(*a), *b, *c, *time), // year, month, day
    };
    std::optional<std::int64_t> found;
    for (const auto& r : readings) {
        if (!r)
            continue;
        if (found && *found != *r)
            return std::nullopt;
        found = r;
    }
    return found;
}

// ---- MVS -----------------------------------------------------------------------------

bool mvs_dataset_name(std::string_view s) {
    if (s.empty() || s.size() > 44 || s.front() == '.' || s.back() == '.')
        return false;
    for (char c : s)
        if (!is_upper_or_digit(c) && std::string_view("#$@-.{}").find(c) == std::string_view::npos)
            return false;
    return s.find("..") == std::string_view::npos;
}

bool mvs_record_format(std::string_view s) {
    return !s.empty() && s.size() <= 4 &&
           std::string_view("FVU").find(s[0]) != std::string_view::npos &&
           s.find_first_not_of("FVUBSAM") == std::string_view::npos;
}

bool mvs_slash_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '/' || s[7] != '/')
        return false;
    const auto y = parse_small(s.substr(0, 4), 4, 9999);
    const auto m = parse_small(s.substr(5, 2), 2, 12);
    const auto d = parse_small(s.substr(8, 2), 2, 31);
    return y && m && d && valid_date(*y, *m, *d);
}

std::optional<listing_entry> mvs_dataset(const std::array<token, 11>& t, std::size_t count) {
    if (count == 3 && t[0].text == "Pseudo" && t[1].text == "Directory" &&
        mvs_dataset_name(t[2].text)) {
        listing_entry entry;
        entry.type = entry_type::directory;
        entry.name.assign(t[2].text);
        return finish_entry(std::move(entry));
    }
    if (count != 10)
        return std::nullopt;
    const std::string_view volume = t[0].text;
    if (volume.size() > 6 || !all_digits(t[1].text) ||
        (!mvs_slash_date(t[2].text) && t[2].text != "**NONE**") || !all_digits(t[3].text) ||
        !all_digits(t[4].text) || !mvs_record_format(t[5].text) || !all_digits(t[6].text) ||
        !all_digits(t[7].text) || !mvs_dataset_name(t[9].text))
        return std::nullopt;
    for (char c : volume)
        if (!is_upper_or_digit(c) && std::string_view("#$@").find(c) == std::string_view::npos)
            return std::nullopt;
    const std::string_view organisation = t[8].text;
    listing_entry entry;
    if (organisation == "PO" || organisation == "PO-E")
        entry.type = entry_type::directory; // a partitioned dataset: its members are entries
    else if (organisation == "PS" || organisation == "DA")
        entry.type = entry_type::file;
    else if (organisation == "VS" || organisation == "IS")
        entry.type = entry_type::other;
    else
        return std::nullopt;
    entry.name.assign(t[9].text);
    return finish_entry(std::move(entry));
}

// A member with its ISPF statistics: name, version, created, changed date and time, and
// line counts (which are not bytes).
std::optional<listing_entry> mvs_member(const std::array<token, 11>& t, std::size_t count) {
    if (count != 9 || t[0].text.size() > 8 || !mvs_dataset_name(t[0].text) ||
        t[0].text.find('.') != std::string_view::npos)
        return std::nullopt;
    const std::string_view version = t[1].text;
    if (version.size() != 5 || version[2] != '.' || !all_digits(version.substr(0, 2)) ||
        !all_digits(version.substr(3)) || !mvs_slash_date(t[2].text) ||
        !mvs_slash_date(t[3].text) || !all_digits(t[5].text) || !all_digits(t[6].text) ||
        !all_digits(t[7].text))
        return std::nullopt;
    const auto time = parse_clock(t[4].text, true);
    if (!time)
        return std::nullopt;
    const std::string_view changed = t[3].text;
    listing_entry entry;
    entry.name.assign(t[0].text);
    entry.modified_unix = utc_seconds(*parse_small(changed.substr(0, 4), 4, 9999),
                                      *parse_small(changed.substr(5, 2), 2, 12),
                                      *parse_small(changed.substr(8, 2), 2, 31), *time);
    return finish_entry(std::move(entry));
}

} // namespace

std::optional<std::string_view> vms_name_only(std::string_view line) {
    std::array<token, 2> tokens{};
    if (line.empty() || is_blank(line[0]) || split_tokens(line, tokens) != 1 ||
        !vms_file_name(tokens[0].text))
        return std::nullopt;
    return tokens[0].text;
}

std::optional<listing_entry> parse_vms_details(std::string_view name, std::string_view details) {
    std::array<token, 6> tokens{};
    const std::size_t count = split_tokens(details, tokens);
    return vms_entry(name, tokens.data(), count);
}

std::optional<listing_entry> parse_vms(std::string_view line) {
    std::array<token, 7> tokens{};
    const std::size_t count = split_tokens(line, tokens);
    if (count < 3 || is_blank(line[0]) || !vms_file_name(tokens[0].text))
        return std::nullopt;
    return vms_entry(tokens[0].text, tokens.data() + 1, count - 1);
}

std::optional<listing_entry> parse_as400(std::string_view line) {
    std::array<token, 6> tokens{};
    const std::size_t count = split_tokens(line, tokens);
    listing_entry entry;
    std::size_t type_at = 0;
    if (count == 2 && tokens[0].text == "*MEM" && is_blank(line[0])) {
        // A member listed under its file, in the type column, with no owner, size or date.
        type_at = 0;
    } else if (count >= 6 && as400_object_type(tokens[4].text)) {
        const auto size = parse_u64(tokens[1].text);
        if (!size || tokens[2].text.size() != 8 || tokens[3].text.size() != 8 ||
            tokens[3].text[2] != ':')
            return std::nullopt;
        entry.size = *size;
        entry.modified_unix = as400_date(tokens[2].text, tokens[3].text);
        type_at = 4;
    } else {
        return std::nullopt;
    }
    const std::string_view type = tokens[type_at].text;
    std::string_view name = rest_after_blanks(line, tokens[type_at].end);
    if (name.size() > 1 && name.back() == '/') {
        name.remove_suffix(1);
        entry.type = entry_type::directory;
    } else if (type == "*DIR" || type == "*LIB" || type == "*FLR") {
        entry.type = entry_type::directory;
    } else if (type == "*FILE" || type == "*MEM" || type == "*STMF" || type == "*DOC") {
        entry.type = entry_type::file;
    } else {
        entry.type = entry_type::other; // programs, commands, data areas, ...
    }
    entry.name.assign(name);
    return finish_entry(std::move(entry));
}

std::optional<listing_entry> parse_mvs(std::string_view line) {
    std::array<token, 11> tokens{};
    const std::size_t count = split_tokens(line, tokens);
    if (auto entry = mvs_dataset(tokens, count))
        return entry;
    return mvs_member(tokens, count);
}

} // namespace vt::platform::wininet::detail
