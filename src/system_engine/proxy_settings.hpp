// Which FTP proxy a root handle uses: from the proxy text of INTERNET_OPEN_TYPE_PROXY or
// from the user's system settings (the registry stand-in) for _PRECONFIG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::platform::wininet::detail {

// An FTP proxy that is told the real server in "USER user@server[:port]".
struct proxy_endpoint {
    std::string host;
    std::uint16_t port = 21;
};

enum class proxy_text_result { proxy, no_proxy, invalid };

// Reads a proxy list: entries separated by ";" or blanks, each "scheme=address" or a bare
// "address" for every scheme; an address is "[ftp://]host[:port]" (port 21 when absent or
// empty, "[v6]" for IPv6). The "ftp=" entry wins; without one a bare entry counts; with
// neither (only other schemes) there is no proxy. Anything unreadable is invalid.
proxy_text_result parse_proxy_text(std::string_view text, proxy_endpoint& out);

// The FTP proxy of the user's Internet settings: "ProxyEnable" a nonzero DWORD and
// "ProxyServer" a text that parse_proxy_text reads as a proxy. Anything else (no key, a
// wrongly typed value, an unreadable or FTP-less list) means no proxy.
std::optional<proxy_endpoint> system_ftp_proxy();

} // namespace vt::platform::wininet::detail
