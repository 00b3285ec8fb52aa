// Login, features, single commands and data connections of the system engine.
#include "system_engine/ftp_session.hpp"

#include "platform/ascii.hpp"
#include "platform/kernel32.hpp"
#include "system_engine/error_codes.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace vt::platform::wininet::detail {

namespace {

// The address and port of a 227 reply "(h1,h2,h3,h4,p1,p2)". By default the address
// part is read for shape only: the data connection goes to the control connection's
// peer, so a hostile reply cannot aim us at another host.
std::optional<std::uint16_t> pasv_port(std::string_view text, std::uint8_t host[4]) {
    std::size_t i = text.find('(');
    if (i == std::string_view::npos) {
        // Some servers leave out the parentheses: take the first number after the code.
        i = 3;
        while (i < text.size() && !is_ascii_digit(text[i])) {
            ++i;
        }
    } else {
        ++i;
    }
    unsigned values[6];
    for (int n = 0; n < 6; ++n) {
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
        if (ec != std::errc() || v > 255) {
            return std::nullopt;
        }
        values[n] = v;
        i = static_cast<std::size_t>(end - text.data());
        if (n < 5) {
            if (i >= text.size() || text[i] != ',') {
                return std::nullopt;
            }
            ++i;
        }
    }
    const unsigned port = values[4] * 256 + values[5];
    if (port == 0) {
        return std::nullopt;
    }
    for (int n = 0; n < 4; ++n) {
        host[n] = static_cast<std::uint8_t>(values[n]);
    }
    return static_cast<std::uint16_t>(port);
}

// The port of a 229 reply "(|||port|)".
std::optional<std::uint16_t> epsv_port(std::string_view text) {
    const std::size_t i = text.find("(|||");
    if (i == std::string_view::npos) {
        return std::nullopt;
    }
    unsigned v = 0;
    const char* begin = text.data() + i + 4;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), v);
    if (ec != std::errc() || v == 0 || v > 65535 || end == text.data() + text.size() ||
        *end != '|') {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

} // namespace

ftp_session::~ftp_session() {
    if (control_.broken() == 0 && control_.stream().is_open()) {
        // Polite, but not worth a wait: the connection goes away either way.
        control_.send_line("QUIT");
    }
}

std::uint32_t ftp_session::open(const session_params& params) {
    passive_ = params.passive;
    const std::string& host = params.proxy ? params.proxy->host : params.server;
    const std::uint16_t port = params.proxy ? params.proxy->port : params.port;
    std::vector<net_address> addresses;
    if (const std::uint32_t r = resolve(host, port, addresses); r != 0) {
        return r;
    }
    if (const std::uint32_t r = control_.open(addresses, params.timeouts); r != 0) {
        return r;
    }
    server_address_ = control_.stream().peer_address();
    if (const std::uint32_t r = login(params); r != 0) {
        control_.break_off(r);
        return r;
    }
    read_features();
    return control_.broken() != 0 ? ERROR_INTERNET_CONNECTION_ABORTED : 0;
}

std::uint32_t ftp_session::login(const session_params& params) {
    ftp_reply reply;
    do {
        // 120 "ready in n minutes" comes before the real greeting.
        if (const std::uint32_t r = control_.read_reply(reply); r != 0) {
            return r;
        }
    } while (reply.kind() == 1);
    if (reply.kind() != 2) {
        return ERROR_INTERNET_EXTENDED_ERROR;
    }
    std::string user = params.user;
    if (params.proxy) {
        user += '@';
        user += params.server;
        if (params.port != 21) {
            user += ':';
            user += std::to_string(params.port);
        }
    }
    if (const std::uint32_t r = exchange("USER", user, reply); r != 0) {
        return r;
    }
    if (reply.kind() == 2) {
        return 0;
    }
    if (reply.code == 530) {
        return ERROR_INTERNET_INCORRECT_USER_NAME;
    }
    if (reply.kind() != 3) {
        return ERROR_INTERNET_EXTENDED_ERROR;
    }
    if (const std::uint32_t r = exchange("PASS", params.password, reply); r != 0) {
        return r;
    }
    if (reply.kind() == 2) {
        return 0;
    }
    return reply.code == 530 ? ERROR_INTERNET_INCORRECT_PASSWORD : ERROR_INTERNET_EXTENDED_ERROR;
}

void ftp_session::read_features() {
    ftp_reply reply;
    if (exchange("FEAT", "", reply) != 0 || reply.kind() != 2) {
        return;
    }
    features_text_ = reply.text;
    // Feature lines start with a space; MLST support means MLSD is there too (RFC 3659).
    std::string_view text = reply.text;
    while (!text.empty()) {
        const std::size_t eol = text.find("\r\n");
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 2);
        if (line.empty() || line.front() != ' ') {
            continue;
        }
        while (!line.empty() && line.front() == ' ') {
            line.remove_prefix(1);
        }
        const std::string_view name = line.substr(0, line.find(' '));
        if (equals_nocase(name, "MLST") || equals_nocase(name, "MLSD")) {
            mlsd_ = true;
        }
    }
}

std::uint32_t ftp_session::exchange(std::string_view verb, std::string_view arg, ftp_reply& reply) {
    std::string line(verb);
    if (!arg.empty()) {
        line += ' ';
        line += arg;
    }
    return control_.command(line, reply);
}

std::uint32_t ftp_session::simple(std::string_view verb, std::string_view arg, int want) {
    ftp_reply reply;
    if (const std::uint32_t r = exchange(verb, arg, reply); r != 0) {
        return r;
    }
    return reply.kind() == want ? 0 : ERROR_INTERNET_EXTENDED_ERROR;
}

std::uint32_t ftp_session::set_type(char type) {
    if (type_ == type) {
        return 0;
    }
    const char arg[2] = {type, 0};
    if (const std::uint32_t r = simple("TYPE", arg); r != 0) {
        return r;
    }
    type_ = type;
    return 0;
}

std::uint32_t ftp_session::open_passive(tcp_stream& data) {
    ftp_reply reply;
    std::optional<std::uint16_t> port;
    std::uint8_t pasv_host[4] = {};
    bool pasv_reply = false;
    if (server_address_.family == 4) {
        if (const std::uint32_t r = exchange("PASV", "", reply); r != 0) {
            return r;
        }
        if (reply.code == 227) {
            port = pasv_port(reply.text, pasv_host);
            if (!port) {
                return ERROR_INTERNET_EXTENDED_ERROR;
            }
            pasv_reply = true;
        } else if (reply.kind() != 5) {
            return ERROR_INTERNET_EXTENDED_ERROR;
        }
    }
    if (!port) {
        // IPv6, or a server without PASV: the extended form (RFC 2428).
        if (const std::uint32_t r = exchange("EPSV", "", reply); r != 0) {
            return r;
        }
        if (reply.code != 229) {
            return ERROR_INTERNET_EXTENDED_ERROR;
        }
        port = epsv_port(reply.text);
        if (!port) {
            return ERROR_INTERNET_EXTENDED_ERROR;
        }
    }
    net_address target = server_address_;
    target.port = *port;
    if (pasv_reply && trust_pasv_address_) {
        std::copy(pasv_host, pasv_host + 4, target.bytes);
    }
    return data.connect({target}, control_.timeouts.connect_ms);
}

std::uint32_t ftp_session::open_active(tcp_listener& listener) {
    const net_address local = control_.stream().local_address();
    if (const std::uint32_t r = listener.listen_on(local); r != 0) {
        return r;
    }
    const net_address bound = listener.address();
    std::string arg;
    if (bound.family == 4) {
        for (int i = 0; i < 4; ++i) {
            arg += std::to_string(bound.bytes[i]);
            arg += ',';
        }
        arg += std::to_string(bound.port >> 8) + ',' + std::to_string(bound.port & 0xFF);
        return simple("PORT", arg);
    }
    arg = "|2|" + bound.host_text() + '|' + std::to_string(bound.port) + '|';
    return simple("EPRT", arg);
}

std::uint32_t ftp_session::start_transfer(std::string_view verb, std::string_view arg,
                                          tcp_stream& data, bool& final_seen, ftp_reply& reply) {
    final_seen = false;
    reply = {};
    const std::uint64_t offset = std::exchange(restart_at_, 0);
    last_restart_ = offset;
    tcp_listener listener;
    const std::uint32_t opened = passive_ ? open_passive(data) : open_active(listener);
    if (opened != 0) {
        return opened;
    }
    if (offset > 0) {
        if (const std::uint32_t r = exchange("REST", std::to_string(offset), reply); r != 0) {
            return r;
        }
        if (reply.kind() != 3) {
            data.close();
            return ERROR_INTERNET_EXTENDED_ERROR;
        }
    }
    if (const std::uint32_t r = exchange(verb, arg, reply); r != 0) {
        return r;
    }
    if (reply.kind() == 2) {
        final_seen = true;
    } else if (reply.kind() != 1) {
        data.close();
        return ERROR_INTERNET_EXTENDED_ERROR;
    }
    if (!passive_ && !final_seen) {
        if (const std::uint32_t r = listener.accept_from(server_address_, check_data_peer_,
                                                         control_.timeouts.connect_ms, data);
            r != 0) {
            // The server said it would connect and did not: its reply to the command is
            // still to come, so the control connection is out of step.
            control_.break_off(r);
            return r;
        }
    }
    return 0;
}

std::uint32_t ftp_session::finish_transfer() {
    ftp_reply reply;
    if (const std::uint32_t r = control_.read_reply(reply); r != 0) {
        return r;
    }
    return reply.kind() == 2 ? 0 : ERROR_INTERNET_EXTENDED_ERROR;
}

} // namespace vt::platform::wininet::detail
