// Turns the bytes of a listing into entries: splits lines in any chunking, reads each
// with the project's listing parser (MLSD facts or LIST lines), and keeps the total
// within the listing limit.
#pragma once

#include "ftp_protocol/listing_parser.hpp"
#include "vt_ftp.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vt::handle_api {

class listing_reader {
public:
    // Returns false to stop the listing.
    using entry_fn = std::function<bool(const vt_ftp_entry&)>;

    listing_reader(bool mlsd, std::uint64_t max_bytes);

    // Takes the next bytes; each whole line becomes an entry for fn. VT_FTP_OK,
    // VT_FTP_E_CANCELLED when fn said stop, VT_FTP_E_TOO_BIG past the limit.
    int feed(const char* data, std::size_t n, const entry_fn& fn);
    // The last line when the listing did not end with a line end.
    int finish(const entry_fn& fn);
    std::uint64_t bytes() const { return bytes_; }

private:
    int line(std::string_view text, const entry_fn& fn);

    bool mlsd_;
    std::uint64_t max_bytes_;
    std::uint64_t bytes_ = 0;
    platform::wininet::list_reader list_; // LIST lines; some forms span two lines
    std::string pending_;
    std::string line_text_; // the line of the entry being handed out
};

} // namespace vt::handle_api
