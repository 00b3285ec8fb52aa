// Command lines out, replies in, on the system engine's control connection.
#include "system_engine/control_channel.hpp"

#include "platform/kernel32.hpp"
#include "platform/protocol_trace.hpp"
#include "system_engine/error_codes.hpp"

#include <chrono>

namespace vt::platform::wininet::detail {

namespace {

using steady = std::chrono::steady_clock;

// A line that is one command: no CR or LF (which would let it carry commands of its own)
// and not longer than servers take.
bool sendable(std::string_view line) {
    return line.find_first_of("\r\n") == std::string_view::npos && line.size() <= max_command_line;
}

} // namespace

last_response& thread_last_response() {
    thread_local last_response response;
    return response;
}

std::uint32_t control_channel::open(const std::vector<net_address>& addresses,
                                    const engine_timeouts& t) {
    timeouts = t;
    reader_.clear();
    broken_ = 0;
    stream_.acknowledge_promptly();
    answer_due_ = false;
    if (trace::enabled()) {
        for (const net_address& a : addresses) {
            trace::note("connecting to " + a.host_text() + " port " + std::to_string(a.port));
        }
    }
    const std::uint32_t r = stream_.connect(addresses, timeouts.connect_ms);
    if (r == 0 && trace::enabled()) {
        const net_address peer = stream_.peer_address();
        trace::note("connected to " + peer.host_text() + " port " + std::to_string(peer.port));
    }
    return r;
}

void control_channel::break_off(std::uint32_t code) {
    if (broken_ == 0) {
        broken_ = code;
    }
    stream_.close();
}

std::uint32_t control_channel::send_line(std::string_view line) {
    if (!sendable(line)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (broken_ != 0 || !stream_.is_open()) {
        return ERROR_INTERNET_CONNECTION_ABORTED;
    }
    std::string out;
    out.reserve(line.size() + 2);
    out.append(line).append("\r\n");
    trace::sent(line);
    if (const std::uint32_t r = stream_.send_all(out.data(), out.size(), timeouts.send_ms);
        r != 0) {
        break_off(r);
        return r;
    }
    answer_due_ = true;
    return 0;
}

reply_deadline control_channel::deadline_for_reply() const {
    const std::uint32_t ms = timeouts.receive_ms;
    if (ms == 0 || ms == no_timeout) {
        return {};
    }
    return steady::now() + std::chrono::milliseconds(ms);
}

std::uint32_t control_channel::next_line(std::string& line, const reply_deadline& deadline) {
    for (;;) {
        switch (reader_.next_line(true, line)) {
        case ftp_protocol::reply_reader::outcome::line:
            trace::received(line);
            return 0;
        case ftp_protocol::reply_reader::outcome::too_long:
            return ERROR_FTP_DROPPED;
        case ftp_protocol::reply_reader::outcome::need_more:
            break;
        }
        // The wait is what is left of the whole reply's time, not a fresh timeout per
        // read: a server that drips a byte now and then must not hold us for ever.
        std::uint32_t wait_ms = no_timeout;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - steady::now())
                    .count();
            if (left <= 0) {
                return ERROR_INTERNET_TIMEOUT;
            }
            wait_ms = static_cast<std::uint32_t>(std::min<std::int64_t>(left, no_timeout - 1));
        }
        const std::span<char> room = reader_.free_space();
        std::size_t got = 0;
        const bool wait_first = answer_due_;
        answer_due_ = false;
        if (const std::uint32_t r =
                stream_.receive_some(room.data(), room.size(), got, wait_ms, wait_first);
            r != 0) {
            return r;
        }
        if (got == 0) {
            return ERROR_INTERNET_CONNECTION_ABORTED;
        }
        reader_.commit(got);
    }
}

std::uint32_t control_channel::read_reply(ftp_reply& reply) {
    return read_reply(reply, deadline_for_reply());
}

std::uint32_t control_channel::read_reply(ftp_reply& reply, const reply_deadline& deadline) {
    reply = {};
    if (broken_ != 0 || !stream_.is_open()) {
        return ERROR_INTERNET_CONNECTION_ABORTED;
    }
    // Whole replies: a multi-line one ends only at a line with its own code.
    ftp_protocol::reply_assembler lines(ftp_protocol::multiline_end::same_code);
    std::string line;
    for (;;) {
        std::uint32_t r = next_line(line, deadline);
        ftp_protocol::reply_line place = ftp_protocol::reply_line::stray;
        if (r == 0) {
            place = lines.take(line);
            // A reply starts with its three-digit code; anything else means we lost step.
            if (place == ftp_protocol::reply_line::stray ||
                reply.text.size() + line.size() > max_reply_size) {
                r = ERROR_FTP_DROPPED;
            }
        }
        if (r != 0) {
            break_off(r);
            return r;
        }
        reply.text.append(line).append("\r\n");
        if (place == ftp_protocol::reply_line::last) {
            break;
        }
    }
    reply.code = lines.code();
    last_response& last = thread_last_response();
    last.code = static_cast<std::uint32_t>(reply.code);
    last.text = reply.text;
    if (reply.code == 421) {
        // The server is closing the connection; nothing more will work on it.
        break_off(ERROR_INTERNET_CONNECTION_ABORTED);
    }
    return 0;
}

std::uint32_t control_channel::take_ready() {
    if (broken_ != 0 || !stream_.is_open()) {
        return ERROR_INTERNET_CONNECTION_ABORTED;
    }
    const std::span<char> room = reader_.free_space();
    if (room.empty()) {
        return 0;
    }
    std::size_t got = 0;
    answer_due_ = false;
    if (const std::uint32_t r = stream_.receive_ready(room.data(), room.size(), got); r != 0) {
        break_off(r);
        return r;
    }
    reader_.commit(got);
    return 0;
}

std::uint32_t control_channel::drop_unasked() {
    if (broken_ != 0 || !stream_.is_open()) {
        return ERROR_INTERNET_CONNECTION_ABORTED;
    }
    // A server may answer one command twice (a transfer ended early: 426, then 226) or
    // speak unasked. Taking such a reply as the next command's answer would put every
    // later answer one behind, so what has arrived by now goes.
    for (int replies = 0;; ++replies) {
        if (reader_.pending() == 0) {
            if (const std::uint32_t r = take_ready(); r != 0) {
                return r;
            }
            if (reader_.pending() == 0) {
                return 0;
            }
        }
        if (replies == max_unasked_replies) {
            break_off(ERROR_FTP_DROPPED);
            return ERROR_FTP_DROPPED;
        }
        // A reply has begun: read all of it, as its rest may still be on the way. A 421
        // among them ends the connection as it would anywhere else.
        ftp_reply unasked;
        if (const std::uint32_t r = read_reply(unasked); r != 0) {
            return r;
        }
        if (broken_ != 0) {
            return ERROR_INTERNET_CONNECTION_ABORTED;
        }
    }
}

std::uint32_t control_channel::command(std::string_view line, ftp_reply& reply) {
    if (!sendable(line)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (const std::uint32_t r = drop_unasked(); r != 0) {
        return r;
    }
    if (const std::uint32_t r = send_line(line); r != 0) {
        return r;
    }
    if (const std::uint32_t r = read_reply(reply);
        r != 0 || reply.code != 500 || line.size() <= long_command_line) {
        return r;
    }
    return catch_up_after_refusal();
}

std::uint32_t control_channel::catch_up_after_refusal() {
    // The server may have cut our long line and answered each piece, the other answers
    // still on their way. A NOOP's reply comes after all of them; the 500s before it go.
    const last_response refusal = thread_last_response();
    if (const std::uint32_t r = send_line("NOOP"); r != 0) {
        return r;
    }
    for (int replies = 0;; ++replies) {
        ftp_reply other;
        if (const std::uint32_t r = read_reply(other); r != 0) {
            return r;
        }
        if (other.code != 500) {
            break;
        }
        if (replies == max_unasked_replies) {
            break_off(ERROR_FTP_DROPPED);
            return ERROR_FTP_DROPPED;
        }
    }
    thread_last_response() = refusal;
    return 0;
}

} // namespace vt::platform::wininet::detail
