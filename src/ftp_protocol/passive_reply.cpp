// Reading the data addresses of 227 and 229 replies.
#include "ftp_protocol/passive_reply.hpp"

namespace vt::ftp_protocol {
namespace {

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t';
}

// Reads an unsigned decimal number of 1 to 9 digits between optional blanks, ending at
// stop (or anywhere when stop is 0). Moves pos past stop.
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
    if (digits == 0 || digits > 9)
        return std::nullopt;
    if (stop == 0)
        return value;
    while (pos < text.size() && is_blank(text[pos]))
        ++pos;
    if (pos >= text.size() || text[pos] != stop)
        return std::nullopt;
    ++pos;
    return value;
}

} // namespace

std::optional<passive_address> parse_passive_reply(std::string_view text,
                                                   const passive_reply_form& form) {
    std::size_t pos = text.find('(');
    if (pos != std::string_view::npos) {
        ++pos;
    } else if (form.parentheses_required) {
        return std::nullopt;
    } else {
        pos = text.size() < 3 ? text.size() : 3; // after the code
        while (pos < text.size() && !is_digit(text[pos]))
            ++pos;
    }
    passive_address result;
    for (int i = 0; i < 4; ++i) {
        const auto part = read_part(text, pos, ',');
        if (!part || *part > 255)
            return std::nullopt;
        if (i > 0)
            result.address += '.';
        result.address += std::to_string(*part);
    }
    const auto high = read_part(text, pos, ',');
    const auto low =
        high ? read_part(text, pos, form.parentheses_required ? ')' : '\0') : std::nullopt;
    if (!low)
        return std::nullopt;
    if (!form.port_parts_wrap && (*high > 255 || *low > 255))
        return std::nullopt;
    result.port = static_cast<std::uint16_t>((*high * 256u + *low) & 0xFFFFu);
    if (result.port == 0)
        return std::nullopt;
    return result;
}

std::optional<std::uint16_t> parse_extended_passive_reply(std::string_view text) {
    const std::size_t open = text.find("(|||");
    if (open == std::string_view::npos)
        return std::nullopt;
    std::size_t pos = open + 4;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && is_digit(text[pos]) && digits < 6) {
        value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
        ++digits;
        ++pos;
    }
    if (digits == 0 || value == 0 || value > 65535 || pos >= text.size() || text[pos] != '|')
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace vt::ftp_protocol
