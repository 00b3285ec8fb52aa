/*
 * Reads the port out of an extended passive reply and writes the matching active-mode command,
 * working on text alone. The reply parser walks a single position through the parenthesised group
 * and gives up at the first character that does not fit. The command builder classifies the
 * address by shape before copying it in.
 */
#include "ftp_client/extended_data_port.hpp"

namespace vt::ftp {
namespace {

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

bool is_hex(char c) noexcept {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Four dotted decimal parts of at most 255, without leading blanks or signs.
bool is_dotted_ipv4(std::string_view text) {
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        unsigned value = 0;
        std::size_t digits = 0;
        while (pos < text.size() && is_digit(text[pos]) && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        if (part < 3) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
    }
    return pos == text.size();
}

// The shape of IPv6 text: hexadecimal groups and colons, an embedded IPv4 tail allowed,
// at least two colons. The address itself came from the socket, so the shape is all
// that needs checking.
bool is_ipv6_text(std::string_view text) {
    // 45 characters is the longest IPv6 text, six full groups followed by a dotted IPv4 tail.
    if (text.size() < 2 || text.size() > 45)
        return false;
    std::size_t colons = 0;
    for (char c : text) {
        if (c == ':')
            ++colons;
        else if (!is_hex(c) && c != '.')
            return false;
    }
    return colons >= 2;
}

} // namespace

std::optional<std::uint16_t> parse_extended_passive_reply(std::string_view line) {
    std::size_t pos = line.find('(');
    if (pos == std::string_view::npos || pos + 1 >= line.size())
        return std::nullopt;
    ++pos;
    const char delimiter = line[pos];
    // A digit cannot serve as delimiter, because it could not be told apart from the port's own
    // digits.
    if (delimiter < 33 || delimiter > 126 || is_digit(delimiter))
        return std::nullopt;
    // Three delimiters in a row mean both fields between them are empty; "(|1||6446|)" stops at
    // the "1".
    for (int i = 0; i < 3; ++i, ++pos) {
        if (pos >= line.size() || line[pos] != delimiter)
            return std::nullopt;
    }
    std::uint32_t port = 0;
    std::size_t digits = 0;
    // Stopping after six digits keeps port at 999999 or less, well inside 32 bits, and still lets
    // the check below refuse a number that is too long.
    while (pos < line.size() && is_digit(line[pos]) && digits < 6) {
        port = port * 10 + static_cast<std::uint32_t>(line[pos] - '0');
        ++digits;
        ++pos;
    }
    if (digits == 0 || digits > 5 || port == 0 || port > 65535)
        return std::nullopt;
    // Both closing characters must be there, so a reply cut off after "6446|" gives nothing.
    if (pos + 1 >= line.size() || line[pos] != delimiter || line[pos + 1] != ')')
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

std::optional<std::string> eprt_command(std::string_view address, std::uint16_t port) {
    const char* protocol = nullptr;
    if (is_dotted_ipv4(address))
        protocol = "1";
    else if (is_ipv6_text(address))
        protocol = "2";
    else
        return std::nullopt;
    std::string command = "EPRT |";
    command += protocol;
    command += '|';
    command += address;
    command += '|';
    command += std::to_string(port);
    command += '|';
    return command;
}

} // namespace vt::ftp
