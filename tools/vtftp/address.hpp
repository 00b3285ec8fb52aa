// The server address of the command line: [ftp://][USER[:PASSWORD]@]HOST[:PORT][/PATH],
// HOST a name, an IPv4 address or an IPv6 address in brackets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::tool {

struct server_address {
    // ftps:// is TLS from the first byte (port 990 by default), ftpes:// AUTH TLS.
    enum class tls_scheme { none, explicit_tls, implicit_tls };
    tls_scheme tls = tls_scheme::none;
    std::string host;
    std::uint16_t port = 21;
    bool port_given = false;
    std::optional<std::string> user;
    std::optional<std::string> password; // written in the address itself
    std::string path; // from the '/' after the host on: a file, or a directory ending in '/'
};

// Parses the address. ftps:// and ftpes:// are ftp:// with TLS. With the ftp:// prefix the user and
// password are URL-encoded
// (%40 for '@', %3A for ':'); without it they are taken as written. The last '@'
// separates the account from the host, so "me@example.org@host" names the user
// "me@example.org". Another scheme, an empty host, an IPv6 address without brackets
// or a bad port is refused with the reason in error. The path is %-decoded in a URL.
std::optional<server_address> parse_address(std::string_view text, std::string& error);

// Decodes %XX escapes; false for a malformed escape or an encoded NUL.
bool percent_decode(std::string_view text, std::string& out);

} // namespace vt::tool
