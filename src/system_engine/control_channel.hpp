// The FTP control connection of the system engine: sends command lines and reads whole
// replies (single- and multi-line), and keeps the calling thread's last server reply.
#pragma once

#include "ftp_protocol/reply_reader.hpp"
#include "system_engine/socket_io.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::platform::wininet::detail {

// Timeouts in milliseconds (no_timeout or 0: none).
struct engine_timeouts {
    std::uint32_t connect_ms;
    std::uint32_t send_ms;
    std::uint32_t receive_ms;
};

struct ftp_reply {
    int code = 0;
    std::string text; // every line of the reply, each ending in CR LF

    int kind() const { return code / 100; } // 1 preliminary, 2 done, 3 more, 4-5 refused
};

// The calling thread's last complete server reply, whatever connection it came on.
struct last_response {
    std::uint32_t code = 0;
    std::string text;
};
last_response& thread_last_response();

// When a reply must be complete; none without a receive timeout.
using reply_deadline = std::optional<std::chrono::steady_clock::time_point>;
// Most bytes one reply may hold (all lines).
constexpr std::size_t max_reply_size = 256 * 1024;
// Longest command line we send (without CR LF); servers cut or refuse longer ones, some
// with more than one reply.
constexpr std::size_t max_command_line = 4096;
// Lines longer than this (512 bytes with CR LF) are cut by some servers, which then
// answer each piece.
constexpr std::size_t long_command_line = 510;
// Most unasked replies taken before a command; more means the server is not speaking FTP.
constexpr int max_unasked_replies = 64;

class control_channel {
public:
    // Connects to the first address that answers.
    std::uint32_t open(const std::vector<net_address>& addresses, const engine_timeouts& timeouts);
    // Sends one command line (CR LF added). A line holding CR or LF, or longer than
    // max_command_line, is refused with ERROR_INVALID_PARAMETER and nothing is sent.
    std::uint32_t send_line(std::string_view line);
    // Reads the next complete reply. All of it, every line, must arrive within the receive
    // timeout (ERROR_INTERNET_TIMEOUT otherwise).
    std::uint32_t read_reply(ftp_reply& reply);
    // The same, by a deadline the caller set (for a run of replies held to one time).
    std::uint32_t read_reply(ftp_reply& reply, const reply_deadline& deadline);
    // The deadline of a reply that starts now: the receive timeout from now.
    reply_deadline deadline_for_reply() const;
    // Drops the replies that arrived without a command waiting for them, then
    // send_line, then read_reply: the reply taken is the one to this command. A long
    // line refused with 500 is followed by a NOOP, and the further 500s before its
    // reply are dropped; the last response stays the refusal.
    std::uint32_t command(std::string_view line, ftp_reply& reply);
    // command without the read: drops the unasked replies and sends the line, whose
    // reply the caller reads later with read_reply.
    std::uint32_t send_command(std::string_view line);

    // The next read waits before it receives: what the caller just did (the end of an
    // upload's data) is what makes the server answer, so nothing can be there yet.
    void expect_reply() { answer_due_ = true; }

    // Whether received bytes wait to be read as a reply.
    bool has_pending() const { return reader_.pending() > 0; }
    // Takes what has arrived without waiting (possibly nothing, e.g. TLS bookkeeping).
    // 0, or the failure, which breaks the connection.
    std::uint32_t take_ready();

    // The code that broke the connection (timeout, close, protocol error, 421), 0 while
    // it is usable. Once broken, every call fails at once with
    // ERROR_INTERNET_CONNECTION_ABORTED.
    std::uint32_t broken() const { return broken_; }
    // Marks the connection unusable (e.g. a transfer lost step with the server).
    void break_off(std::uint32_t code);

    tcp_stream& stream() { return stream_; }
    engine_timeouts timeouts{};

private:
    std::uint32_t next_line(std::string& line, const reply_deadline& deadline);
    std::uint32_t drop_unasked();
    std::uint32_t catch_up_after_refusal();

    tcp_stream stream_;
    // Received bytes not yet taken as lines. A line that does not fit (4096 bytes with
    // its line end) means the server is not speaking FTP to us.
    ftp_protocol::reply_reader reader_;
    std::uint32_t broken_ = 0;
    // A line went out and nothing has been received since: its answer cannot be there
    // yet, so the first receive waits first.
    bool answer_due_ = false;
};

} // namespace vt::platform::wininet::detail
