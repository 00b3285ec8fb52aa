// Reading the parts of a reply's text: blanks, numbers, sizes and quoted names. Every
// function takes a view and a position and never reads past the view's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::ftp_protocol {

// Skips tab, LF, CR and space from pos; returns the first position past them.
std::size_t SkipBlanks(std::string_view text, std::size_t pos) noexcept;

// Reads an optionally signed decimal number after blanks from pos into n (0 when there
// are no digits) and returns the position after its last digit. Values beyond the
// range of n are clamped to it.
std::size_t ParseNumber(std::string_view text, std::size_t pos, std::int64_t& n) noexcept;
// The same for reply codes: the value is clamped to -65535..65535, because a code ends a
// request as a 16-bit ErrCode, and a wider one such as 65536 would wrap to 0, success.
std::size_t ParseNumber(std::string_view text, std::size_t pos, std::int32_t& n) noexcept;

// The size in a SIZE reply's text (RFC 3659), read after blanks from pos: decimal
// digits that end the text or are followed by a blank. Nothing (an unknown size) for a
// sign, no digits, other characters right after them, or a value beyond 64 bits.
std::optional<std::int64_t> parse_size(std::string_view text, std::size_t pos) noexcept;

// The byte count an opening reply (150 or 125) announces, as in "150 Opening BINARY mode
// data connection for f (1000000 bytes)." (vsftpd, ProFTPD): a parenthesis holding
// blanks, a size as parse_size reads it, blanks, the word "bytes" in any case and ")".
// The last such group counts, since the file name shown before it may hold one too.
// Nothing when the text holds none.
std::optional<std::int64_t> announced_size(std::string_view text) noexcept;

// A quoted name read from the quote at pos: a doubled quote stands for one quote, a
// single quote ends the name. Reading also stops at a CR or LF, since a name never
// spans lines; closed tells whether the closing quote was found.
struct quoted_name {
    std::string name;
    bool closed = false;
    std::size_t end = 0; // position after the closing quote, or where reading stopped
};
quoted_name read_quoted(std::string_view text, std::size_t pos);

// Reads a quoted name after blanks from pos into s with read_quoted, and keeps what
// was read even when the closing quote is missing. s is empty when the first character
// after the blanks is not a quote. Returns the position after the closing quote (or
// where reading stopped). The socket client reads 257 replies and the like with it.
std::size_t ParseQuoted(std::string_view text, std::size_t pos, std::string& s);

// The path of a 257 reply's whole text (RFC 959): the name in the first quotes found,
// wherever they stand. Nothing when there is no quote or the name is not closed on its
// line. The system engine reads 257 replies with it.
std::optional<std::string> quoted_path(std::string_view reply_text);

} // namespace vt::ftp_protocol
