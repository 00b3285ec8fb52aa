// The inside of TWSocket, shared by its source files (wsocket.cpp: connection life,
// receive and send; wsocket_socks.cpp: the SOCKS client). Platform-internal.
#pragma once

#include "platform/message_queue.hpp"
#include "platform/resolver.hpp"
#include "platform/unique_fd.hpp"
#include "platform/wsocket.hpp"
#include "tls/tls_channel.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vt::platform {

// The notifications a socket posts to its own hidden window. WParam carries the
// connection generation (or the lookup generation for msg_dns), so a notification that
// outlived its connection is dropped.
enum socket_message : std::uint32_t {
    msg_read = WM_USER + 100,
    msg_sent,
    msg_connect, // LParam: error code
    msg_accept,
    msg_close_delayed,
    msg_dns, // LParam: error code
};

enum class socks_step : std::uint8_t {
    none,
    v4_reply,        // waiting for the 8-byte SOCKS 4 reply
    v5_method,       // waiting for the method choice
    v5_auth,         // waiting for the user/password verdict
    v5_connect_head, // waiting for VER REP RSV ATYP and the first address byte
    v5_connect_tail, // waiting for the rest of the bound address and port
};

struct TWSocket::impl : std::enable_shared_from_this<TWSocket::impl> {
    explicit impl(TWSocket& owner);
    ~impl();

    TWSocket& owner;
    message_loop& loop;
    window_handle window = 0;

    // Settings.
    std::string addr, port, proto, local_addr;
    TSocketLingerOnOff linger_onoff = TSocketLingerOnOff::wsLingerOn;
    int linger_timeout = 0;
    TWSocketOptions options;
    ip_family family = ip_family::v4;
    std::string socks_server, socks_port, socks_level, socks_usercode, socks_password;
    TSocksAuthentication socks_auth = TSocksAuthentication::socksNoAuthentication;

    // State.
    TSocketState state = TSocketState::wsClosed;
    std::uint16_t last_error = 0;
    bool terminated = false;
    detail::unique_fd fd;
    std::uint32_t generation = 0;

    // Name lookup.
    std::shared_ptr<detail::resolver::lookup> lookup;
    std::uint32_t dns_generation = 0;
    std::string dns_result;
    std::vector<std::string> dns_pending_result;

    // Connecting.
    bool connect_posted = false;
    socks_step socks = socks_step::none;
    std::string socks_in; // reply bytes collected so far
    // The descriptor's addresses once connected or listening, when asked for: they do
    // not change until it closes, and an FTP client asks for them at every transfer.
    std::optional<socket_address> known_local;
    std::optional<socket_address> known_peer;
    std::size_t socks_need = 0; // bytes the current step waits for
    std::uint16_t target_port = 0;

    // Receiving: a large buffer filled from the kernel and handed out in the sizes the
    // caller asks for. Allocated at the first receive and not zero-filled: every data
    // connection of a small-file transfer has one.
    std::unique_ptr<std::byte[]> rx;
    std::size_t rx_begin = 0, rx_end = 0;
    bool kernel_readable = false; // the kernel may hold data (cleared by EAGAIN)
    bool peer_hint = false;       // epoll saw the peer's close; the FIN follows the data
    bool eof_seen = false;        // a read returned end of stream or an error
    std::uint16_t eof_error = 0;  // that error, 0 for an orderly close
    bool read_posted = false;
    bool receive_called = false; // receive() asked for bytes during this OnDataAvailable
    std::size_t handed_out = 0;  // bytes receive() gave during this OnDataAvailable

    // Sending.
    std::vector<std::byte> tx;
    std::size_t tx_begin = 0;
    bool sent_pending = false; // send() ran since the last OnDataSent
    bool sent_posted = false;
    bool close_after_flush = false;
    bool shutdown_after_flush = false;
    bool send_shut = false;

    // Listening.
    bool accept_posted = false;
    bool accepted_in_event = false; // accept() gave a connection during OnSessionAvailable

    // TLS (wsocket_tls.cpp). With tls set, rx only passes cipher text from the kernel to
    // the channel and tx holds cipher text; plain text lives in the channel.
    std::unique_ptr<vt::tls::tls_channel> tls;
    bool tls_handshaking = false;
    bool tls_close_sent = false;
    bool tls_lingering = false;   // close_delayed(): waiting for the peer's end
    bool tls_plain_maybe = false; // the channel may hold plain text not yet handed out
    tls_done_event tls_done;
    // Once the handshake is done the channel hands each record to raw_send() as it makes
    // it, and takes received cipher text out of rx itself, which tls_pull() fills.
    struct tls_socket_link final : vt::tls::tls_transport {
        impl* socket = nullptr;
        bool active = false; // set on the channel: rx is read by the channel
        bool failed = false; // raw_send() failed; last_error says why
        bool send(const char* data, std::size_t size, bool more) override;
        long receive(char* data, std::size_t size) override;
    };
    tls_socket_link tls_link;
    std::uint32_t tls_linger_wait_ms = 10000;
    message_loop::timer_id tls_linger_timer = 0;

    // The SOCKS server's name is being resolved before the TCP connect.
    std::shared_ptr<detail::resolver::lookup> socks_lookup;

    // ---- wsocket.cpp ----
    void post(std::uint32_t msg, std::uint32_t gen, std::intptr_t lparam = 0);
    std::intptr_t on_message(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam);
    void on_ready(std::uint32_t gen, message_loop::readiness r);
    void open_descriptor(detail::unique_fd new_fd, TSocketState new_state);
    // Releases the descriptor, returns to wsClosed and the default settings. No event.
    void release(bool graceful);
    void reset_defaults();
    // Fires an event handler; returns false when the socket was destroyed inside it.
    // from_queue: an exception escaping the handler is this socket's background exception.
    bool fire(TNotifyErrorEvent& event, std::uint16_t code, bool from_queue);
    bool background_exception(const std::exception& e);
    void close_with_event(std::uint16_t code, bool from_queue);
    void deliver_reads();
    void deliver_connect(std::uint16_t code);
    void deliver_accept();
    void flush_tx();
    void fail_connection(std::uint16_t code);
    bool fill_rx();
    std::size_t rx_available() const { return rx_end - rx_begin + (tls_plain_maybe ? 1 : 0); }
    // Hands bytes to the kernel, buffering what it does not take; user: plain send()
    // bytes, which OnDataSent reports; more: more bytes follow at once (MSG_MORE).
    // Returns false when the connection failed.
    bool raw_send(const std::byte* bytes, std::size_t size, bool user, bool more = false);
    void apply_linger_to(int descriptor) const;
    void start_connect();
    // Creates the descriptor and starts the TCP connect to target (its port included),
    // bound to local first unless that is an unspecified address; a connect failure is
    // posted as usual. Returns a code only when no descriptor could be made.
    std::uint16_t open_and_connect(const socket_address& target, const socket_address& local);
    // A read notification that only looks: it fires OnDataAvailable when there is
    // something to read or the peer has closed.
    void post_read_probe();

    // ---- wsocket_tls.cpp ----
    void tls_handshake_step();
    int tls_receive(void* buffer, std::size_t size);
    // Queues our TLS close (once) and hands it to the kernel.
    void tls_send_close();
    // Sends whatever the channel has produced; false when the connection failed.
    bool tls_flush();
    // Takes what the kernel holds for the channel; false when nothing came.
    bool tls_pull();
    // close_delayed() under TLS once the data is out: shut the sending side, await the end.
    void tls_start_linger();
    void tls_linger_readable();
    void tls_reset();

    // ---- wsocket_socks.cpp ----
    // Called when the TCP connection to the SOCKS server is up: sends the first request.
    void socks_begin();
    // Called when the SOCKS server's connection is readable.
    void socks_readable();
    // Ends the negotiation: 0 is success (state wsConnected), anything else a failure.
    void socks_finish(std::uint16_t code);
    bool socks_send(const std::string& bytes);
    void socks_send_connect_v5();
    void socks_advance();
};

namespace detail {

// Parses dotted IPv4 text; false when it is not one.
bool parse_ipv4(const std::string& text, std::array<std::uint8_t, 4>& out);
// A decimal port or a TCP service name; raises ESocketException otherwise.
std::uint16_t parse_port(const std::string& text, const char* what);
std::string trim(std::string text);
// The system's form of an address; returns its length.
socklen_t to_sockaddr(const socket_address& address, sockaddr_storage& out);
// Ours; an IPv4-mapped IPv6 address becomes the IPv4 address.
socket_address from_sockaddr(const sockaddr_storage& sa);
// True for 0.0.0.0 and ::.
bool is_unspecified(const socket_address& address);
// True when a socket set to `setting` may use an address of family `address`.
constexpr bool family_allows(ip_family setting, ip_family address) {
    return setting == ip_family::any || setting == address;
}
// The AF_ value of a family (AF_UNSPEC for any).
int system_family(ip_family family);
// "what: <WinSock text> (#<code>)" for an errno value.
std::string errno_message(const char* what, int err);
// True when the protocol text names TCP (any case, surrounding blanks ignored).
bool is_lower_tcp(const std::string& proto);

} // namespace detail

} // namespace vt::platform
