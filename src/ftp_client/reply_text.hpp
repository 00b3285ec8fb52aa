// Reading the parts of a reply line: blanks, numbers and quoted names. Every function
// takes a view and a position and never reads past the view's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::ftp {

// Skips tab, LF, CR and space from pos; returns the first position past them.
std::size_t SkipBlanks(std::string_view text, std::size_t pos) noexcept;

// Reads an optionally signed decimal number after blanks from pos into n (0 when there
// are no digits) and returns the position after its last digit. Values beyond the
// range of n are clamped to it.
std::size_t ParseNumber(std::string_view text, std::size_t pos, std::int64_t& n) noexcept;
// The same for reply codes: the value is clamped to -65535..65535, because a code ends a
// request as a 16-bit ErrCode, and a wider one such as 65536 would wrap to 0, success.
std::size_t ParseNumber(std::string_view text, std::size_t pos, std::int32_t& n) noexcept;

// Reads a quoted name after blanks from pos into s: a doubled quote stands for one
// quote, a single quote ends the name, and whatever follows is ignored. s is empty when
// the first character after the blanks is not a quote. Returns the position after the
// closing quote (or where reading stopped).
std::size_t ParseQuoted(std::string_view text, std::size_t pos, std::string& s);

} // namespace vt::ftp
