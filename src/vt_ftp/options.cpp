// The options of vt_ftp_set: each name, the values it takes, and when it may change.
#include "vt_ftp/session.hpp"

#include "platform/ascii.hpp"

#include <charconv>
#include <cstring>

namespace vt::handle_api {

namespace {

bool parse_number(std::string_view text, std::uint64_t max, std::uint64_t& out) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!platform::is_ascii_digit(c)) {
            return false;
        }
    }
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v > max) {
        return false;
    }
    out = v;
    return true;
}

bool parse_yes_no(std::string_view text, bool& out) {
    if (text == "yes") {
        out = true;
        return true;
    }
    if (text == "no") {
        out = false;
        return true;
    }
    return false;
}

// "HOST[:PORT]" or "[V6]:PORT"; port 0 when absent.
bool parse_host_port(std::string_view text, std::string& host, std::uint16_t& port) {
    port = 0;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close == 1) {
            return false;
        }
        host = std::string(text.substr(1, close - 1));
        rest = text.substr(close + 1);
    } else {
        const std::size_t colon = text.rfind(':');
        host = std::string(text.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
        if (host.find(':') != std::string::npos) {
            return false;
        }
    }
    if (host.empty() || host.find_first_of("/@ \t") != std::string::npos) {
        return false;
    }
    if (!rest.empty()) {
        std::uint64_t p = 0;
        if (rest.front() != ':' || !parse_number(rest.substr(1), 65535, p) || p == 0) {
            return false;
        }
        port = static_cast<std::uint16_t>(p);
    }
    return true;
}

bool parse_proxy(std::string_view text, proxy_spec& out) {
    proxy_spec p;
    if (text == "none") {
        out = p;
        return true;
    }
    if (text == "system") {
        p.type = proxy_spec::kind::system;
        out = p;
        return true;
    }
    struct scheme {
        std::string_view prefix;
        proxy_spec::kind type;
        std::uint16_t default_port;
    };
    constexpr scheme schemes[] = {{"ftp://", proxy_spec::kind::ftp, 21},
                                  {"socks5://", proxy_spec::kind::socks5, 1080},
                                  {"socks4://", proxy_spec::kind::socks4, 1080},
                                  {"socks4a://", proxy_spec::kind::socks4a, 1080}};
    for (const scheme& s : schemes) {
        if (text.substr(0, s.prefix.size()) != s.prefix) {
            continue;
        }
        std::string_view rest = text.substr(s.prefix.size());
        if (!rest.empty() && rest.back() == '/') {
            rest.remove_suffix(1);
        }
        p.type = s.type;
        if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
            // Only SOCKS 5 carries a user name and password.
            if (s.type != proxy_spec::kind::socks5) {
                return false;
            }
            const std::string_view credentials = rest.substr(0, at);
            const std::size_t colon = credentials.find(':');
            p.user = std::string(credentials.substr(0, colon));
            if (colon != std::string_view::npos) {
                p.password = std::string(credentials.substr(colon + 1));
            }
            if (p.user.empty()) {
                return false;
            }
            rest = rest.substr(at + 1);
        }
        if (!parse_host_port(rest, p.host, p.port)) {
            return false;
        }
        if (p.port == 0) {
            p.port = s.default_port;
        }
        out = p;
        return true;
    }
    return false;
}

} // namespace

int set_option(vt_ftp& s, const char* name_text, const char* value_text) {
    if (name_text == nullptr) {
        s.error = "option name missing";
        return VT_FTP_E_USAGE;
    }
    const std::string_view name = name_text;
    if (value_text == nullptr) {
        s.error = std::string(name) + ": value missing";
        return VT_FTP_E_USAGE;
    }
    const std::string_view value = value_text;
    const auto bad_value = [&] {
        s.error = std::string(name) + ": bad value \"" + std::string(value) + "\"";
        return VT_FTP_E_USAGE;
    };
    // Options that shape the connection cannot change under an open one.
    const auto before_connect = [&] {
        if (s.connected) {
            s.error = std::string(name) + ": can only be set before connecting";
            return false;
        }
        return true;
    };
    session_options& o = s.options;
    std::uint64_t number = 0;
    if (name == "passive" || name == "trust_pasv_address" || name == "check_data_peer") {
        bool flag = false;
        if (!parse_yes_no(value, flag)) {
            return bad_value();
        }
        if (!before_connect()) {
            return VT_FTP_E_USAGE;
        }
        (name == "passive"              ? o.passive
         : name == "trust_pasv_address" ? o.trust_pasv_address
                                        : o.check_data_peer) = flag;
        return VT_FTP_OK;
    }
    if (name == "ip") {
        const int ip = value == "any" ? 0 : value == "4" ? 4 : value == "6" ? 6 : -1;
        if (ip < 0) {
            return bad_value();
        }
        if (!before_connect()) {
            return VT_FTP_E_USAGE;
        }
        o.ip = ip;
        return VT_FTP_OK;
    }
    if (name == "timeout" || name == "connect_timeout") {
        // Seconds; 0 waits without a limit. The bound keeps milliseconds in 32 bits.
        if (!parse_number(value, 4'000'000, number)) {
            return bad_value();
        }
        if (name == "timeout") {
            o.timeout_s = static_cast<std::uint32_t>(number);
            if (s.connected) {
                s.engine->set_timeout(o.timeout_s);
            }
            return VT_FTP_OK;
        }
        if (!before_connect()) {
            return VT_FTP_E_USAGE;
        }
        o.connect_timeout_s = static_cast<std::uint32_t>(number);
        return VT_FTP_OK;
    }
    if (name == "proxy") {
        proxy_spec p;
        if (!parse_proxy(value, p)) {
            return bad_value();
        }
        if (!before_connect()) {
            return VT_FTP_E_USAGE;
        }
        o.proxy = p;
        return VT_FTP_OK;
    }
    if (name == "trace") {
        if (!s.trace.open(value)) {
            s.error = "trace: cannot open \"" + std::string(value) + "\"";
            return VT_FTP_E_USAGE;
        }
        o.trace = value;
        return VT_FTP_OK;
    }
    if (name == "max_listing") {
        if (!parse_number(value, UINT64_MAX, number)) {
            return bad_value();
        }
        o.max_listing = number;
        return VT_FTP_OK;
    }
    if (name == "utf8") {
        if (value != "auto" && value != "no") {
            return bad_value();
        }
        if (!before_connect()) {
            return VT_FTP_E_USAGE;
        }
        o.utf8 = value == "auto";
        return VT_FTP_OK;
    }
    if (name == "tls") {
        if (value != "no" && value != "explicit" && value != "implicit") {
            return bad_value();
        }
        if (!before_connect()) {
            return VT_FTP_E_USAGE;
        }
        o.tls = value == "no" ? std::string() : std::string(value);
        return VT_FTP_OK;
    }
    if (name == "tls_verify") {
        bool flag = false;
        if (!parse_yes_no(value, flag)) {
            return bad_value();
        }
        if (!before_connect()) {
            return VT_FTP_E_USAGE;
        }
        o.tls_verify = flag;
        return VT_FTP_OK;
    }
    if (name == "tls_ca_file") {
        if (!before_connect()) {
            return VT_FTP_E_USAGE;
        }
        // "no" (or "") is the system's CA store.
        o.tls_ca_file = value == "no" ? std::string() : std::string(value);
        return VT_FTP_OK;
    }
    if (name == "tls_data") {
        if (value != "private" && value != "clear") {
            return bad_value();
        }
        if (!before_connect()) {
            return VT_FTP_E_USAGE;
        }
        o.tls_clear_data = value == "clear";
        return VT_FTP_OK;
    }
    s.error = "unknown option \"" + std::string(name) + "\"";
    return VT_FTP_E_USAGE;
}

} // namespace vt::handle_api
