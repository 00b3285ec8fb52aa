// Reading the parts of a reply's text.
#include "ftp_protocol/reply_text.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace vt::ftp_protocol {

namespace {

bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

} // namespace

std::size_t SkipBlanks(std::string_view text, std::size_t pos) noexcept {
    while (pos < text.size() && is_blank(text[pos])) {
        ++pos;
    }
    return pos;
}

std::size_t ParseNumber(std::string_view text, std::size_t pos, std::int64_t& n) noexcept {
    pos = SkipBlanks(text, pos);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Accumulate the magnitude in unsigned arithmetic and clamp, so that a hostile
    // run of digits cannot overflow.
    constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
    std::uint64_t magnitude = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
        ++pos;
    }
    const auto value = static_cast<std::int64_t>(magnitude);
    n = negative ? -value : value;
    return pos;
}

std::size_t ParseNumber(std::string_view text, std::size_t pos, std::int32_t& n) noexcept {
    std::int64_t wide = 0;
    pos = ParseNumber(text, pos, wide);
    constexpr std::int64_t high = std::numeric_limits<std::uint16_t>::max();
    constexpr std::int64_t low = -high;
    n = static_cast<std::int32_t>(wide < low ? low : (wide > high ? high : wide));
    return pos;
}

std::optional<std::int64_t> parse_size(std::string_view text, std::size_t pos) noexcept {
    pos = SkipBlanks(text, pos);
    const std::size_t first = pos;
    constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
    std::uint64_t value = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
        ++pos;
    }
    if (pos == first || (pos < text.size() && !is_blank(text[pos]))) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> announced_size(std::string_view text) noexcept {
    constexpr std::string_view word = "bytes";
    std::optional<std::int64_t> found;
    for (std::size_t open = text.find('('); open != std::string_view::npos;
         open = text.find('(', open + 1)) {
        const std::size_t close = text.find(')', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        // "(N bytes)": the size, then blanks and the word, then the parenthesis.
        std::string_view inside = text.substr(open + 1, close - open - 1);
        while (!inside.empty() && is_blank(inside.back())) {
            inside.remove_suffix(1);
        }
        if (inside.size() < word.size()) {
            continue;
        }
        const std::string_view unit = inside.substr(inside.size() - word.size());
        bool is_word = true;
        for (std::size_t i = 0; i < word.size(); ++i) {
            is_word = is_word && (unit[i] | 0x20) == word[i];
        }
        std::string_view count = inside.substr(0, inside.size() - word.size());
        if (!is_word || count.empty() || !is_blank(count.back())) {
            continue;
        }
        while (!count.empty() && is_blank(count.back())) {
            count.remove_suffix(1);
        }
        count.remove_prefix(std::min(SkipBlanks(count, 0), count.size()));
        if (count.find_first_of(" \t\r\n") != std::string_view::npos) {
            continue; // more than one word before "bytes"
        }
        if (const auto size = parse_size(count, 0)) {
            found = size;
        }
    }
    return found;
}

quoted_name read_quoted(std::string_view text, std::size_t pos) {
    quoted_name q;
    if (pos >= text.size() || text[pos] != '"') {
        q.end = pos;
        return q;
    }
    ++pos;
    while (pos < text.size() && text[pos] != '\r' && text[pos] != '\n') {
        if (text[pos] == '"') {
            if (pos + 1 < text.size() && text[pos + 1] == '"') {
                q.name += '"';
                pos += 2;
                continue;
            }
            q.closed = true;
            q.end = pos + 1;
            return q;
        }
        q.name += text[pos];
        ++pos;
    }
    q.end = pos;
    return q;
}

std::size_t ParseQuoted(std::string_view text, std::size_t pos, std::string& s) {
    quoted_name q = read_quoted(text, SkipBlanks(text, pos));
    s = std::move(q.name);
    return q.end;
}

std::optional<std::string> quoted_path(std::string_view reply_text) {
    const std::size_t open = reply_text.find('"');
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    quoted_name q = read_quoted(reply_text, open);
    if (!q.closed) {
        return std::nullopt;
    }
    return std::move(q.name);
}

} // namespace vt::ftp_protocol
