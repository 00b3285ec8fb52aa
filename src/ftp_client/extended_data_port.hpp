// The extended data port commands of RFC 2428, used when the control connection runs
// over IPv6: the port of a 229 reply to EPSV, and the EPRT command that announces a
// listening address and port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::ftp {

// The port of a 229 reply: "229 Entering Extended Passive Mode (|||6446|)". The text in
// parentheses is three delimiters, the port in decimal and a fourth delimiter, all four
// the same printable character (RFC 2428 allows any in 33-126; "|" is usual). The words
// before the parenthesis and anything after the closing one are not looked at. The
// network-protocol and address fields must be empty: the data connection goes to the
// control connection's server. Nothing when the reply has no such group or the port is
// not 1-65535.
std::optional<std::uint16_t> parse_extended_passive_reply(std::string_view line);

// "EPRT |1|a.b.c.d|port|" for an IPv4 address in dotted text, "EPRT |2|addr|port|" for
// an IPv6 address in hexadecimal text; nothing when the address is neither (so no
// delimiter, blank or line end can get into the command).
std::optional<std::string> eprt_command(std::string_view address, std::uint16_t port);

} // namespace vt::ftp
