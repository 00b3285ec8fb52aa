// Directory searches of the system engine: the listing of a search text turned into
// find-data blocks.
#pragma once

#include "ftp_protocol/listing_parser.hpp"
#include "system_engine/ftp_session.hpp"
#include "system_engine/wininet.hpp"
#include "vt_ftplib.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::platform::wininet::detail {

// Longest name a find-data block holds (without its NUL).
constexpr std::size_t max_find_name = 259;
// Most listing text one search reads (256 MiB): room for directories of millions of
// entries (a million take some 60 MB of LIST text). More fails the search with
// ERROR_NOT_ENOUGH_MEMORY: a listing without end must not take all memory.
constexpr std::size_t max_listing_size = max_listing_bytes;

// Where a search puts the entries it reads, in the listing's order.
class entry_sink {
public:
    // Takes the entry unless a find-data block cannot hold it (see to_find_data): false
    // then. May raise std::bad_alloc (or whatever the sink's owner raises).
    virtual bool add(const listing_entry& entry) = 0;
    // Forgets every entry taken so far.
    virtual void clear() = 0;
    virtual bool empty() const = 0;

protected:
    ~entry_sink() = default;
};

// The entries of one search, kept small (a million-entry directory is a million of
// these); each becomes a find-data block only when it is handed out.
class found_entries final : public entry_sink {
public:
    bool add(const listing_entry& entry) override;
    void clear() override;
    std::size_t size() const { return items_.size(); }
    bool empty() const override { return items_.empty(); }
    // The find-data block of entry i (i < size()).
    VT_FTP_FIND_DATA block(std::size_t i) const;

private:
    // 24 bytes: a million entries and their listing text fit in twice the text.
    struct item {
        std::uint64_t size;
        std::int64_t modified_unix;
        std::uint32_t name_offset; // into names_; the listing cap keeps it below 2^32
        std::uint16_t name_length; // at most max_find_name
        bool has_modified : 1;
        bool is_directory : 1;
        bool is_link : 1;
        bool read_only : 1;
        bool hidden : 1;
    };
    static_assert(max_find_name <= 0xFFFF);
    static_assert(sizeof(item) == 24);
    std::vector<item> items_;
    std::string names_; // every entry's name, one after the other
};

// Lists what `search` names (empty: the working directory; a directory; a file; or a
// directory followed by a pattern with "*" and "?" in its last part) with MLSD when the
// server offers it, else LIST, and adds each entry that the listing parser reads (other
// lines are skipped); lines are taken as they arrive, so the listing text is never held
// whole. 0, ERROR_NO_MORE_FILES when nothing was found, ERROR_NOT_ENOUGH_MEMORY when the
// listing exceeds max_listing_size or its entries find no room (never a part of the
// listing passed off as the whole), or the failure of the listing. The control
// connection stays in step in every case the server allows.
std::uint32_t find_entries(ftp_session& session, std::string_view search, entry_sink& out);

// One entry as a find-data block: attributes (0x10 directory, 0x80 a plain file, 0x01
// read-only, 0x02 hidden), the time as a UTC file time in all three time fields, the
// size in two halves, the name. Links, devices and other kinds are plain files here.
// None for a name longer than max_find_name bytes, which the block cannot hold.
std::optional<VT_FTP_FIND_DATA> to_find_data(const listing_entry& entry);
// The same into `data`; false (data unspecified) for a name the block cannot hold.
bool to_find_data(const listing_entry& entry, VT_FTP_FIND_DATA& data);

// Matches name against a pattern of "*" (any run), "?" (any one byte) and literal bytes,
// letter case kept; "*.*" matches every name.
bool wildcard_match(std::string_view pattern, std::string_view name);

} // namespace vt::platform::wininet::detail
