// Listing lines to vt_ftp entries.
#include "vt_ftp/listing.hpp"

#include "ftp_protocol/listing_parser.hpp"

#include <climits>
#include <ctime>

namespace vt::handle_api {

namespace {

namespace wi = platform::wininet;

// The interface's type numbers for the parser's kinds.
int type_of(wi::entry_type type) {
    switch (type) {
    case wi::entry_type::directory:
        return VT_FTP_DIR;
    case wi::entry_type::link:
        return VT_FTP_LINK;
    case wi::entry_type::other:
        return VT_FTP_OTHER;
    case wi::entry_type::file:
    default:
        return VT_FTP_FILE;
    }
}

} // namespace

listing_reader::listing_reader(bool mlsd, std::uint64_t max_bytes)
    : mlsd_(mlsd), max_bytes_(max_bytes), list_(static_cast<std::int64_t>(std::time(nullptr))) {}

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
        mlsd_ ? wi::parse_mlsd_line(text) : list_.line(text);
    if (!parsed) {
        return VT_FTP_OK; // "total", ".", "..", unsafe names, unknown forms
    }
    line_text_.assign(text); // the entry's line, NUL-terminated; its room is kept
    vt_ftp_entry e{};
    e.name = parsed->name.c_str();
    e.size = parsed->size;
    e.mtime = parsed->modified_unix ? *parsed->modified_unix : INT64_MIN;
    e.type = type_of(parsed->type);
    e.mode = parsed->mode;
    e.line = line_text_.c_str();
    return fn(e) ? VT_FTP_OK : VT_FTP_E_CANCELLED;
}

} // namespace vt::handle_api
