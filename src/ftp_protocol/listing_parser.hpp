// Reads the lines of a server's directory listing into entries. LIST output comes in
// many forms (Unix `ls -l` and its variants, DOS/IIS, EPLF, VMS, NetWare, OS/2, AS/400,
// MVS, VxWorks, VShell, Connect:Enterprise), recognised line by line; MLSD output is a
// list of facts. A line that cannot be read with certainty gives no entry: the caller
// skips it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::platform::wininet {

enum class entry_type : std::uint8_t {
    file = 1,
    directory = 2,
    link = 3,  // a symbolic link (or a Windows junction), named by its own name
    other = 4, // a device, a fifo, a socket, or an object of no file-like kind
};

struct listing_entry {
    std::string name; // never empty, ".", "..", nor holding "/" or a control character
    entry_type type = entry_type::file;
    bool is_directory = false; // type == directory
    bool is_link = false;      // type == link
    bool read_only = false;
    bool hidden = false;    // the name starts with "."
    std::uint64_t size = 0; // bytes; 0 when the line gives none (VMS: used blocks of 512)
    std::optional<std::int64_t> modified_unix; // UTC seconds; none when the line has no time
    std::string link_target;                   // what a link points to, when the line says
    std::uint32_t mode = 0; // Unix permission bits (07777) when the line gives them, else 0
};

// The clock a listing is read against: now within the years 1 to 9999, and its year,
// worked out once for all the lines.
struct listing_clock {
    explicit listing_clock(std::int64_t now_unix);
    std::int64_t now;
    std::int64_t year;
    std::int64_t year_start_day; // days from 1970-01-01 to the year's January 1
    bool leap;
};

// One LIST line (a trailing CR or LF is ignored). now_unix is the current UTC time; it
// gives the year of dates shown without one (the year that puts the date nearest to now,
// so within six months of it). Returns none for "total N" lines and other headers, for
// "." and "..", for unsafe names and for lines of no known form.
std::optional<listing_entry> parse_list_line(std::string_view line, std::int64_t now_unix);

// One MLSD line ("fact=value;...; name"). Returns none for the "cdir" and "pdir" entries,
// for unsafe names and for lines whose facts cannot be read.
std::optional<listing_entry> parse_mlsd_line(std::string_view line);

// Reads a whole LIST reply, one line after another. Besides what parse_list_line reads,
// it joins the VMS form in which a long name stands alone on its line and its details
// follow on the next one.
class list_reader {
public:
    explicit list_reader(std::int64_t now_unix) : clock_(now_unix) {}

    // The entry that this line completes, if any.
    std::optional<listing_entry> line(std::string_view line);

private:
    listing_clock clock_;
    std::string pending_name_; // a VMS name waiting for its details line
};

} // namespace vt::platform::wininet
