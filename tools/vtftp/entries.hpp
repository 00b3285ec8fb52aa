// The entries that find prints, as lines for people or as JSON for programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::tool {

struct find_entry {
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t attributes = 0;    // the library's VT_FTP_ATTR_* bits
    std::uint32_t dos_date_time = 0; // DOS date in bits 16-31, time in 0-15, local time
};

// "2026-12-18 15:08:42" from a DOS date and time; empty when the date part is 0 or its
// month or day is out of range.
std::string format_dos_time(std::uint32_t dos_date_time, char separator = ' ');

// "d          -  2026-12-18 15:08:42  pub" or "-       6000  2026-12-18 15:08:42  f":
// the kind (d directory, - other), the size (- for directories), the time, the name.
std::string format_entry_line(const find_entry& entry);

// A JSON array with one object per entry: name, type ("dir" or "file"), size,
// attributes and modified (ISO 8601 local time, null when unknown). Names that are not
// valid UTF-8 keep each stray byte as the code point of the same value.
std::string format_entries_json(const std::vector<find_entry>& entries);

// text as a JSON string literal, quotes included.
std::string json_string(std::string_view text);

} // namespace vt::tool
