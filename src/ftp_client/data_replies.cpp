/*
 * Builds the command that announces a listening port to the server, and the closing statistics
 * text, from plain values without touching a socket. Both command builders run the address through
 * the same strict IPv4 parser: the PORT form writes out the parsed numbers, while the EPRT form
 * uses the parse only to pick the protocol digit and copies the address text unchanged. An address
 * that fits neither shape yields nothing, and SendDataPort then sends the bare command word.
 */
#include "ftp_client/data_replies.hpp"

#include <array>

namespace vt::ftp {
namespace {

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// The four parts of a dotted IPv4 address, each at most 255.
std::optional<std::array<std::uint32_t, 4>> split_address(std::string_view address) {
    std::array<std::uint32_t, 4> parts{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t value = 0;
        std::size_t digits = 0;
        // Up to four digits are taken so that an overlong part such as "1234" is seen and refused
        // below; the cap also keeps value under 10000, so it cannot overflow.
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

bool is_hex(char c) noexcept {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The shape of IPv6 text: hexadecimal groups and colons, an embedded IPv4 tail allowed,
// at least two colons. The address comes from the socket, so the shape is all that
// needs checking.
bool is_ipv6_text(std::string_view text) {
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

std::optional<std::string> eprt_command(std::string_view address, std::uint16_t port) {
    const char* protocol = nullptr;
    if (split_address(address))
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

std::optional<std::string> port_command(std::string_view address, std::uint16_t port) {
    const auto parts = split_address(address);
    if (!parts)
        return std::nullopt;
    std::string command = "PORT ";
    for (std::uint32_t part : *parts)
        command += std::to_string(part) + ',';
    // The port goes out as high byte, then low byte: 5001 becomes "19,137", since 19 * 256 + 137 =
    // 5001.
    command += std::to_string(port >> 8) + ',' + std::to_string(port & 0xFF);
    return command;
}

std::string transfer_stats_text(std::int64_t bytes, std::int64_t elapsed_ms) {
    std::string text = std::to_string(bytes) + " bytes received/sent in " +
                       std::to_string(elapsed_ms / 1000) + " seconds";
    // Zero elapsed time would divide by zero, so the rate is left out.
    if (elapsed_ms != 0) {
        // Integer division throughout: 32000 bytes in 1500 ms give 21333, while 40000 bytes in the
        // same time give 26 * 1000 = 26000.
        const std::int64_t rate =
            bytes <= 32767 ? bytes * 1000 / elapsed_ms : (bytes / elapsed_ms) * 1000;
        text += " (" + std::to_string(rate) + " Bytes/sec)";
    }
    return text;
}

} // namespace vt::ftp
