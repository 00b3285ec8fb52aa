// TWSocket: a non-blocking TCP socket component driven by the creating thread's message
// loop (message_queue.hpp). It resolves names through c-ares without threads, connects
// directly or through a SOCKS 4, 4A or 5 server, listens and accepts, adopts an accepted
// connection, buffers what it sends and receives, and reports everything through events.
//
// Threading and delivery: a socket belongs to the thread that created it. Every event is
// delivered from that thread's message queue (posted to the socket's hidden window) with
// the sender and a 16-bit WinSock code (socket_errors.hpp), except where an operation below
// says it fires inside the call. Handlers may call any operation of the socket, destroy it
// included: the socket checks after each handler that it still exists before going on.
//
// Misuse (an operation in the wrong state, a setting that does not parse) raises
// ESocketException with a message; network failures are never raised, they arrive as
// error codes in the events.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vt::tls {
class tls_context;
class tls_session_ref;
} // namespace vt::tls

namespace vt::platform {

// The socket component's misuse error; carries only a message.
class ESocketException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TSocketState : std::uint8_t {
    wsClosed = 0,         // no descriptor; settings are at their defaults after a close
    wsConnecting = 1,     // TCP connect (to the target or the SOCKS server) under way
    wsSocksConnected = 2, // connected to the SOCKS server, negotiation under way
    wsConnected = 3,      // the connection is up (after SOCKS negotiation, if any)
    wsListening = 4,      // listening for incoming connections
};

enum class TSocketLingerOnOff : std::uint8_t {
    wsLingerOff = 0,   // graceful close; the kernel sends what is left in the background
    wsLingerOn = 1,    // close waits up to LingerTimeout seconds; timeout 0 resets
    wsLingerNoSet = 2, // leave the system's setting alone
};

enum class TSocksAuthentication : std::uint8_t {
    socksNoAuthentication = 0,
    socksAuthenticateUsercode = 1, // SOCKS 5: offer user name/password (RFC 1929)
};

enum class TWSocketOption : std::uint8_t {
    wsoNoReceiveLoop = 1, // one OnDataAvailable per readable notification
};

// A set of TWSocketOption values.
class TWSocketOptions {
public:
    constexpr TWSocketOptions() = default;
    constexpr TWSocketOptions(TWSocketOption option) : bits_(static_cast<std::uint8_t>(option)) {}
    constexpr bool contains(TWSocketOption option) const {
        return (bits_ & static_cast<std::uint8_t>(option)) != 0;
    }
    constexpr TWSocketOptions& operator|=(TWSocketOption option) {
        bits_ |= static_cast<std::uint8_t>(option);
        return *this;
    }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr bool operator==(const TWSocketOptions&) const = default;

private:
    std::uint8_t bits_ = 0;
};

// Which addresses a socket may use: IPv4 only, IPv6 only, or either.
enum class ip_family : std::uint8_t {
    any = 0,
    v4 = 4,
    v6 = 6,
};

// An IPv4 or IPv6 address and a port in host order. An IPv4 peer seen through a
// dual-stack IPv6 socket is reported as the IPv4 address it is.
struct socket_address {
    ip_family family = ip_family::v4;  // v4 or v6
    std::array<std::uint8_t, 16> ip{}; // network order; IPv4 uses the first 4 bytes
    std::uint16_t port = 0;
    // The text of ip: dotted for IPv4 ("127.0.0.1"), RFC 5952 for IPv6 ("::1").
    std::string ip_text() const;
    // Same family and address; the port is not compared.
    bool same_host(const socket_address& other) const;
    bool operator==(const socket_address&) const = default;
};

// Reads an IPv4 or IPv6 address literal (an IPv6 one may stand in brackets, as in
// "[::1]"); false when the text is neither.
bool parse_ip_literal(std::string_view text, socket_address& out);

// A connection taken from a listening socket by TWSocket::accept(); give it to
// TWSocket::adopt(). Move-only; a handle that is never adopted closes its connection.
class socket_handle {
public:
    socket_handle() = default;
    socket_handle(socket_handle&& other) noexcept;
    socket_handle& operator=(socket_handle&& other) noexcept;
    socket_handle(const socket_handle&) = delete;
    socket_handle& operator=(const socket_handle&) = delete;
    ~socket_handle();

    bool valid() const { return fd_ >= 0; }
    // The address of the peer that opened the connection.
    const socket_address& peer() const { return peer_; }

private:
    friend class TWSocket;
    socket_handle(int fd, socket_address peer) : fd_(fd), peer_(peer) {}
    int fd_ = -1;
    socket_address peer_;
};

class TWSocket {
public:
    using TNotifyErrorEvent = std::function<void(TWSocket& Sender, std::uint16_t ErrCode)>;
    using TMessagePumpEvent = std::function<void(TWSocket& Sender)>;
    using TBgExceptionEvent =
        std::function<void(TWSocket& Sender, const std::exception& E, bool& CanClose)>;
    // The end of a TLS handshake: ErrCode 0, or a tls_error code with why in one line.
    using tls_done_event =
        std::function<void(TWSocket& Sender, std::uint16_t ErrCode, const std::string& why)>;

    // Creates a closed socket with default settings on the calling thread's loop.
    TWSocket();
    // Closes whatever is open without firing any event; cancels a running lookup.
    ~TWSocket();
    TWSocket(const TWSocket&) = delete;
    TWSocket& operator=(const TWSocket&) = delete;

    // ---- Events (assign or clear at any time; an empty one is skipped) ----

    // A lookup ended: ErrCode 0 (DnsResult holds the first address), 11001 unknown name,
    // 11002/11003/11004 other resolver failures, 10004 cancelled.
    TNotifyErrorEvent OnDnsLookupDone;
    // connect() ended: 0 when connected (after the SOCKS negotiation, if any), else the
    // WinSock code (10061 refused, ...; 11001 and the other lookup codes when a SOCKS
    // server given by name does not resolve) or a SOCKS code (20001-20016). After a failure the
    // socket is already closed (wsClosed, default settings) and OnSessionClosed does not
    // follow.
    TNotifyErrorEvent OnSessionConnected;
    // A listening socket has a connection waiting: call accept().
    TNotifyErrorEvent OnSessionAvailable;
    // Data can be received. Without wsoNoReceiveLoop the event repeats within one
    // notification while the handler keeps receiving and data is left; with it, once per
    // notification. Either way a new notification follows while the handler took data and
    // more is pending; a handler that takes nothing is not asked again until new data
    // arrives. After the peer closed, it fires at least once more (a receive then gives
    // 0), and again while data is pending, before OnSessionClosed.
    TNotifyErrorEvent OnDataAvailable;
    // Everything handed to send() since the last OnDataSent has gone to the kernel.
    // Always from the queue, never inside send(). Not fired after close_delayed().
    TNotifyErrorEvent OnDataSent;
    // Fires once for every socket that was opened (connect started, listening, adopted)
    // and is closed again: inside close() with 0; from the queue when the peer closed
    // (after every received byte was offered through OnDataAvailable) with 0, or on a
    // fatal error with its code (10054, ...); after close_delayed() once the data is out.
    // When it fires the socket is already wsClosed with default settings.
    TNotifyErrorEvent OnSessionClosed;
    // Replaces the default processing of ProcessMessages() when assigned.
    TMessagePumpEvent OnMessagePump;
    // An exception escaped one of this socket's event handlers while the loop was
    // delivering it. CanClose starts true; when it is still true afterwards the socket is
    // closed (close(), so OnSessionClosed fires). Unassigned: the socket is closed.
    TBgExceptionEvent OnBgException;

    // ---- Settings ----

    // Target address: an IPv4 or IPv6 literal or, through SOCKS 4A/5, a host name.
    // Default empty.
    const std::string& Addr() const;
    void SetAddr(std::string value);
    // Port: decimal number or service name ("ftp"); "0" to listen on any port. Checked
    // by connect() and listen(). Default empty.
    const std::string& Port() const;
    void SetPort(std::string value);
    // Protocol: only "tcp" (the default) is supported; checked by connect() and listen().
    const std::string& Proto() const;
    void SetProto(std::string value);
    // Local address to bind before connecting; default "0.0.0.0". "0.0.0.0" and "::" bind
    // nothing (the system picks, whatever the target's family); any other address must be
    // of the target's family, else the connect fails with 10047.
    const std::string& LocalAddr() const;
    void SetLocalAddr(std::string value);
    // Linger, applied when connecting, listening, and by apply_linger(). Defaults
    // wsLingerOn and 0, which makes close() reset the connection; close_delayed() never
    // does (it clears an abortive linger before closing).
    TSocketLingerOnOff LingerOnOff() const;
    void SetLingerOnOff(TSocketLingerOnOff value);
    int LingerTimeout() const;
    void SetLingerTimeout(int seconds);
    // Options; default empty.
    TWSocketOptions ComponentOptions() const;
    void SetComponentOptions(TWSocketOptions value);
    // The address family of lookups and connections; default v4, so a socket that was
    // never told otherwise behaves as an IPv4-only one. v4 or v6: lookups ask only for
    // that family (A or AAAA records) and connect() refuses a literal of the other one;
    // any: lookups ask for both and take the first address the resolver sorts first.
    // Kept across closes.
    ip_family family() const;
    void set_family(ip_family value);

    // SOCKS: with a non-empty SocksServer, connect() goes to SocksServer:SocksPort and
    // asks it for a connection to Addr:Port in the version SocksLevel names. SocksServer,
    // SocksPort and SocksLevel can only change while the socket is wsClosed (else
    // ESocketException "Can't change socks server/port/level if not closed"); SocksServer
    // and SocksPort are stored without surrounding blanks. A close empties SocksServer and
    // SocksPort and sets SocksLevel back to "5"; the user code, password and
    // authentication stay.
    const std::string& SocksServer() const;
    void SetSocksServer(std::string value);
    const std::string& SocksPort() const;
    void SetSocksPort(std::string value);
    // "4", "4A" or "5" (default); anything else raises ESocketException.
    const std::string& SocksLevel() const;
    void SetSocksLevel(std::string value);
    // User id for SOCKS 4/4A, user name for SOCKS 5; settable at any time.
    const std::string& SocksUsercode() const;
    void SetSocksUsercode(std::string value);
    const std::string& SocksPassword() const;
    void SetSocksPassword(std::string value);
    TSocksAuthentication SocksAuthentication() const;
    void SetSocksAuthentication(TSocksAuthentication value);

    // ---- State ----

    TSocketState State() const;
    // The WinSock code of the last failed call of this socket (10035 after a receive that
    // found nothing, ...).
    std::uint16_t LastError() const;
    // The terminated mark: set by ProcessMessages() when it removes a quit message, or by
    // anyone; the socket itself only sets it.
    bool Terminated() const;
    void SetTerminated(bool value);
    // The text of the first address of the last successful lookup (dotted IPv4 or IPv6).
    const std::string& DnsResult() const;

    // ---- Operations ----

    // Starts resolving HostName for family(). An address literal of an allowed family
    // completes inside this call (OnDnsLookupDone fires before it returns); a name, or a
    // literal of the other family (11001), completes later from the queue.
    // An empty name raises "DNS lookup: invalid host name."; a lookup already running
    // raises too.
    void dns_lookup(const std::string& HostName);
    // Cancels a running lookup: OnDnsLookupDone fires inside this call with 10004. No
    // lookup running: nothing happens.
    void cancel_dns_lookup();

    // Connects to Addr:Port (through the SOCKS server when one is set), binding LocalAddr
    // first. Without SOCKS, Addr must be an address literal of an allowed family (resolve
    // names with dns_lookup() first); SocksServer may be a literal or a name, resolved for
    // family() before connecting. SOCKS 4 and 4A carry no IPv6 target (20016). Needs wsClosed;
    // raises on a bad Proto, Port, Addr, LocalAddr or SOCKS setting. The outcome always
    // arrives later through OnSessionConnected; state wsConnecting until then.
    void connect();
    // Listens on Addr (empty: "::" when family() is v6, else "0.0.0.0") and Port ("0":
    // the system picks one). An IPv6 listener takes IPv4 connections too with family()
    // any, and IPv6 ones only with v6. Needs wsClosed
    // and no SOCKS server; raises on bad settings or when bind/listen fail.
    void listen();
    // Takes one waiting connection from a listening socket. Returns an invalid handle
    // when none is waiting (LastError 10035) or on error (LastError set). Raises when the
    // socket is not listening.
    socket_handle accept();
    // Makes this socket the accepted connection: wsConnected at once, without
    // OnSessionConnected. Needs wsClosed and a valid handle (else raises).
    void adopt(socket_handle handle);

    // Closes now: drops unsent data, fires OnSessionClosed(0) inside the call (see the
    // event). A closed socket: nothing happens; a running dns_lookup() goes on (cancel it
    // with cancel_dns_lookup()).
    void close();
    // Closes once everything handed to send() has gone to the kernel; the close and its
    // OnSessionClosed(0) happen later from the queue. The kernel then delivers the data
    // (an abortive linger setting is not used for this close). A closed socket: nothing.
    void close_delayed();
    // Shuts the connection down: how 0 receiving, 1 sending (after buffered data is
    // out), 2 both. Not connected: nothing happens.
    void shutdown(int how);
    // Applies LingerOnOff/LingerTimeout to the open descriptor now. Closed: nothing.
    void apply_linger();

    // Receives up to size bytes. Returns the count (> 0), 0 when the peer has closed and
    // nothing is left, or -1 with LastError (10035: nothing now, 10057: not connected).
    int receive(void* buffer, std::size_t size);
    // Hands size bytes over for sending; whatever the kernel does not take at once is
    // buffered. Returns size, or -1 with LastError 10057 when not connected.
    int send(const void* data, std::size_t size);
    int send_text(std::string_view text) { return send(text.data(), text.size()); }
    // Bytes handed to send() that have not yet gone to the kernel.
    std::size_t pending_send_bytes() const;
    // Bytes received from the kernel that receive() has not yet handed out.
    std::size_t pending_receive_bytes() const;

    // The local address and port of the open descriptor (after connect, listen or adopt);
    // raises when closed.
    socket_address local_address() const;
    // The peer's address (connected sockets; the SOCKS server's while negotiating);
    // raises when not connected.
    socket_address peer_address() const;
    // The kernel's send buffer size (SO_SNDBUF); -1 with LastError when the query fails.
    int send_buffer_size() const;

    // ---- TLS (wsocket_tls.cpp) ----

    // Starts TLS as the client on the connected socket: the handshake runs from the
    // message loop (OnDataAvailable does not fire meanwhile) and done fires from the
    // queue when it ends, with 0 or a tls_error code and the reason; after a failure the
    // socket stays connected for the caller to close. host is what the certificate is
    // checked against; resume, when given, a session of the same server to resume. Once
    // done, receive(), send(), OnDataAvailable and OnDataSent carry plain text. A stream
    // that ends without the peer's TLS close ends with tls_error::truncated (a receive
    // fails with it, OnSessionClosed carries it); the peer's TLS close is answered with
    // ours and is the end of the stream. close() sends our TLS close first and never
    // resets; close_delayed() sends it after the buffered data, then shuts the sending
    // side and waits (at most linger_wait_ms) for the peer to close, reading what it
    // still sends through TLS (session tickets), so the peer gets every byte. Raises
    // when not connected or when TLS is already on.
    void start_tls(vt::tls::tls_context& context, const std::string& host,
                   const std::shared_ptr<vt::tls::tls_session_ref>& resume, tls_done_event done);
    // TLS was started on this connection (cleared by a close).
    bool tls_active() const;
    // "TLS 1.3 TLS_AES_256_GCM_SHA384" and ", session resumed" when it was; empty without TLS.
    std::string tls_description() const;
    std::string tls_peer_subject() const;
    bool tls_resumed() const;
    // How long a close_delayed() under TLS waits for the peer's close; default 10000 ms.
    void set_tls_linger_wait(std::uint32_t ms);

    // Lets the thread's waiting messages through: calls OnMessagePump when assigned,
    // otherwise processes the loop's messages and sets the terminated mark when a quit
    // message was removed. Returns Terminated().
    bool ProcessMessages();

    struct impl;

private:
    std::shared_ptr<impl> impl_;
};

} // namespace vt::platform
