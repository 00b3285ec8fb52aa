// TLS for the FTP clients: one client-side TLS connection over memory buffers, so that
// the same code serves the engine's blocking sockets and the socket client's
// non-blocking ones. The caller moves bytes between the network and the channel:
// received bytes go in with put_received(), bytes to send come out of
// pending_output(). OpenSSL does the protocol; what it needs from a socket it asks for
// as want_read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vt::tls {

struct tls_settings {
    bool verify = true;  // the chain and the host name against the certificate
    std::string ca_file; // empty: the system's CA store
    // Versions as "1.2" or "1.3"; empty for OpenSSL's range (1.2 is always the least).
    std::string min_version;
    std::string max_version;
};

enum class tls_status {
    ok,        // done; for read(): got > 0
    want_read, // needs more received bytes (after sending pending_output())
    closed,    // the peer ended TLS with its close message
    failed,    // error() says why
};

class tls_context;
class tls_session_ref;

// A socket the channel may use itself, for a caller whose socket can block: records go
// out through send() as OpenSSL makes them, those of one write() gathered into sends of
// about 256 KiB (the write's last record goes with what gathered before it, so nothing
// waits once write() returns), and cipher text comes in through receive() straight into
// OpenSSL's buffer without a pass through the channel's buffers.
class tls_transport {
public:
    virtual ~tls_transport() = default;
    // Sends all of data; false when the connection failed (the write or close then fails).
    // more: another record of the same write follows at once.
    virtual bool send(const char* data, std::size_t size, bool more) = 0;
    // Takes what has arrived, up to size, without waiting: the count, 0 when nothing is
    // there yet (the call is then want_read), -1 when the stream ended or failed.
    virtual long receive(char* data, std::size_t size) = 0;
};

class tls_channel {
public:
    ~tls_channel();
    tls_channel(const tls_channel&) = delete;
    tls_channel& operator=(const tls_channel&) = delete;

    // Handshake steps until done (ok), want_read or failed.
    tls_status handshake();
    bool handshake_done() const;

    // Decrypted bytes, up to capacity. ok with got > 0, want_read, closed or failed.
    tls_status read(char* buffer, std::size_t capacity, std::size_t& got);
    // Encrypts all of data into pending_output(). ok or failed.
    tls_status write(std::string_view data);
    // Queues the close message (once). ok or failed.
    tls_status shutdown();
    // True once the peer's close message has been read.
    bool peer_closed() const;

    // Network side. Without a transport, everything passes through these: received
    // bytes go in, records to send come out. With one, only what was received before it
    // was set is still read from here, first.
    void set_transport(tls_transport* transport); // nullptr: back to the buffers
    void put_received(const char* data, std::size_t size);
    std::string_view pending_output() const;
    void consume_output(std::size_t size);
    // Bytes received and not yet turned into plain text, or decrypted and not yet read.
    bool has_buffered_input() const;

    // One line: why the handshake or the connection failed.
    const std::string& error() const { return error_; }
    // The failure was the server's certificate (not trusted, expired, wrong name).
    bool certificate_failure() const { return certificate_failure_; }

    // "TLS 1.3 TLS_AES_256_GCM_SHA384" once the handshake is done.
    std::string description() const;
    std::string peer_subject() const;
    bool resumed() const;

    // The session to resume on another connection of the same server (the latest ticket
    // under TLS 1.3, which arrives after the handshake, with the first data read).
    std::shared_ptr<tls_session_ref> session() const;
    // Under TLS 1.3: no session ticket has arrived on this connection yet.
    bool awaits_ticket() const;

    struct state; // opaque; public for OpenSSL's callbacks

private:
    friend class tls_context;
    explicit tls_channel(std::unique_ptr<state> s);
    tls_status fail_from_ssl(int ret, const char* what);

    std::unique_ptr<state> state_;
    std::string error_;
    bool certificate_failure_ = false;
};

// A client configuration: one per FTP session; every connection of the session (the
// control connection and each data connection) comes from it.
class tls_context {
public:
    // nullptr with error set when the settings cannot be used (a CA file that cannot be
    // read, an unknown version).
    static std::unique_ptr<tls_context> create(const tls_settings& settings, std::string& error);
    ~tls_context();
    tls_context(const tls_context&) = delete;
    tls_context& operator=(const tls_context&) = delete;

    // A channel for host (a name or a literal address: the certificate is checked
    // against it; SNI is sent for names). resume: the session of another channel to the
    // same server, for data connections.
    std::unique_ptr<tls_channel> connect(const std::string& host,
                                         const std::shared_ptr<tls_session_ref>& resume = {});

    // The session for the next data connection: under TLS 1.2 the first connection's (the
    // control connection's) session, which resumes any number of times; under TLS 1.3 a
    // ticket no connection has used yet (servers may take each ticket once), else the
    // first one. nullptr before the first session. Every connection of this context adds
    // the tickets it receives.
    std::shared_ptr<tls_session_ref> session_for_next_connection();

private:
    struct state;
    explicit tls_context(std::unique_ptr<state> s);
    std::unique_ptr<state> state_;
};

} // namespace vt::tls
