// Parsing of the server address.
#include "address.hpp"

#include <charconv>

namespace vt::tool {

namespace {

// Turns the server address of the command line into a server_address, or into an error text and no
// value. parse_address works in a fixed order: scheme, then the account up to the last '@', then
// the path from the first '/', and what is left is host and port. The order matters because each
// step narrows the same view that the next one searches. Whether a scheme was present decides if
// user, password and path go through percent_decode, which builds on hex_value, or are copied as
// written.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Only text is folded to lower case, and only A to Z, so prefix must be given in lower case; an
// uppercase letter in it could not match.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool percent_decode(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the '%': for "%4" i + 2 is 2, which equals the size, so the
        // escape is refused before text[i + 2] is read.
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            return false;
        }
        // "%3A" gives 3 * 16 + 10 = 58, the code of ':'. The loop's own ++i passes the '%', so
        // adding 2 skips just the digits.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

std::optional<server_address> parse_address(std::string_view text, std::string& error) {
    server_address result;
    bool url = false;
    if (const auto scheme = text.find("://"); scheme != std::string_view::npos) {
        if (starts_with_ignoring_case(text, "ftp://") && scheme == 3) {
            text.remove_prefix(6);
        } else if (starts_with_ignoring_case(text, "ftps://") && scheme == 4) {
            result.tls = server_address::tls_scheme::implicit_tls;
            result.port = 990;
            text.remove_prefix(7);
        } else if (starts_with_ignoring_case(text, "ftpes://") && scheme == 5) {
            result.tls = server_address::tls_scheme::explicit_tls;
            text.remove_prefix(8);
        } else {
            error = "only ftp://, ftps:// and ftpes:// addresses are supported";
            return std::nullopt;
        }
        url = true;
    }
    if (const auto at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view account = text.substr(0, at);
        text.remove_prefix(at + 1);
        // The first colon splits the account, so a password may hold further colons. Without one,
        // substr(0, npos) takes the whole account as the user and password stays unset, while
        // "me:" sets an empty password.
        const auto colon = account.find(':');
        auto decode = [url](std::string_view part, std::string& out) {
            if (url) {
                return percent_decode(part, out);
            }
            out = std::string(part);
            return true;
        };
        std::string decoded;
        if (!decode(account.substr(0, colon), decoded)) {
            error = "the user name holds a bad %-escape";
            return std::nullopt;
        }
        result.user = decoded;
        if (colon != std::string_view::npos) {
            if (!decode(account.substr(colon + 1), decoded)) {
                error = "the password holds a bad %-escape";
                return std::nullopt;
            }
            result.password = decoded;
        }
    }
    // What follows the first '/' is a path on the server: a file to download, or a
    // directory to list when it ends in '/'.
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        std::string_view path = text.substr(slash);
        text = text.substr(0, slash);
        {
            std::string decoded;
            if (url) {
                if (!percent_decode(path, decoded)) {
                    error = "the path holds a bad %-escape";
                    return std::nullopt;
                }
            } else {
                decoded = std::string(path);
            }
            result.path = decoded;
        }
    }
    std::string_view port_text;
    bool has_port = false;
    if (!text.empty() && text.front() == '[') {
        // An IPv6 literal in brackets, the port after them.
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            error = "an IPv6 address lacks its closing ']'";
            return std::nullopt;
        }
        // For "[::1]:2121" close is 4, so rest is ":2121" and the host becomes the three
        // characters "::1".
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                error = "unexpected text after the IPv6 address: '" + std::string(rest) + "'";
                return std::nullopt;
            }
            port_text = rest.substr(1);
            has_port = true;
        }
        text = text.substr(1, close - 1);
        if (text.find(':') == std::string_view::npos) {
            error = "'" + std::string(text) + "' in brackets is not an IPv6 address";
            return std::nullopt;
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        // First and last colon differ when there are at least two, and then host and port cannot
        // be told apart, as in "::1:21".
        if (text.find(':') != colon) {
            error = "write an IPv6 address in brackets: [" + std::string(text) + "]";
            return std::nullopt;
        }
        port_text = text.substr(colon + 1);
        has_port = true;
        text = text.substr(0, colon);
    }
    if (has_port) {
        unsigned value = 0;
        auto [ptr, ec] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // ptr must reach the end, or "21x" would pass as 21. "host:" also sets has_port, so its
        // empty port is refused here and not replaced by the default.
        if (port_text.empty() || ec != std::errc{} || ptr != port_text.data() + port_text.size() ||
            value == 0 || value > 65535) {
            error = "'" + std::string(port_text) + "' is not a port number (1-65535)";
            return std::nullopt;
        }
        result.port = static_cast<std::uint16_t>(value);
        result.port_given = true;
    }
    if (text.empty()) {
        error = "the address names no host";
        return std::nullopt;
    }
    result.host = std::string(text);
    return result;
}

} // namespace vt::tool
