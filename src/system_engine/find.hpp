// Directory searches of the system engine: the listing of a search text turned into
// find-data blocks.
#pragma once

#include "ftp_protocol/listing_parser.hpp"
#include "system_engine/ftp_session.hpp"
#include "vt_ftplib.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vt::platform::wininet::detail {

// Longest name a find-data block holds (without its NUL).
constexpr std::size_t max_find_name = 259;
// Most listing text one search reads (some 200,000 entries); more fails the search with
// ERROR_NOT_ENOUGH_MEMORY.
constexpr std::size_t max_listing_size = 16 * 1024 * 1024;

// Lists what `search` names (empty: the working directory; a directory; a file; or a
// directory followed by a pattern with "*" and "?" in its last part) with MLSD when the
// server offers it, else LIST, and appends one block per entry that the listing parser
// reads (other lines are skipped). 0, ERROR_NO_MORE_FILES when nothing was found, or the
// failure of the listing.
std::uint32_t find_entries(ftp_session& session, std::string_view search,
                           std::vector<VT_FTP_FIND_DATA>& out);

// One entry as a find-data block: attributes (0x10 directory, 0x80 a plain file, 0x01
// read-only, 0x02 hidden), the time as a UTC file time in all three time fields, the
// size in two halves, the name. Links, devices and other kinds are plain files here.
// None for a name longer than max_find_name bytes, which the block cannot hold.
std::optional<VT_FTP_FIND_DATA> to_find_data(const listing_entry& entry);

// Matches name against a pattern of "*" (any run), "?" (any one byte) and literal bytes,
// letter case kept; "*.*" matches every name.
bool wildcard_match(std::string_view pattern, std::string_view name);

} // namespace vt::platform::wininet::detail
