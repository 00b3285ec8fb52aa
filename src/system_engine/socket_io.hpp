// Blocking TCP for the system FTP engine: name lookup, connect, listen, accept, send and
// receive, each bounded by a timeout (poll), each failure an engine error code.
#pragma once

#include "platform/unique_fd.hpp"
#include "tls/tls_channel.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt::platform::wininet::detail {

// A timeout in milliseconds; no_timeout waits as long as it takes.
constexpr std::uint32_t no_timeout = 0xFFFFFFFF;

using vt::platform::detail::unique_fd;

// An IPv4 or IPv6 socket address, held as bytes so that no socket header leaks out.
struct net_address {
    int family = 0; // 4 or 6, 0 when empty
    std::uint8_t bytes[16] = {};
    std::uint16_t port = 0;

    bool same_host(const net_address& other) const;
    // "127.0.0.1" or "::1".
    std::string host_text() const;
};

// Resolves host (a name or a literal address, an IPv6 one optionally in brackets) for
// TCP on port, keeping the addresses of `family`: 4 IPv4 only, 6 IPv6 only, 0 either in
// the resolver's order. 0 or ERROR_INTERNET_NAME_NOT_RESOLVED (also when the host has no
// address of that family).
std::uint32_t resolve(const std::string& host, std::uint16_t port, int family,
                      std::vector<net_address>& out);

// A connected TCP stream.
class tcp_stream {
public:
    tcp_stream() = default;
    explicit tcp_stream(unique_fd fd) : fd_(std::move(fd)) {}

    // Tries each address in turn. 0, ERROR_INTERNET_CANNOT_CONNECT or
    // ERROR_INTERNET_TIMEOUT.
    std::uint32_t connect(const std::vector<net_address>& addresses, std::uint32_t timeout_ms);
    // Sends everything. 0, ERROR_INTERNET_TIMEOUT, ..._CONNECTION_ABORTED or _RESET.
    std::uint32_t send_all(const void* data, std::size_t size, std::uint32_t timeout_ms);
    // Clear text only: sends like send_all, but while the peer takes nothing the wait
    // also ends when `watch` (the control connection) has something to read, or at once
    // when `watch_pending` says bytes of it are waiting already: 0 with watch_ready set
    // then, `sent` saying how much went. Each wait for room is bounded by timeout_ms.
    std::uint32_t send_watching(const void* data, std::size_t size, std::size_t& sent,
                                std::uint32_t timeout_ms, const tcp_stream& watch,
                                bool watch_pending, bool& watch_ready);
    // Waits for data and receives what is there, up to size; got 0 means the peer
    // closed. 0, ERROR_INTERNET_TIMEOUT, ..._CONNECTION_ABORTED or _RESET. With
    // wait_first the caller expects nothing to be there yet (the answer to a line just
    // sent), so the wait comes before the receive instead of after a receive that finds
    // nothing.
    std::uint32_t receive_some(void* data, std::size_t size, std::size_t& got,
                               std::uint32_t timeout_ms, bool wait_first = false);
    // Receives what has already arrived, up to size, without waiting: got 0 when nothing
    // is there. 0, ERROR_INTERNET_CONNECTION_ABORTED when the peer has closed, or _RESET.
    std::uint32_t receive_ready(void* data, std::size_t size, std::size_t& got);

    // Turns the connection into TLS: the handshake as a client of host, resuming
    // `resume` when given. Afterwards send and receive carry plain text through it, and
    // a stream that ends without the peer's TLS close is ERROR_INTERNET_CONNECTION_ABORTED,
    // never a clean end. 0 or an engine error code, with why saying what failed.
    std::uint32_t start_tls(vt::tls::tls_context& context, const std::string& host,
                            const std::shared_ptr<vt::tls::tls_session_ref>& resume,
                            std::uint32_t timeout_ms, std::string& why);
    // Sends the TLS close (once); the end of an upload.
    std::uint32_t close_tls(std::uint32_t timeout_ms);
    // The TLS connection, nullptr before start_tls.
    const vt::tls::tls_channel* tls() const { return tls_.get(); }

    // Acknowledge what arrives at once instead of delaying the ACK. For a conversation of
    // short lines: a peer that writes two in a row (Nagle) holds the second until it
    // sees the ACK of the first, which would keep it from us for up to 40 ms.
    void acknowledge_promptly();

    net_address local_address() const;
    net_address peer_address() const;
    bool is_open() const { return static_cast<bool>(fd_); }
    void close();

private:
    friend class tcp_listener; // waits on the control connection's descriptor too

    void after_receive();
    std::uint32_t raw_send_all(const void* data, std::size_t size, std::uint32_t timeout_ms);
    std::uint32_t raw_receive_some(void* data, std::size_t size, std::size_t& got,
                                   std::uint32_t timeout_ms, bool wait_first = false);
    std::uint32_t raw_receive_ready(void* data, std::size_t size, std::size_t& got);
    std::uint32_t flush_tls(std::uint32_t timeout_ms);
    // The result of a TLS call that failed: the socket's own error when it was the
    // socket that failed.
    std::uint32_t tls_failure() const;

    // The socket as the TLS channel uses it once the handshake is done. On the heap, so
    // it stays where the channel knows it when the stream moves.
    struct transport final : vt::tls::tls_transport {
        int fd = -1;
        bool quick_ack = false;
        std::uint32_t timeout_ms = 0; // of the call under way, for sends that must wait
        std::uint32_t error = 0;      // the socket's failure, 0 while it works
        bool send(const char* data, std::size_t size, bool more) override;
        long receive(char* data, std::size_t size) override;
    };

    unique_fd fd_;
    bool quick_ack_ = false;
    std::unique_ptr<transport> transport_;
    std::unique_ptr<vt::tls::tls_channel> tls_;
};

// A listening socket for one active-mode data connection.
class tcp_listener {
public:
    // Listens on `local`'s host with a port the system picks. 0 or
    // ERROR_INTERNET_CANNOT_CONNECT.
    std::uint32_t listen_on(const net_address& local);
    net_address address() const;
    // Accepts the first connection from `expected_peer`'s host; connections from any other
    // host are closed at once and the wait goes on. When check_peer is false, any peer
    // is taken. While no connection is waiting, the wait also ends when `watch` (the
    // control connection) has something to read, or at once when `watch_pending` says
    // bytes of it are waiting already: 0 with watch_ready set then, `out` untouched. A
    // connection that is waiting is always taken first. 0 or ERROR_INTERNET_TIMEOUT.
    std::uint32_t accept_from(const net_address& expected_peer, bool check_peer,
                              std::uint32_t timeout_ms, tcp_stream& out, const tcp_stream& watch,
                              bool watch_pending, bool& watch_ready);
    void close() { fd_.reset(); }

private:
    unique_fd fd_;
};

} // namespace vt::platform::wininet::detail
