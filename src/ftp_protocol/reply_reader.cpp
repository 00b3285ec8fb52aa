// Splitting the control connection's bytes into reply lines, and the lines into replies.
#include "ftp_protocol/reply_reader.hpp"

#include <algorithm>
#include <cstring>

namespace vt::ftp_protocol {

std::span<char> reply_reader::free_space() noexcept {
    return {bytes_.data() + fill_, capacity - fill_};
}

void reply_reader::commit(std::size_t n) noexcept {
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
        end = pending.find("\r\n");
        end_size = 2;
    }
    if (end == std::string_view::npos) {
        return fill_ == capacity ? outcome::too_long : outcome::need_more;
    }
    std::size_t length = end;
    // A CR LF end read with accept_lf, or stray CRs before it, leave nothing behind.
    while (length > 0 && (pending[length - 1] == '\r' || pending[length - 1] == '\n')) {
        --length;
    }
    line.assign(pending.data(), length);
    const std::size_t consumed = end + end_size;
    std::memmove(bytes_.data(), bytes_.data() + consumed, fill_ - consumed);
    fill_ -= consumed;
    return outcome::line;
}

std::optional<reply_code> read_reply_code(std::string_view line) noexcept {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (line.size() < 3 || !digit(line[0]) || !digit(line[1]) || !digit(line[2])) {
        return std::nullopt;
    }
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') {
        return std::nullopt;
    }
    return reply_code{(line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'),
                      line.size() > 3 && line[3] == '-'};
}

reply_line reply_assembler::take(std::string_view line) noexcept {
    const std::optional<reply_code> code = read_reply_code(line);
    if (!open_) {
        if (!code) {
            return reply_line::stray;
        }
        code_ = code->value;
        open_ = code->continued;
        return open_ ? reply_line::part : reply_line::last;
    }
    if (!code || code->continued) {
        if (code && rule_ == multiline_end::any_code) {
            code_ = code->value;
        }
        return reply_line::part;
    }
    if (rule_ == multiline_end::same_code && code->value != code_) {
        return reply_line::part;
    }
    code_ = code->value;
    open_ = false;
    return reply_line::last;
}

} // namespace vt::ftp_protocol
