// Listing lines to vt_ftp entries.
#include "vt_ftp/listing.hpp"

#include "ftp_protocol/listing_parser.hpp"
#include "platform/ascii.hpp"

#include <climits>
#include <ctime>

namespace vt::handle_api {

namespace {

namespace wi = platform::wininet;

// Permission bits of an `ls -l` mode field ("-rwxr-x---"), 0 when the line has none.
std::uint32_t unix_mode(std::string_view line) {
    if (line.size() < 10 || std::string_view("-dlbcps").find(line[0]) == std::string_view::npos) {
        return 0;
    }
    std::uint32_t mode = 0;
    constexpr char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        const char c = line[static_cast<std::size_t>(i) + 1];
        if (c == letters[i] || ((i % 3) == 2 && (c == 's' || c == 't'))) {
            mode |= 1u << (8 - i);
        } else if (c != '-' && !((i % 3) == 2 && (c == 'S' || c == 'T'))) {
            return 0;
        }
    }
    return mode;
}

// The "UNIX.mode" fact of an MLSD line (octal), 0 without one.
std::uint32_t mlsd_mode(std::string_view line) {
    const std::string_view facts = line.substr(0, line.find(' '));
    std::size_t at = 0;
    while (at < facts.size()) {
        const std::size_t end = facts.find(';', at);
        const std::string_view fact = facts.substr(at, end - at);
        at = end == std::string_view::npos ? facts.size() : end + 1;
        const std::size_t eq = fact.find('=');
        if (eq == std::string_view::npos ||
            !platform::equals_nocase(fact.substr(0, eq), "UNIX.mode")) {
            continue;
        }
        std::uint32_t mode = 0;
        for (char c : fact.substr(eq + 1)) {
            if (c < '0' || c > '7') {
                return 0;
            }
            mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
        }
        return mode & 07777;
    }
    return 0;
}

} // namespace

listing_reader::listing_reader(bool mlsd, std::uint64_t max_bytes)
    : mlsd_(mlsd), max_bytes_(max_bytes), now_(static_cast<std::int64_t>(std::time(nullptr))) {}

int listing_reader::feed(const char* data, std::size_t n, const entry_fn& fn) {
    bytes_ += n;
    if (bytes_ > max_bytes_) {
        return VT_FTP_E_TOO_BIG;
    }
    std::string_view chunk(data, n);
    while (!chunk.empty()) {
        const std::size_t lf = chunk.find('\n');
        if (lf == std::string_view::npos) {
            pending_.append(chunk);
            break;
        }
        int rc;
        if (pending_.empty()) {
            rc = line(chunk.substr(0, lf), fn);
        } else {
            pending_.append(chunk.substr(0, lf));
            rc = line(pending_, fn);
            pending_.clear();
        }
        if (rc != VT_FTP_OK) {
            return rc;
        }
        chunk.remove_prefix(lf + 1);
    }
    return VT_FTP_OK;
}

int listing_reader::finish(const entry_fn& fn) {
    if (pending_.empty()) {
        return VT_FTP_OK;
    }
    const std::string last = std::move(pending_);
    pending_.clear();
    return line(last, fn);
}

int listing_reader::line(std::string_view text, const entry_fn& fn) {
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return VT_FTP_OK;
    }
    const std::optional<wi::listing_entry> parsed =
        mlsd_ ? wi::parse_mlsd_line(text) : wi::parse_list_line(text, now_);
    if (!parsed) {
        return VT_FTP_OK; // "total", ".", "..", unsafe names, unknown forms
    }
    const std::string line_copy(text);
    vt_ftp_entry e{};
    e.name = parsed->name.c_str();
    e.size = parsed->size;
    e.mtime = parsed->modified_unix ? *parsed->modified_unix : INT64_MIN;
    e.type = parsed->is_link ? VT_FTP_LINK : parsed->is_directory ? VT_FTP_DIR : VT_FTP_FILE;
    e.mode = mlsd_ ? mlsd_mode(text) : unix_mode(text);
    e.line = line_copy.c_str();
    return fn(e) ? VT_FTP_OK : VT_FTP_E_CANCELLED;
}

} // namespace vt::handle_api
