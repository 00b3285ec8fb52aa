// Splitting the control connection's bytes into reply lines.
#include "ftp_client/reply_reader.hpp"

#include <algorithm>
#include <cstring>

namespace vt::ftp {

std::span<char> reply_reader::free_space() noexcept {
    return {bytes_.data() + fill_, capacity - fill_};
}

void reply_reader::commit(std::size_t n) noexcept {
    // The cap keeps fill_ at or below capacity; otherwise capacity - fill_ would wrap to a huge
    // size.
    fill_ += std::min(n, capacity - fill_);
}

std::size_t reply_reader::append(std::string_view bytes) noexcept {
    const std::size_t n = std::min(bytes.size(), capacity - fill_);
    if (n > 0) {
        std::memcpy(bytes_.data() + fill_, bytes.data(), n);
        fill_ += n;
    }
    return n;
}

reply_reader::outcome reply_reader::next_line(bool accept_lf, std::string& line) {
    const std::string_view pending{bytes_.data(), fill_};
    std::size_t end = std::string_view::npos; // position of the line end
    std::size_t end_size = 0;
    if (accept_lf) {
        end = pending.find('\n');
        end_size = 1;
    } else {
        // A CR at the end of the pending bytes is no match until its LF arrives, so a pair split
        // over two receives still ends one line.
        end = pending.find("\r\n");
        end_size = 2;
    }
    if (end == std::string_view::npos) {
        // Neither outcome removes bytes or changes line, so the next call searches the same bytes
        // again from the start.
        return fill_ == capacity ? outcome::too_long : outcome::need_more;
    }
    std::size_t length = end;
    // A CR LF end read with accept_lf, or stray CRs before it, leave nothing behind.
    while (length > 0 && (pending[length - 1] == '\r' || pending[length - 1] == '\n')) {
        --length;
    }
    line.assign(pending.data(), length);
    const std::size_t consumed = end + end_size;
    // The line is copied out first because pending views this buffer. The ranges may overlap,
    // hence memmove: from "220 Hi\r\n331", 8 bytes go and 3 move to the front.
    std::memmove(bytes_.data(), bytes_.data() + consumed, fill_ - consumed);
    fill_ -= consumed;
    return outcome::line;
}

bool is_final_reply_line(std::string_view line) noexcept {
    std::size_t pos = 0;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
        ++pos;
    }
    if (pos == 0) {
        return false;
    }
    // The length test comes first so that line[pos] is not read past the end.
    return pos == line.size() || line[pos] != '-';
}

} // namespace vt::ftp
