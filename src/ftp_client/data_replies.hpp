// The texts of the data side that are pure arithmetic or parsing: the address of a 227
// reply, the PORT command, the transfer statistics line and the sizes servers announce.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::ftp {

// What a 227 reply names: the server's address as dotted text and the data port.
struct passive_address {
    std::string address;
    std::uint16_t port = 0;
};

// Reads the six numbers h1,h2,h3,h4,p1,p2 inside the first parentheses of a 227 reply
// line; the words before the parenthesis and anything after the closing one are not
// looked at. The port is the low 16 bits of p1 * 256 + p2. Nothing when the reply has no
// such group, a part is not a decimal number, an address part is above 255, or the
// port comes out 0: such a reply names no place a data connection could go.
std::optional<passive_address> parse_passive_reply(std::string_view line);

// "PORT a1,a2,a3,a4,hi,lo" for an IPv4 address in dotted text and a port; nothing when
// the address is not four decimal parts of at most 255.
std::optional<std::string> port_command(std::string_view address, std::uint16_t port);

// The statistics line of a finished transfer, without the "! " in front: the byte count,
// the whole seconds, and the rate when any time passed. Below 32768 bytes the rate is
// bytes * 1000 / ms; from there on it is (bytes / ms) * 1000, a multiple of 1000.
std::string transfer_stats_text(std::int64_t bytes, std::int64_t elapsed_ms);

// The size in the text of a SIZE reply after its code ("213 1000000"): decimal digits
// after optional blanks, ended by the text's end or a blank. Nothing for anything else
// ("-5", "12abc", no digits) or a number beyond 64 bits: such a size is unknown.
std::optional<std::int64_t> parse_size_text(std::string_view text);

// The byte count an opening reply announces, as in "150 Opening BINARY mode data
// connection for f (1000000 bytes)." or "125 ... (1000000 Bytes)": the first
// parenthesis holding a number and the word "bytes". Nothing when there is none.
std::optional<std::int64_t> announced_transfer_size(std::string_view line);

} // namespace vt::ftp
