// The entries that find and ls --json print, as lines for people or as JSON for programs.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vt::tool {

enum class entry_kind { file, dir, link, other };

struct find_entry {
    std::string name; // a path relative to where the listing started
    std::uint64_t size = 0;
    entry_kind kind = entry_kind::file;
    std::int64_t mtime = std::numeric_limits<std::int64_t>::min(); // UTC seconds; min: unknown
    std::uint32_t mode = 0;                                        // permission bits; 0 unknown
};

// "2026-12-18 15:08:42" (UTC) from seconds since 1970; empty when unknown.
std::string format_utc_time(std::int64_t mtime, char separator = ' ');

// "d           -  2026-12-18 15:08:42  pub" or "-        6000  2026-12-18 15:08:42  f":
// the kind (d directory, l link, - file, ? other), the size (- for directories), the
// time (UTC), the name.
std::string format_entry_line(const find_entry& entry);

// A JSON array with one object per entry: name, type ("file", "dir", "link", "other"),
// size, mode (null when unknown) and modified (ISO 8601 UTC, null when unknown). Names
// that are not valid UTF-8 keep each stray byte as the code point of the same value.
std::string format_entries_json(const std::vector<find_entry>& entries);

// text as a JSON string literal, quotes included.
std::string json_string(std::string_view text);

} // namespace vt::tool
