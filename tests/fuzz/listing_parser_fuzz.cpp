// Arbitrary bytes as one listing line, in both parsers and with clocks at the ends of
// the range, and as a whole listing for the line reader. Whatever the input, an entry
// that comes back has a name the caller can use and a type its flags agree with, and
// the one-pass reading of plain ls lines gives what the full column scan gives.
#include "ftp_protocol/listing_parser.hpp"
#include "ftp_protocol/listing_text.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

using vt::platform::wininet::entry_type;
using vt::platform::wininet::listing_entry;

void check(const std::optional<listing_entry>& entry) {
    if (!entry)
        return;
    const std::string& name = entry->name;
    if (name.empty() || name == "." || name == ".." || entry->hidden != (name[0] == '.'))
        __builtin_trap();
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7f)
            __builtin_trap();
    }
    const auto type = entry->type;
    if (type != entry_type::file && type != entry_type::directory && type != entry_type::link &&
        type != entry_type::other)
        __builtin_trap();
    if (entry->is_directory != (type == entry_type::directory) ||
        entry->is_link != (type == entry_type::link) ||
        (type != entry_type::link && !entry->link_target.empty()) || entry->mode > 07777)
        __builtin_trap();
}

bool same(const std::optional<listing_entry>& a, const std::optional<listing_entry>& b) {
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->name == b->name && a->type == b->type && a->is_directory == b->is_directory &&
           a->is_link == b->is_link && a->read_only == b->read_only && a->hidden == b->hidden &&
           a->size == b->size && a->modified_unix == b->modified_unix &&
           a->link_target == b->link_target && a->mode == b->mode;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    for (const std::int64_t now :
         {std::int64_t{1797612840}, std::int64_t{0}, std::numeric_limits<std::int64_t>::min(),
          std::numeric_limits<std::int64_t>::max()})
        check(vt::platform::wininet::parse_list_line(line, now));
    check(vt::platform::wininet::parse_mlsd_line(line));
    for (const std::int64_t now : {std::int64_t{1797612840}, std::int64_t{1830297600}}) {
        const vt::platform::wininet::listing_clock clock(now);
        if (!same(vt::platform::wininet::detail::parse_unix(line, clock),
                  vt::platform::wininet::detail::parse_unix_scan(line, clock)))
            __builtin_trap();
    }

    vt::platform::wininet::list_reader reader(1797612840);
    std::string_view rest = line;
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        check(reader.line(rest.substr(0, lf)));
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    }
    return 0;
}
