// The texts of the data side that are pure arithmetic: the PORT and EPRT commands and
// the transfer statistics line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::ftp {

// "PORT a1,a2,a3,a4,hi,lo" for an IPv4 address in dotted text and a port; nothing when
// the address is not four decimal parts of at most 255.
std::optional<std::string> port_command(std::string_view address, std::uint16_t port);

// The extended form of RFC 2428, for data connections over IPv6: "EPRT |1|a.b.c.d|port|"
// for an IPv4 address in dotted text, "EPRT |2|addr|port|" for an IPv6 address in
// hexadecimal text; nothing when the address is neither (so no delimiter, blank or line
// end can get into the command).
std::optional<std::string> eprt_command(std::string_view address, std::uint16_t port);

// The statistics line of a finished transfer, without the "! " in front: the byte count,
// the whole seconds, and the rate when any time passed. Below 32768 bytes the rate is
// bytes * 1000 / ms; from there on it is (bytes / ms) * 1000, a multiple of 1000.
std::string transfer_stats_text(std::int64_t bytes, std::int64_t elapsed_ms);

} // namespace vt::ftp
