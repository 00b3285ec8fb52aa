// The data addresses that servers name in their replies to PASV (227, RFC 959) and to
// EPSV (229, RFC 2428).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::ftp_protocol {

// What a 227 reply names: the server's address as dotted text and the data port.
struct passive_address {
    std::string address;
    std::uint16_t port = 0;
};

// How the two clients read a 227 reply. They differ only in what they forgive.
struct passive_reply_form {
    // The six numbers stand inside the first parentheses, closed after the last one.
    // When false, the first parenthesis opens them if there is one, and otherwise the
    // first digit after the code does (some servers leave the parentheses out); what
    // follows the last number is not looked at.
    bool parentheses_required = true;
    // The two port numbers may be above 255; the port is the low 16 bits of
    // p1 * 256 + p2. When false, every number must be at most 255.
    bool port_parts_wrap = true;
};
// The socket client's reading.
inline constexpr passive_reply_form socket_client_passive_form{true, true};
// The system engine's reading.
inline constexpr passive_reply_form system_engine_passive_form{false, false};

// Reads the six numbers h1,h2,h3,h4,p1,p2 of a 227 reply line; blanks may stand around
// each. The words before them are not looked at. Nothing when the reply has no such
// group, a part is not a decimal number of at most 9 digits, an address part is above
// 255, or the port comes out 0: such a reply names no place a data connection could go.
std::optional<passive_address> parse_passive_reply(std::string_view text,
                                                   const passive_reply_form& form);

// The port of a 229 reply "229 Entering Extended Passive Mode (|||port|)": the first
// "(|||" followed by 1 to 65535 and "|". Nothing otherwise.
std::optional<std::uint16_t> parse_extended_passive_reply(std::string_view text);

} // namespace vt::ftp_protocol
