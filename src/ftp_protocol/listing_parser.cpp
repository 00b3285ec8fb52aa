// The listing line entry points: each LIST line goes to the first format whose reader
// accepts it, so a listing may mix forms and one odd line spoils nothing. The readers are
// strict enough that no line fits two of them. EPLF and MLSD facts are read here; the
// other forms live in listing_unix.cpp, listing_dos.cpp and listing_hosts.cpp.
//
//   EPLF        "+i8388621.29609,m824255902,/,\tdev"
//   MLSD        "type=file;size=6000;modify=20261218150812;perm=radfw; f"
#include "ftp_protocol/listing_parser.hpp"

#include "ftp_protocol/listing_text.hpp"
#include "platform/ascii.hpp"

#include <limits>

namespace vt::platform::wininet {
namespace {

using namespace detail;

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_nocase(text.substr(0, prefix.size()), prefix);
}

std::string_view strip_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

std::optional<std::uint32_t> parse_octal_mode(std::string_view s) {
    if (s.empty() || s.size() > 7)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '7')
            return std::nullopt;
        value = value * 8 + static_cast<std::uint32_t>(c - '0');
    }
    return value & 07777u;
}

// ---- EPLF ----------------------------------------------------------------------------

std::optional<listing_entry> parse_eplf(std::string_view line) {
    const auto tab = line.find('\t');
    if (line.empty() || line[0] != '+' || tab == std::string_view::npos)
        return std::nullopt;
    std::string_view facts = line.substr(1, tab - 1);
    listing_entry entry;
    bool directory = false;
    bool retrievable = false;
    while (!facts.empty()) {
        const auto comma = facts.find(',');
        const std::string_view fact = facts.substr(0, comma);
        facts = comma == std::string_view::npos ? std::string_view{} : facts.substr(comma + 1);
        if (fact.empty())
            continue;
        const std::string_view value = fact.substr(1);
        switch (fact[0]) {
        case '/':
            directory = true;
            break;
        case 'r':
            retrievable = true;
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
                const auto mode = parse_octal_mode(value.substr(1));
                if (!mode)
                    return std::nullopt;
                entry.mode = *mode;
                entry.read_only = (*mode & 0200u) == 0;
            }
            break;
        default: // "i" (identity) and unknown facts say nothing we use
            break;
        }
    }
    // "/" says CWD works, "r" that RETR does; an entry with neither is of no known kind.
    entry.type = directory     ? entry_type::directory
                 : retrievable ? entry_type::file
                               : entry_type::other;
    entry.name = std::string(line.substr(tab + 1));
    return finish_entry(std::move(entry));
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

// The "type" fact: file, dir, the cdir/pdir marks (none), links with their target in
// "OS.unix=slink:target", and anything else (devices, fifos, unknown kinds) as other.
std::optional<entry_type> mlsd_type(std::string_view value, std::string& target) {
    if (equals_nocase(value, "cdir") || equals_nocase(value, "pdir"))
        return std::nullopt;
    if (equals_nocase(value, "file"))
        return entry_type::file;
    if (equals_nocase(value, "dir"))
        return entry_type::directory;
    if (starts_with_nocase(value, "OS.unix=slink") ||
        starts_with_nocase(value, "OS.unix=symlink")) {
        const auto colon = value.find(':');
        if (colon != std::string_view::npos)
            target.assign(value.substr(colon + 1));
        return entry_type::link;
    }
    return entry_type::other;
}

} // namespace

listing_clock::listing_clock(std::int64_t now_unix)
    : now(detail::clamp_now(now_unix)), year(platform::detail::civil_of(now).year),
      year_start_day(platform::detail::days_from_civil(year, 1, 1)),
      leap((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) {}

std::optional<listing_entry> parse_list_line(std::string_view line, std::int64_t now_unix) {
    return parse_list_line_at(line, listing_clock(now_unix));
}

std::optional<listing_entry> detail::parse_list_line_at(std::string_view line,
                                                        const listing_clock& clock) {
    line = strip_line_end(line);
    if (line.empty())
        return std::nullopt;
    if (line[0] == '+')
        return parse_eplf(line);
    // No line fits two readers, so their order only saves work: ls lines, the most
    // common, go first unless the line starts as the PC-born forms do.
    const bool pc_form = is_ascii_digit(line[0]) || is_blank(line[0]);
    if (!pc_form)
        if (auto entry = parse_unix(line, clock))
            return entry;
    for (const auto reader :
         {parse_dos, parse_os2, parse_vxworks, parse_vshell, parse_vms, parse_as400, parse_mvs})
        if (auto entry = reader(line))
            return entry;
    // "total N" and anything else that is not a mode column fails here too.
    return pc_form ? parse_unix(line, clock) : std::nullopt;
}

std::optional<listing_entry> list_reader::line(std::string_view text) {
    text = strip_line_end(text);
    if (!pending_name_.empty()) {
        const std::string name = std::move(pending_name_);
        pending_name_.clear();
        if (!text.empty() && is_blank(text[0]))
            if (auto entry = parse_vms_details(name, text))
                return entry;
    }
    if (const auto name = vms_name_only(text)) {
        pending_name_.assign(*name);
        return std::nullopt;
    }
    return parse_list_line_at(text, clock_);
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
            const auto type = mlsd_type(value, entry.link_target);
            if (!type)
                return std::nullopt;
            entry.type = *type;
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
        } else if (equals_nocase(name, "UNIX.mode")) {
            // The bits are extra: a value we cannot read leaves them unknown.
            entry.mode = parse_octal_mode(value).value_or(0);
        }
    }
    if (entry.type == entry_type::directory && !has_size && dir_size)
        entry.size = *dir_size;
    // A file one may neither write ("w") nor append to ("a") is read-only.
    if (has_perm && entry.type != entry_type::directory) {
        bool writable = false;
        for (char c : perm)
            writable = writable || ascii_lower(c) == 'w' || ascii_lower(c) == 'a';
        entry.read_only = !writable;
    }
    entry.name = std::string(line.substr(space + 1));
    return finish_entry(std::move(entry));
}

} // namespace vt::platform::wininet
