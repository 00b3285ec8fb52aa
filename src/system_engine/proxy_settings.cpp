// Proxy lists of the system engine: the text given to InternetOpenA and the user's
// configured settings.
#include "system_engine/proxy_settings.hpp"

#include "platform/ascii.hpp"
#include "platform/registry.hpp"

#include <vector>

namespace vt::platform::wininet::detail {

namespace {

// Turns a proxy list into one FTP proxy endpoint. The list is cut into entries, one entry is
// chosen by its scheme, and its address is split into host and port; the registry settings go
// through the same parser once their switch and value types have been checked. The string views
// point into the caller's text, which has to outlive the parsing; only the chosen host is copied
// out.
std::vector<std::string_view> split_entries(std::string_view text) {
    std::vector<std::string_view> entries;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ';' || text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] != ';' && text[i] != ' ' && text[i] != '\t') {
            ++i;
        }
        if (i > start) {
            entries.push_back(text.substr(start, i - start));
        }
    }
    return entries;
}

bool parse_port(std::string_view text, std::uint16_t& port) {
    // Reached both without a colon and with nothing after it, so "host" and "host:" give the same
    // port.
    if (text.empty()) {
        port = 21;
        return true;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        // Testing value before the multiplication keeps it from overflowing: it never gets past
        // 655359. "655360" stops at its sixth digit, when value is 65536; "65536" itself is caught
        // after the loop.
        if (c < '0' || c > '9' || value > 65535) {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// "[ftp://]host[:port][/]" into out.
bool parse_address(std::string_view text, proxy_endpoint& out) {
    if (const std::size_t scheme = text.find("://"); scheme != std::string_view::npos) {
        // Only an FTP proxy speaks "USER user@server"; another kind of proxy is not ours.
        if (!equals_nocase(text.substr(0, scheme), "ftp")) {
            return false;
        }
        text.remove_prefix(scheme + 3);
    }
    // Just one slash is dropped; a path or a second slash stays in the text and is refused below.
    if (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            port = rest.substr(1);
        }
    } else {
        const std::size_t colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = text.substr(colon + 1);
            // A second colon means an IPv6 address without brackets, where host and port cannot be
            // told apart.
            if (port.find(':') != std::string_view::npos) {
                return false;
            }
        }
    }
    if (host.empty() || host.find_first_of("/@") != std::string_view::npos) {
        return false;
    }
    // The host is stored before the port is checked, so out counts only when the result is true.
    out.host.assign(host);
    return parse_port(port, out.port);
}

} // namespace

proxy_text_result parse_proxy_text(std::string_view text, proxy_endpoint& out) {
    std::optional<std::string_view> ftp_entry;
    std::optional<std::string_view> bare_entry;
    for (std::string_view entry : split_entries(text)) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) {
            if (!bare_entry) {
                bare_entry = entry;
            }
        } else if (equals_nocase(entry.substr(0, eq), "ftp") && !ftp_entry) {
            ftp_entry = entry.substr(eq + 1);
        }
    }
    // The ftp entry wins wherever it stands in the list. An empty one, "ftp=", is still chosen and
    // then fails as an address instead of falling back to the bare entry.
    const std::optional<std::string_view> chosen = ftp_entry ? ftp_entry : bare_entry;
    if (!chosen) {
        // Blank text or separators alone are invalid, while "http=a:80" is a readable list that
        // simply names no proxy for FTP.
        return split_entries(text).empty() ? proxy_text_result::invalid
                                           : proxy_text_result::no_proxy;
    }
    return parse_address(*chosen, out) ? proxy_text_result::proxy : proxy_text_result::invalid;
}

std::optional<proxy_endpoint> system_ftp_proxy() {
    const std::optional<registry_key> key = registry_key::open_internet_settings();
    if (!key) {
        return std::nullopt;
    }
    const std::optional<reg_value> enable = key->query("ProxyEnable");
    if (!enable || enable->type != reg_type::dword || enable->dword == 0) {
        return std::nullopt;
    }
    const std::optional<reg_value> server = key->query("ProxyServer");
    if (!server || (server->type != reg_type::sz && server->type != reg_type::expand_sz)) {
        return std::nullopt;
    }
    proxy_endpoint proxy;
    if (parse_proxy_text(server->text, proxy) != proxy_text_result::proxy) {
        return std::nullopt;
    }
    return proxy;
}

} // namespace vt::platform::wininet::detail
