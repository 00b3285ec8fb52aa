// Reads one line of a server's directory listing into an entry. LIST output comes in
// the Unix `ls -l`, DOS/IIS and EPLF forms; MLSD output is a list of facts. A line that
// cannot be read with certainty gives no entry: the caller skips it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::platform::wininet {

struct listing_entry {
    std::string name; // never empty, ".", "..", nor holding "/" or a control character
    bool is_directory = false;
    bool is_link = false; // a symbolic link, named by its own name
    bool read_only = false;
    bool hidden = false; // the name starts with "."
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified_unix; // UTC seconds; none when the line has no time
};

// One LIST line (a trailing CR or LF is ignored). now_unix is the current UTC time; it
// gives the year of Unix dates shown with a time of day instead of a year. Returns none
// for "total N" lines, for "." and "..", for unsafe names and for lines of no known form.
std::optional<listing_entry> parse_list_line(std::string_view line, std::int64_t now_unix);

// One MLSD line ("fact=value;...; name"). Returns none for the "cdir" and "pdir" entries,
// for unsafe names and for lines whose facts cannot be read.
std::optional<listing_entry> parse_mlsd_line(std::string_view line);

} // namespace vt::platform::wininet
