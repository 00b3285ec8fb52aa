// Parsing of the server address.
#include "address.hpp"

#include <charconv>

namespace vt::tool {

namespace {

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

// Only text is folded to lower case, so prefix must be given in lower case already. Folding covers
// ASCII letters and does not depend on the locale.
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

// On failure out keeps the part decoded so far, so callers must use it only after a true result.
bool percent_decode(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%40" passes with 2 < 3, while "%4" stops here
        // with 2 >= 2.
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            return false;
        }
        // For "%3A" this is 3 * 16 + 10 = 58, the character ':'.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

std::optional<server_address> parse_address(std::string_view text, std::string& error) {
    server_address result;
    bool url = false;
    if (const auto scheme = text.find("://"); scheme != std::string_view::npos) {
        if (!starts_with_ignoring_case(text, "ftp://") || scheme != 3) {
            error = "only ftp:// addresses are supported";
            return std::nullopt;
        }
        url = true;
        text.remove_prefix(6);
    }
    // This runs before the port search, since a ':' in the account would otherwise be a candidate
    // for the port separator.
    if (const auto at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view account = text.substr(0, at);
        text.remove_prefix(at + 1);
        const auto colon = account.find(':');
        auto decode = [url](std::string_view part, std::string& out) {
            if (url) {
                return percent_decode(part, out);
            }
            out = std::string(part);
            return true;
        };
        std::string decoded;
        // Without a colon, substr(0, npos) takes the whole account as the user name.
        if (!decode(account.substr(0, colon), decoded)) {
            error = "the user name holds a bad %-escape";
            return std::nullopt;
        }
        result.user = decoded;
        // The first colon splits the account, so "me:a:b@host" gives the password "a:b".
        // "me:@host" sets an empty password, while "me@host" leaves it unset.
        if (colon != std::string_view::npos) {
            if (!decode(account.substr(colon + 1), decoded)) {
                error = "the password holds a bad %-escape";
                return std::nullopt;
            }
            result.password = decoded;
        }
    }
    if (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    // One trailing '/' is already gone, so any slash still here belongs to a path; "host//" is
    // refused as well.
    if (text.find('/') != std::string_view::npos) {
        error = "the address names a path; give the directory to the command instead";
        return std::nullopt;
    }
    if (text.find('[') != std::string_view::npos) {
        error = "IPv6 addresses are not supported";
        return std::nullopt;
    }
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = text.substr(colon + 1);
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars stops at the first non-digit, so comparing ptr with the end is what refuses
        // "21x". The range check must come before the narrowing to 16 bits.
        if (port.empty() || ec != std::errc{} || ptr != port.data() + port.size() || value == 0 ||
            value > 65535) {
            error = "'" + std::string(port) + "' is not a port number (1-65535)";
            return std::nullopt;
        }
        result.port = static_cast<std::uint16_t>(value);
        result.port_given = true;
        text = text.substr(0, colon);
    }
    // Tested after the port is cut off, so that ":21" is also recognised as having no host.
    if (text.empty()) {
        error = "the address names no host";
        return std::nullopt;
    }
    result.host = std::string(text);
    return result;
}

} // namespace vt::tool
