// Login, features, single commands and data connections of the system engine.
#include "system_engine/ftp_session.hpp"

#include "ftp_protocol/passive_reply.hpp"
#include "platform/ascii.hpp"
#include "platform/kernel32.hpp"
#include "platform/protocol_trace.hpp"
#include "system_engine/error_codes.hpp"

#include <chrono>
#include <utility>

namespace vt::platform::wininet::detail {

// QUIT goes out only while the control connection is open and not marked broken; its reply is not
// read and a failed send is ignored.
ftp_session::~ftp_session() {
    if (control_.broken() == 0 && control_.stream().is_open()) {
        // Polite, but not worth a wait: the connection goes away either way.
        control_.send_line("QUIT");
    }
}

// The order matters: the TLS context is made before anything connects, implicit TLS is negotiated
// before the greeting is read, explicit TLS happens inside login(), and PBSZ and PROT follow the
// login. Returns 0 or the first failure.
std::uint32_t ftp_session::open(const session_params& params) {
    passive_ = params.passive;
    if (params.tls.use != tls_request::mode::none) {
        if (params.proxy) {
            return tls_failed(ERROR_INTERNET_SECURITY_CHANNEL_ERROR,
                              "TLS through an FTP proxy is not supported");
        }
        std::string why;
        tls_ = vt::tls::tls_context::create(params.tls.settings, why);
        if (!tls_) {
            return tls_failed(ERROR_INTERNET_SECURITY_CHANNEL_ERROR, why);
        }
        protect_data_ = params.tls.protect_data;
        // Kept because start_data_tls() runs long after `params` is gone and needs the same host
        // name as the control connection's handshake.
        tls_host_ = params.server;
    }
    const std::string& host = params.proxy ? params.proxy->host : params.server;
    const std::uint16_t port = params.proxy ? params.proxy->port : params.port;
    std::vector<net_address> addresses;
    if (const std::uint32_t r = resolve(host, port, params.family, addresses); r != 0) {
        return r;
    }
    if (const std::uint32_t r = control_.open(addresses, params.timeouts); r != 0) {
        return r;
    }
    // The address really connected to (the proxy's, if there is one). Passive data connections go
    // to it by default, and active ones are accepted against it.
    server_address_ = control_.stream().peer_address();
    if (params.tls.use == tls_request::mode::implicit_tls) {
        if (const std::uint32_t r = start_control_tls(params); r != 0) {
            control_.break_off(r);
            return r;
        }
    }
    // login() itself leaves the connection open on failure, so it is broken off here, whatever the
    // step that failed.
    if (const std::uint32_t r = login(params); r != 0) {
        control_.break_off(r);
        return r;
    }
    if (tls_) {
        // PBSZ 0 first, as TLS needs no buffer size; then PROT for the data connections.
        if (simple("PBSZ", "0") != 0 || simple("PROT", protect_data_ ? "P" : "C") != 0) {
            // Copied first, because tls_failed() overwrites the thread's last response with its
            // own text.
            const std::string reply = thread_last_response().text;
            control_.break_off(ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
            return tls_failed(ERROR_INTERNET_SECURITY_CHANNEL_ERROR,
                              "the server refused the data protection: " + reply);
        }
    }
    read_features();
    // read_features() reports nothing, since a server without FEAT is still usable; only a control
    // connection lost on the way makes the open fail.
    return control_.broken() != 0 ? ERROR_INTERNET_CONNECTION_ABORTED : 0;
}

// Puts the reason in three places (tls_failure_, the trace and the thread's last response) and
// hands `code` back, so that callers can fail in a single return statement. `why` may end with a
// server reply, hence the trimming of line ends.
std::uint32_t ftp_session::tls_failed(std::uint32_t code, const std::string& why) {
    tls_failure_ = why;
    while (!tls_failure_.empty() && (tls_failure_.back() == '\n' || tls_failure_.back() == '\r')) {
        tls_failure_.pop_back();
    }
    trace::note("TLS failed: " + tls_failure_);
    last_response& last = thread_last_response();
    last.code = code;
    last.text = why;
    while (!last.text.empty() && (last.text.back() == '\n' || last.text.back() == '\r')) {
        last.text.pop_back();
    }
    return code;
}

std::uint32_t ftp_session::start_control_tls(const session_params& params) {
    std::string why;
    // The empty third argument offers no earlier session: the control connection does a full
    // handshake, and only data connections try to resume.
    const std::uint32_t r =
        control_.stream().start_tls(*tls_, params.server, {}, params.timeouts.connect_ms, why);
    if (r != 0) {
        return tls_failed(r, why);
    }
    if (trace::enabled()) {
        const vt::tls::tls_channel* control = control_.stream().tls();
        trace::note(control->description() + ", certificate " + control->peer_subject());
    }
    return 0;
}

// Offers the session held by the context for resumption, as some servers refuse a data connection
// whose TLS session does not come from the control connection. A server that does not resume is
// accepted here; data_resumed_ just records the outcome of the latest handshake.
std::uint32_t ftp_session::start_data_tls(tcp_stream& data) {
    std::string why;
    const std::uint32_t r = data.start_tls(*tls_, tls_host_, tls_->session_for_next_connection(),
                                           control_.timeouts.connect_ms, why);
    if (r != 0) {
        return tls_failed(r, "data connection: " + why);
    }
    data_resumed_ = data.tls()->resumed();
    if (trace::enabled()) {
        trace::note(data.tls()->description() +
                    (data_resumed_ ? ", session resumed" : ", session not resumed"));
    }
    return 0;
}

// Empty when the control connection has no TLS. The resumption part speaks of the latest data
// connection, so the text can change from one transfer to the next.
std::string ftp_session::tls_note() {
    const vt::tls::tls_channel* control = control_.stream().tls();
    if (control == nullptr) {
        return {};
    }
    return control->description() + (data_resumed_ ? ", data session resumed" : "");
}

// Runs greeting, optional AUTH TLS, USER and PASS, each step judged by its own reply. The same 530
// means a wrong user name after USER and a wrong password after PASS; other refusals give
// ERROR_INTERNET_EXTENDED_ERROR.
std::uint32_t ftp_session::login(const session_params& params) {
    ftp_reply reply;
    // 120 "ready in n minutes" comes before the real greeting. The greeting as a whole
    // is held to the receive timeout: a server that says "in a moment" again and again
    // must not keep us for ever.
    const reply_deadline deadline = control_.deadline_for_reply();
    do {
        if (const std::uint32_t r = control_.read_reply(reply, deadline); r != 0) {
            return r;
        }
    } while (reply.kind() == 1);
    if (reply.kind() != 2) {
        return ERROR_INTERNET_EXTENDED_ERROR;
    }
    if (params.tls.use == tls_request::mode::explicit_tls) {
        if (const std::uint32_t r = exchange("AUTH", "TLS", reply); r != 0) {
            return r;
        }
        // No fall back to clear text: the password would go out unprotected.
        if (reply.code != 234) {
            return tls_failed(ERROR_INTERNET_SECURITY_CHANNEL_ERROR,
                              "the server refused TLS: " + reply.text);
        }
        // The handshake has to follow the 234 directly, before USER, so that name and password
        // travel encrypted.
        if (const std::uint32_t r = start_control_tls(params); r != 0) {
            return r;
        }
    }
    // Through a proxy the real server is named in the user name: user joe, server host and port
    // 2121 give "joe@host:2121", while port 21 gives just "joe@host".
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
    // A 2xx to USER means the server wants no password, so PASS is not sent.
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
    // A 332, which asks for an account, also counts as a refusal: ACCT is not sent.
    return reply.code == 530 ? ERROR_INTERNET_INCORRECT_PASSWORD : ERROR_INTERNET_EXTENDED_ERROR;
}

// Best effort: if FEAT fails or is refused, features_text_ and mlsd_ stay as they were.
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
        // Without a further line end `line` already holds all that is left, so the whole text is
        // dropped and the loop ends.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 2);
        if (line.empty() || line.front() != ' ') {
            continue;
        }
        while (!line.empty() && line.front() == ' ') {
            line.remove_prefix(1);
        }
        // For " MLST type*;size*;" the name is "MLST"; a feature without parameters is taken
        // whole, as find() then gives npos.
        const std::string_view name = line.substr(0, line.find(' '));
        if (equals_nocase(name, "MLST") || equals_nocase(name, "MLSD")) {
            mlsd_ = true;
        }
    }
}

// A result of 0 says only that a reply came, not that the server agreed: callers must judge
// `reply` themselves. An empty `arg` sends the bare verb without a trailing space.
std::uint32_t ftp_session::exchange(std::string_view verb, std::string_view arg, ftp_reply& reply) {
    std::string line(verb);
    if (!arg.empty()) {
        line += ' ';
        line += arg;
    }
    return control_.command(line, reply);
}

// For commands where only acceptance counts: `want` is the first digit the reply code must have.
// Callers that need the reply itself use exchange().
std::uint32_t ftp_session::simple(std::string_view verb, std::string_view arg, int want) {
    ftp_reply reply;
    if (const std::uint32_t r = exchange(verb, arg, reply); r != 0) {
        return r;
    }
    return reply.kind() == want ? 0 : ERROR_INTERNET_EXTENDED_ERROR;
}

std::uint32_t ftp_session::set_type(char type) {
    // Saves a round trip when the server is in this type already. type_ changes only after the
    // server has agreed, so a refused TYPE is sent again next time.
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

// IPv4 tries PASV first and falls back to EPSV; IPv6 goes straight to EPSV, since a 227 reply has
// room for an IPv4 address only. `port` still being empty is what leads to EPSV.
std::uint32_t ftp_session::open_passive(tcp_stream& data) {
    ftp_reply reply;
    std::optional<std::uint16_t> port;
    std::string pasv_host; // the 227 reply's address, dotted
    if (server_address_.family == 4) {
        if (const std::uint32_t r = exchange("PASV", "", reply); r != 0) {
            return r;
        }
        if (reply.code == 227) {
            // By default the address part is read for shape only: the data connection goes
            // to the control connection's peer, so a hostile reply cannot aim us at another
            // host.
            const auto passive = ftp_protocol::parse_passive_reply(
                reply.text, ftp_protocol::system_engine_passive_form);
            if (passive) {
                port = passive->port;
                pasv_host = passive->address;
            }
            if (!port) {
                return ERROR_INTERNET_EXTENDED_ERROR;
            }
        } else if (reply.kind() != 5) {
            // Only a 5xx lets PASV fall through to EPSV. A temporary refusal such as 425 ends the
            // attempt here.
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
        port = ftp_protocol::parse_extended_passive_reply(reply.text);
        if (!port) {
            return ERROR_INTERNET_EXTENDED_ERROR;
        }
    }
    // A 229 reply carries a port and no address, so the address always starts as the control
    // connection's peer.
    net_address target = server_address_;
    target.port = *port;
    std::vector<net_address> named;
    if (!pasv_host.empty() && trust_pasv_address_ && resolve(pasv_host, *port, 4, named) == 0 &&
        !named.empty()) {
        // Reached only when trust_pasv_address_ is set. If the named address does not resolve, the
        // peer address stays in place without an error.
        target = named.front();
    }
    return data.connect({target}, control_.timeouts.connect_ms);
}

// The listener must be bound and listening before PORT or EPRT is sent, as the server may connect
// as soon as it knows the port. Binding to the control connection's local address gives an address
// to announce that already belongs to this session.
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
        // The port goes out as two decimal bytes, high one first: 50000 becomes "195,80" (195 *
        // 256 + 80).
        arg += std::to_string(bound.port >> 8) + ',' + std::to_string(bound.port & 0xFF);
        return simple("PORT", arg);
    }
    // The 2 is the EPRT protocol number for IPv6 (RFC 2428).
    arg = "|2|" + bound.host_text() + '|' + std::to_string(bound.port) + '|';
    return simple("EPRT", arg);
}

std::uint32_t ftp_session::start_transfer(std::string_view verb, std::string_view arg,
                                          tcp_stream& data, bool& final_seen, ftp_reply& reply,
                                          bool defer_answer, bool& answer_due) {
    final_seen = false;
    answer_due = false;
    reply = {};
    // Cleared before anything can fail, so an offset serves one attempt only and cannot leak into
    // a later transfer.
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
        // REST is accepted with a 3xx (350), as it waits for the transfer command. Going on after
        // a refusal would transfer from byte 0 while the caller counts from `offset`.
        if (reply.kind() != 3) {
            data.close();
            return ERROR_INTERNET_EXTENDED_ERROR;
        }
    }
    std::string line(verb);
    if (!arg.empty()) {
        line += ' ';
        line += arg;
    }
    // Passive over clear text the data connection is there already and the server reads
    // it once it takes the command, so the answer can wait. A line long enough to be cut
    // by the server takes the usual path, which deals with the extra answers.
    if (defer_answer && passive_ && !tls_ && line.size() <= long_command_line) {
        if (const std::uint32_t r = control_.send_command(line); r != 0) {
            data.close();
            return r;
        }
        // `reply` stays empty on this path; the caller has to fetch the answer with
        // read_transfer_answer() before it waits for the final reply.
        answer_due = true;
        if (trace::enabled()) {
            const net_address peer = data.peer_address();
            trace::note("data connection opened with " + peer.host_text() + " port " +
                        std::to_string(peer.port));
        }
        return 0;
    }
    if (const std::uint32_t r = control_.command(line, reply); r != 0) {
        return r;
    }
    // A 2xx with no 1xx before it ends the transfer at once. final_seen then skips both the wait
    // for an active connection and the data handshake, and tells the caller that no further reply
    // is due.
    if (reply.kind() == 2) {
        final_seen = true;
    } else if (reply.kind() != 1) {
        data.close();
        return ERROR_INTERNET_EXTENDED_ERROR;
    }
    if (!passive_ && !final_seen) {
        if (const std::uint32_t r = await_data_connection(listener, data); r != 0) {
            return r;
        }
    }
    if (data.is_open() && trace::enabled()) {
        const net_address peer = data.peer_address();
        trace::note("data connection opened with " + peer.host_text() + " port " +
                    std::to_string(peer.port));
    }
    if (tls_ && protect_data_ && !final_seen) {
        // The server starts TLS on the data connection once it has sent its preliminary
        // reply; a handshake that fails leaves the control connection out of step.
        if (const std::uint32_t r = start_data_tls(data); r != 0) {
            data.close();
            control_.break_off(r);
            return r;
        }
    }
    return 0;
}

// Watches the listener and the control connection together, because a server that cannot connect
// says so in a reply. Preliminary replies are read and the wait goes on.
std::uint32_t ftp_session::await_data_connection(tcp_listener& listener, tcp_stream& data) {
    const std::uint32_t timeout_ms = control_.timeouts.connect_ms;
    const bool unlimited = timeout_ms == 0 || timeout_ms == no_timeout;
    // Fixed once for the whole wait, so replies arriving in between do not extend it; unused when
    // there is no limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (int replies = 0;;) {
        std::uint32_t wait_ms = no_timeout;
        if (!unlimited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            // With the time used up the wait is 1 ms and not 0, since a connect_ms of 0 stands for
            // no limit.
            wait_ms = left <= 0 ? 1 : static_cast<std::uint32_t>(left);
        }
        bool spoke = false;
        if (const std::uint32_t r =
                listener.accept_from(server_address_, check_data_peer_, wait_ms, data,
                                     control_.stream(), control_.has_pending(), spoke);
            r != 0) {
            // The server said it would connect and did not: its reply to the command is
            // still to come, so the control connection is out of step.
            control_.break_off(r);
            return r;
        }
        if (!spoke) {
            return 0;
        }
        if (const std::uint32_t r = control_.take_ready(); r != 0) {
            return r;
        }
        if (!control_.has_pending()) {
            continue; // nothing of a reply (TLS bookkeeping)
        }
        ftp_reply reply;
        if (const std::uint32_t r = control_.read_reply(reply); r != 0) {
            return r;
        }
        if (reply.kind() != 1) {
            // The server gave up without connecting (425 when it could not, 451, ...):
            // that reply ends the transfer, and the connection stays in step.
            return ERROR_INTERNET_EXTENDED_ERROR;
        }
        // Bounds the loop even without a time limit: a server that sends nothing but 1xx replies
        // is dropped at the max_unasked_replies-th.
        if (++replies == max_unasked_replies) {
            control_.break_off(ERROR_FTP_DROPPED);
            return ERROR_FTP_DROPPED;
        }
    }
}

// The second half of a start_transfer() that set answer_due. final_seen is only ever set here, not
// cleared; after a 2xx finish_transfer() must not be called.
std::uint32_t ftp_session::read_transfer_answer(ftp_reply& answer, bool& final_seen) {
    if (const std::uint32_t r = control_.read_reply(answer); r != 0) {
        return r;
    }
    if (answer.kind() == 2) {
        final_seen = true;
    } else if (answer.kind() != 1) {
        return ERROR_INTERNET_EXTENDED_ERROR;
    }
    return 0;
}

// Reads exactly one reply, so it belongs after a 1xx answer with final_seen still false; otherwise
// it would wait for a reply the server does not owe. A 426 or 451 at this point fails the transfer
// even if all data seemed to arrive.
std::uint32_t ftp_session::finish_transfer() {
    ftp_reply reply;
    if (const std::uint32_t r = control_.read_reply(reply); r != 0) {
        return r;
    }
    return reply.kind() == 2 ? 0 : ERROR_INTERNET_EXTENDED_ERROR;
}

} // namespace vt::platform::wininet::detail
