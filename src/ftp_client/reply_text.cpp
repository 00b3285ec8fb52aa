// Reading the parts of a reply line.
#include "ftp_client/reply_text.hpp"

#include <limits>

namespace vt::ftp {

namespace {

// Small scanners that walk a reply line by position: each returns where it stopped, so calls can
// be chained. Both number and name parsing skip blanks first, and malformed input yields 0 or an
// empty or partial string instead of an error.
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
        // The test runs before multiplying, so nothing wraps: after 922337203685477580 a 7 gives
        // exactly the limit, while an 8 clamps to it. Once clamped, the value stays there while
        // the remaining digits are still consumed.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
        ++pos;
    }
    const auto value = static_cast<std::int64_t>(magnitude);
    n = negative ? -value : value;
    return pos;
}

std::size_t ParseNumber(std::string_view text, std::size_t pos, std::int32_t& n) noexcept {
    std::int64_t wide = 0;
    // The 64-bit type of wide selects the other overload; passing n would recurse endlessly.
    pos = ParseNumber(text, pos, wide);
    constexpr std::int64_t high = std::numeric_limits<std::uint16_t>::max();
    constexpr std::int64_t low = -high;
    n = static_cast<std::int32_t>(wide < low ? low : (wide > high ? high : wide));
    return pos;
}

std::size_t ParseQuoted(std::string_view text, std::size_t pos, std::string& s) {
    s.clear();
    pos = SkipBlanks(text, pos);
    if (pos >= text.size() || text[pos] != '"') {
        return pos;
    }
    ++pos;
    while (pos < text.size()) {
        if (text[pos] == '"') {
            // The bounds check lets a quote at the very end close the name. For "a""b" the result
            // is a"b.
            if (pos + 1 < text.size() && text[pos + 1] == '"') {
                s += '"';
                pos += 2;
                continue;
            }
            return pos + 1;
        }
        s += text[pos];
        ++pos;
    }
    // Without a closing quote, s keeps everything read up to the end.
    return pos;
}

} // namespace vt::ftp
