#include "ftp_client/data_replies.hpp"

#include <array>

namespace vt::ftp {
namespace {

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t';
}

// Reads an unsigned decimal number between optional blanks, ending at stop; the number
// must have 1 to 9 digits. Moves pos past stop.
std::optional<std::uint32_t> read_part(std::string_view text, std::size_t& pos, char stop) {
    while (pos < text.size() && is_blank(text[pos]))
        ++pos;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && is_digit(text[pos]) && digits < 10) {
        value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
        ++digits;
        ++pos;
    }
    while (pos < text.size() && is_blank(text[pos]))
        ++pos;
    if (digits == 0 || digits > 9 || pos >= text.size() || text[pos] != stop)
        return std::nullopt;
    ++pos;
    return value;
}

// The four parts of a dotted IPv4 address, each at most 255.
std::optional<std::array<std::uint32_t, 4>> split_address(std::string_view address) {
    std::array<std::uint32_t, 4> parts{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t value = 0;
        std::size_t digits = 0;
        while (pos < address.size() && is_digit(address[pos]) && digits < 4) {
            value = value * 10 + static_cast<std::uint32_t>(address[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return std::nullopt;
        parts[i] = value;
        if (i < 3) {
            if (pos >= address.size() || address[pos] != '.')
                return std::nullopt;
            ++pos;
        }
    }
    if (pos != address.size())
        return std::nullopt;
    return parts;
}

// Reads 1 to 18 decimal digits at pos (so the value fits 64 bits) and moves pos past
// them; nothing when there are none or more.
std::optional<std::int64_t> read_count(std::string_view text, std::size_t& pos) {
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        if (++digits > 18)
            return std::nullopt;
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

bool is_word_bytes(std::string_view text, std::size_t pos) noexcept {
    constexpr std::string_view word = "bytes";
    if (text.size() - pos < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((text[pos + i] | 0x20) != word[i])
            return false;
    return true;
}

} // namespace

std::optional<passive_address> parse_passive_reply(std::string_view line) {
    std::size_t pos = line.find('(');
    if (pos == std::string_view::npos)
        return std::nullopt;
    ++pos;
    passive_address result;
    for (int i = 0; i < 4; ++i) {
        const auto part = read_part(line, pos, ',');
        if (!part || *part > 255)
            return std::nullopt;
        if (i > 0)
            result.address += '.';
        result.address += std::to_string(*part);
    }
    const auto high = read_part(line, pos, ',');
    const auto low = high ? read_part(line, pos, ')') : std::nullopt;
    if (!low)
        return std::nullopt;
    result.port = static_cast<std::uint16_t>((*high * 256u + *low) & 0xFFFFu);
    if (result.port == 0)
        return std::nullopt;
    return result;
}

std::optional<std::string> port_command(std::string_view address, std::uint16_t port) {
    const auto parts = split_address(address);
    if (!parts)
        return std::nullopt;
    std::string command = "PORT ";
    for (std::uint32_t part : *parts)
        command += std::to_string(part) + ',';
    command += std::to_string(port >> 8) + ',' + std::to_string(port & 0xFF);
    return command;
}

std::string transfer_stats_text(std::int64_t bytes, std::int64_t elapsed_ms) {
    std::string text = std::to_string(bytes) + " bytes received/sent in " +
                       std::to_string(elapsed_ms / 1000) + " seconds";
    if (elapsed_ms != 0) {
        const std::int64_t rate =
            bytes <= 32767 ? bytes * 1000 / elapsed_ms : (bytes / elapsed_ms) * 1000;
        text += " (" + std::to_string(rate) + " Bytes/sec)";
    }
    return text;
}

std::optional<std::int64_t> parse_size_text(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && is_blank(text[pos]))
        ++pos;
    const auto size = read_count(text, pos);
    if (!size || (pos < text.size() && !is_blank(text[pos])))
        return std::nullopt;
    return size;
}

std::optional<std::int64_t> announced_transfer_size(std::string_view line) {
    for (std::size_t open = line.find('('); open != std::string_view::npos;
         open = line.find('(', open + 1)) {
        std::size_t pos = open + 1;
        while (pos < line.size() && is_blank(line[pos]))
            ++pos;
        const auto size = read_count(line, pos);
        if (!size || pos >= line.size() || !is_blank(line[pos]))
            continue;
        while (pos < line.size() && is_blank(line[pos]))
            ++pos;
        if (!is_word_bytes(line, pos))
            continue;
        pos += 5;
        if (pos < line.size() && line[pos] == ')')
            return size;
    }
    return std::nullopt;
}

} // namespace vt::ftp
