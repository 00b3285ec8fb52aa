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

// Names only, as ls prints them: each name with its line feed in one text, and where
// each starts. A listing's names cost their bytes and four more each, not an entry each.
class name_list {
public:
    // name holds no line feed (listing names hold no control character). False when
    // the names would pass 4 GiB, more than any listing may hold.
    bool add(std::string_view name);
    // By byte value, as std::string's operator< orders them.
    void sort();
    std::size_t size() const { return FStarts.size(); }
    // The i-th name with its line feed.
    std::string_view line(std::size_t i) const;

private:
    std::string FText;
    std::vector<std::uint32_t> FStarts;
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
