// Listings into find-data blocks for FtpFindFirstFileA.
#include "system_engine/find.hpp"

#include "platform/kernel32.hpp"
#include "system_engine/error_codes.hpp"
#include "system_engine/file_transfer.hpp"

#include <cstring>
#include <ctime>
#include <string>

namespace vt::platform::wininet::detail {

namespace {

constexpr std::uint32_t attribute_readonly = 0x01;
constexpr std::uint32_t attribute_hidden = 0x02;
constexpr std::uint32_t attribute_directory = 0x10;
constexpr std::uint32_t attribute_normal = 0x80;

// Seconds from 1601-01-01 to 1970-01-01, and file-time ticks per second.
constexpr std::int64_t epoch_difference = 11644473600;
constexpr std::int64_t ticks_per_second = 10000000;

struct search_parts {
    std::string directory; // what the listing command is given ("" for the working one)
    std::string pattern;   // empty: every entry
    bool exact = false;    // the search names one path (a directory or a file)
};

bool has_wildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

search_parts split_search(std::string_view search) {
    search_parts parts;
    const std::size_t slash = search.rfind('/');
    const std::string_view last =
        slash == std::string_view::npos ? search : search.substr(slash + 1);
    if (!has_wildcard(last)) {
        parts.directory.assign(search);
        parts.exact = !search.empty();
        return parts;
    }
    parts.pattern.assign(last);
    if (slash != std::string_view::npos) {
        parts.directory.assign(search.substr(0, slash == 0 ? 1 : slash));
    }
    return parts;
}

std::string_view base_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Longest listing line kept for the parser. Real entry lines are far shorter (a name
// and a link target of 4096 bytes each); a longer line is no entry and is skipped.
constexpr std::size_t max_listing_line = 64 * 1024;

// Hands each line of a listing (without its line end) to `take` as it arrives.
template <class Take> std::uint32_t read_lines(file_transfer& listing, Take&& take) {
    std::string partial;   // the start of a line whose end has not come yet
    bool overlong = false; // the line being read is past max_listing_line: skipped
    std::size_t total = 0;
    for (;;) {
        // Each piece as it arrives, read where the transfer received it.
        std::string_view rest;
        if (const std::uint32_t r = listing.read_some(rest); r != 0) {
            return r;
        }
        if (rest.empty()) {
            break;
        }
        total += rest.size();
        if (total > max_listing_size) {
            // A listing without end would take all memory; the close drops it.
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        for (std::size_t lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
            std::string_view line = rest.substr(0, lf);
            rest.remove_prefix(lf + 1);
            if (overlong) {
                overlong = false;
                continue;
            }
            if (!partial.empty()) {
                partial.append(line);
                line = partial;
            }
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            take(line);
            partial.clear();
        }
        if (!overlong) {
            partial.append(rest);
            if (partial.size() > max_listing_line) {
                overlong = true;
                partial.clear();
            }
        }
    }
    if (!partial.empty()) {
        // The last line may lack its line end.
        std::string_view line = partial;
        if (line.back() == '\r') {
            line.remove_suffix(1);
        }
        take(line);
    }
    return 0;
}

// Reads a whole listing from the data connection, line by line.
template <class Take>
std::uint32_t read_listing(ftp_session& session, std::string_view verb, std::string_view arg,
                           Take&& take) {
    file_transfer listing(session, false);
    std::uint32_t r = listing.open(verb, arg, 'A');
    if (r == 0) {
        try {
            r = read_lines(listing, take);
        } catch (const std::bad_alloc&) {
            // No room for what the directory holds: a failure, never a truncated listing.
            // The close below still takes the server's final reply.
            r = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    const std::uint32_t closed = listing.close();
    return r != 0 ? r : closed;
}

// The facts of a single path over the control connection (MLST), for a search that names
// a file: MLSD lists directories only.
std::uint32_t mlst_entry(ftp_session& session, std::string_view path, entry_sink& out) {
    ftp_reply reply;
    if (const std::uint32_t r = session.exchange("MLST", path, reply); r != 0) {
        return r;
    }
    if (reply.kind() != 2) {
        return ERROR_INTERNET_EXTENDED_ERROR;
    }
    std::string_view text = reply.text;
    while (!text.empty()) {
        const std::size_t eol = text.find("\r\n");
        const std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 2);
        const std::size_t facts_end = line.find("; ");
        if (line.empty() || line.front() != ' ' || facts_end == std::string_view::npos) {
            continue;
        }
        // The server names the path as asked; the entry is its last part.
        std::string entry_line(line.substr(1, facts_end));
        entry_line += ' ';
        entry_line += base_name(line.substr(facts_end + 2));
        if (const std::optional<listing_entry> entry = parse_mlsd_line(entry_line)) {
            out.add(*entry);
        }
    }
    return 0;
}

} // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*") {
        return true;
    }
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

namespace {

// The block of one entry whose name fits (at most max_find_name bytes).
void fill_find_data(VT_FTP_FIND_DATA& data, std::string_view name, bool is_directory,
                    bool read_only, bool hidden, std::uint64_t size,
                    std::optional<std::int64_t> modified_unix) {
    std::memset(&data, 0, sizeof data);
    std::uint32_t attributes = is_directory ? attribute_directory : 0;
    if (read_only) {
        attributes |= attribute_readonly;
    }
    if (hidden) {
        attributes |= attribute_hidden;
    }
    data.dwFileAttributes = attributes == 0 ? attribute_normal : attributes;
    if (modified_unix && *modified_unix >= -epoch_difference) {
        const auto ticks =
            static_cast<std::uint64_t>((*modified_unix + epoch_difference) * ticks_per_second);
        const VT_FTP_FILETIME time{static_cast<std::uint32_t>(ticks),
                                   static_cast<std::uint32_t>(ticks >> 32)};
        data.ftCreationTime = time;
        data.ftLastAccessTime = time;
        data.ftLastWriteTime = time;
    }
    data.nFileSizeHigh = static_cast<std::uint32_t>(size >> 32);
    data.nFileSizeLow = static_cast<std::uint32_t>(size);
    std::memcpy(data.cFileName, name.data(), name.size());
}

} // namespace

bool to_find_data(const listing_entry& entry, VT_FTP_FIND_DATA& data) {
    if (entry.name.size() > max_find_name) {
        // A shortened name would belong to no file on the server.
        return false;
    }
    fill_find_data(data, entry.name, entry.is_directory, entry.read_only, entry.hidden, entry.size,
                   entry.modified_unix);
    return true;
}

std::optional<VT_FTP_FIND_DATA> to_find_data(const listing_entry& entry) {
    VT_FTP_FIND_DATA data;
    if (!to_find_data(entry, data)) {
        return std::nullopt;
    }
    return data;
}

bool found_entries::add(const listing_entry& entry) {
    if (entry.name.size() > max_find_name) {
        return false; // no block can hold it (see to_find_data)
    }
    item it{};
    it.size = entry.size;
    it.has_modified = entry.modified_unix.has_value();
    it.modified_unix = entry.modified_unix.value_or(0);
    it.name_offset = static_cast<std::uint32_t>(names_.size());
    it.name_length = static_cast<std::uint16_t>(entry.name.size());
    it.is_directory = entry.is_directory;
    it.is_link = entry.is_link;
    it.read_only = entry.read_only;
    it.hidden = entry.hidden;
    names_.append(entry.name);
    try {
        items_.push_back(it);
    } catch (...) {
        names_.resize(it.name_offset);
        throw;
    }
    return true;
}

void found_entries::clear() {
    items_ = {};
    names_ = {};
}

VT_FTP_FIND_DATA found_entries::block(std::size_t i) const {
    const item& it = items_[i];
    VT_FTP_FIND_DATA data;
    fill_find_data(data, std::string_view(names_).substr(it.name_offset, it.name_length),
                   it.is_directory, it.read_only, it.hidden, it.size,
                   it.has_modified ? std::optional<std::int64_t>(it.modified_unix) : std::nullopt);
    return data;
}

std::uint32_t find_entries(ftp_session& session, std::string_view search, entry_sink& out) {
    const search_parts parts = split_search(search);
    const bool mlsd = session.offers_mlsd();
    list_reader reader(static_cast<std::int64_t>(std::time(nullptr)));
    // A LIST of one file may show the path as it was asked for; the entry is its last part.
    const bool path_named = parts.exact && parts.directory.find('/') != std::string::npos;
    const std::string path_suffix = ' ' + parts.directory;
    std::string fixed;
    const auto take = [&](std::string_view line) {
        if (!mlsd && path_named && line.size() > path_suffix.size() &&
            line.substr(line.size() - path_suffix.size()) == path_suffix) {
            fixed.assign(line.substr(0, line.size() - path_suffix.size() + 1));
            fixed += base_name(parts.directory);
            line = fixed;
        }
        const std::optional<listing_entry> entry = mlsd ? parse_mlsd_line(line) : reader.line(line);
        if (entry && (parts.pattern.empty() || wildcard_match(parts.pattern, entry->name))) {
            out.add(*entry);
        }
    };
    std::uint32_t r = read_listing(session, mlsd ? "MLSD" : "LIST", parts.directory, take);
    if (r == ERROR_INTERNET_EXTENDED_ERROR && mlsd && parts.exact &&
        session.control().broken() == 0) {
        // MLSD refuses a file; ask for that one path instead.
        out.clear();
        r = mlst_entry(session, parts.directory, out);
    }
    if (r != 0) {
        return r;
    }
    return out.empty() ? ERROR_NO_MORE_FILES : 0;
}

} // namespace vt::platform::wininet::detail
