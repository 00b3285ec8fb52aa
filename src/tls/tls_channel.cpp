// The TLS channel and context over OpenSSL 3 memory BIOs.
#include "tls/tls_channel.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

namespace vt::tls {

// A session that another connection can resume; owns one reference to it.
class tls_session_ref {
public:
    explicit tls_session_ref(SSL_SESSION* session) : session_(session) {}
    ~tls_session_ref() { SSL_SESSION_free(session_); }
    tls_session_ref(const tls_session_ref&) = delete;
    tls_session_ref& operator=(const tls_session_ref&) = delete;
    SSL_SESSION* get() const { return session_; }

private:
    SSL_SESSION* session_;
};

namespace {

struct ssl_ctx_free {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct ssl_free {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The index under which each SSL keeps its channel's state, for the session callback.
int channel_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

bool parse_version(const std::string& text, int& version) {
    if (text.empty()) {
        version = 0;
    } else if (text == "1.2") {
        version = TLS1_2_VERSION;
    } else if (text == "1.3") {
        version = TLS1_3_VERSION;
    } else {
        return false;
    }
    return true;
}

bool is_address_literal(const std::string& host) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// The first queued OpenSSL error as text, and the queue cleared.
std::string openssl_reason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return {};
    }
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? reason : "error " + std::to_string(code);
}

std::string certificate_reason(long verify, const std::string& host) {
    switch (verify) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "the server's certificate is self-signed";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "the server's certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "the server's certificate is not valid yet";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "the server's certificate is for another name than " + host;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "the server's certificate is signed by an unknown CA";
    default:
        return std::string("the server's certificate was not accepted: ") +
               X509_verify_cert_error_string(verify);
    }
}

} // namespace

// The tickets the connections of one context received and no connection has used yet.
struct ticket_pool {
    std::mutex guard;
    std::deque<std::shared_ptr<tls_session_ref>> fresh;
    std::shared_ptr<tls_session_ref> first; // the control connection's
};

struct tls_channel::state {
    std::unique_ptr<SSL, ssl_free> ssl;
    BIO* in = nullptr;  // owned by ssl; reads input, then the transport
    BIO* out = nullptr; // owned by ssl; to the transport, or appends to output
    std::string host;
    tls_transport* transport = nullptr;
    bool transport_ended = false;
    bool more_follows = false; // write() has records to make after the current one
    // Received bytes not yet taken by OpenSSL: input from input_taken on.
    std::string input;
    std::size_t input_taken = 0;
    // Records made and not yet sent: output from output_taken on. Kept between uses, so
    // its room is allocated once per connection.
    std::string output;
    std::size_t output_taken = 0;
    // With a transport: records of the current write() gathered to go out in one send.
    std::string gathered;
    bool peer_closed = false;
    bool shutdown_sent = false;
    std::shared_ptr<tls_session_ref> latest;
    std::shared_ptr<ticket_pool> pool;
};

struct tls_context::state {
    std::unique_ptr<SSL_CTX, ssl_ctx_free> ctx;
    bool verify = true;
    std::shared_ptr<ticket_pool> pool = std::make_shared<ticket_pool>();
};

namespace {

// Keeps every session the server hands out on the channel that received it; under
// TLS 1.3 the tickets come after the handshake.
int on_new_session(SSL* ssl, SSL_SESSION* session) {
    auto* s = static_cast<tls_channel::state*>(SSL_get_ex_data(ssl, channel_index()));
    if (s == nullptr) {
        return 0;
    }
    s->latest = std::make_shared<tls_session_ref>(session);
    if (s->pool) {
        const std::lock_guard<std::mutex> lock(s->pool->guard);
        if (!s->pool->first) {
            s->pool->first = s->latest;
        }
        s->pool->fresh.push_back(s->latest);
        if (s->pool->fresh.size() > 16) {
            s->pool->fresh.pop_front();
        }
    }
    return 1; // the reference is ours now
}

// Records of one write() gathered into one send to the transport: a send per 16 KiB
// record cost more in the kernel (a system call, the socket's lock, a push) than the
// copy into one buffer costs.
constexpr std::size_t gather_size = 256 * 1024;

// The write side: OpenSSL's records go to the transport, or are appended to the
// channel's own output buffer, which the caller sends from and consumes. (A memory BIO
// would do the same but clears its whole buffer on each reset.)
int output_write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    auto* s = static_cast<tls_channel::state*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (s == nullptr) {
        return 0;
    }
    if (s->transport != nullptr && s->output_taken == s->output.size()) {
        // The last record of a write() goes out with what gathered before it, so
        // nothing is left waiting once write() returns.
        if (s->more_follows || !s->gathered.empty()) {
            s->gathered.append(data, size);
            if (s->more_follows && s->gathered.size() < gather_size) {
                *written = size;
                return 1;
            }
            const bool sent =
                s->transport->send(s->gathered.data(), s->gathered.size(), s->more_follows);
            s->gathered.clear(); // keeps its room
            if (!sent) {
                return 0;
            }
        } else if (!s->transport->send(data, size, false)) {
            return 0;
        }
    } else {
        s->output.append(data, size);
    }
    *written = size;
    return 1;
}

// The read side: what put_received() left first, then the transport. Nothing there is
// a retry, as OpenSSL reads from a non-blocking socket.
int input_read(BIO* bio, char* data, std::size_t size, std::size_t* got) {
    auto* s = static_cast<tls_channel::state*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    *got = 0;
    if (s == nullptr) {
        return 0;
    }
    if (s->input_taken < s->input.size()) {
        const std::size_t n = std::min(size, s->input.size() - s->input_taken);
        std::memcpy(data, s->input.data() + s->input_taken, n);
        s->input_taken += n;
        if (s->input_taken == s->input.size()) {
            s->input.clear();
            s->input_taken = 0;
        }
        *got = n;
        return 1;
    }
    if (s->transport != nullptr && !s->transport_ended) {
        const long n = s->transport->receive(data, size);
        if (n > 0) {
            *got = static_cast<std::size_t>(n);
            return 1;
        }
        if (n < 0) {
            s->transport_ended = true;
            return 0;
        }
    }
    if (s->transport_ended) {
        return 0;
    }
    BIO_set_retry_read(bio);
    return 0;
}

long input_ctrl(BIO* bio, int cmd, long, void*) {
    auto* s = static_cast<tls_channel::state*>(BIO_get_data(bio));
    switch (cmd) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_PENDING:
        return s != nullptr ? static_cast<long>(s->input.size() - s->input_taken) : 0;
    case BIO_CTRL_EOF:
        return s != nullptr && s->transport_ended ? 1 : 0;
    default:
        return 0;
    }
}

long output_ctrl(BIO* bio, int cmd, long, void*) {
    auto* s = static_cast<tls_channel::state*>(BIO_get_data(bio));
    switch (cmd) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_WPENDING:
        return s != nullptr ? static_cast<long>(s->output.size() - s->output_taken) : 0;
    default:
        return 0;
    }
}

int bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* output_method() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vt_tls output");
        if (m != nullptr) {
            BIO_meth_set_write_ex(m, output_write);
            BIO_meth_set_ctrl(m, output_ctrl);
            BIO_meth_set_create(m, bio_create);
        }
        return m;
    }();
    return method;
}

const BIO_METHOD* input_method() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vt_tls input");
        if (m != nullptr) {
            BIO_meth_set_read_ex(m, input_read);
            BIO_meth_set_ctrl(m, input_ctrl);
            BIO_meth_set_create(m, bio_create);
        }
        return m;
    }();
    return method;
}

} // namespace

tls_channel::tls_channel(std::unique_ptr<state> s) : state_(std::move(s)) {}

tls_channel::~tls_channel() {
    if (state_ && state_->ssl) {
        SSL_set_ex_data(state_->ssl.get(), channel_index(), nullptr);
        BIO_set_data(state_->in, nullptr);
        BIO_set_data(state_->out, nullptr);
    }
}

tls_status tls_channel::fail_from_ssl(int ret, const char* what) {
    const int code = SSL_get_error(state_->ssl.get(), ret);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
        return tls_status::want_read;
    }
    if (code == SSL_ERROR_ZERO_RETURN) {
        state_->peer_closed = true;
        return tls_status::closed;
    }
    const long verify = SSL_get_verify_result(state_->ssl.get());
    if (!handshake_done() && verify != X509_V_OK) {
        certificate_failure_ = true;
        error_ = certificate_reason(verify, state_->host);
        ERR_clear_error();
        return tls_status::failed;
    }
    std::string reason = openssl_reason();
    error_ = std::string(what) + (reason.empty() ? std::string() : ": " + reason);
    return tls_status::failed;
}

tls_status tls_channel::handshake() {
    if (handshake_done()) {
        return tls_status::ok;
    }
    const int ret = SSL_do_handshake(state_->ssl.get());
    if (ret == 1) {
        return tls_status::ok;
    }
    return fail_from_ssl(ret, "TLS handshake failed");
}

bool tls_channel::handshake_done() const {
    return SSL_is_init_finished(state_->ssl.get()) != 0;
}

tls_status tls_channel::read(char* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    if (state_->peer_closed) {
        return tls_status::closed;
    }
    const int ret = SSL_read_ex(state_->ssl.get(), buffer, capacity, &got);
    if (ret == 1) {
        return tls_status::ok;
    }
    got = 0;
    return fail_from_ssl(ret, "TLS read failed");
}

tls_status tls_channel::write(std::string_view data) {
    // A record at a time, so that the transport knows whether more follows.
    constexpr std::size_t record = SSL3_RT_MAX_PLAIN_LENGTH;
    while (!data.empty()) {
        std::size_t written = 0;
        const std::size_t piece = std::min(data.size(), record);
        state_->more_follows = data.size() > piece;
        const int ret = SSL_write_ex(state_->ssl.get(), data.data(), piece, &written);
        state_->more_follows = false;
        if (ret != 1) {
            state_->gathered.clear(); // the connection is failed: nothing more goes out
            const tls_status status = fail_from_ssl(ret, "TLS write failed");
            return status == tls_status::want_read ? tls_status::failed : status;
        }
        data.remove_prefix(written);
    }
    return tls_status::ok;
}

tls_status tls_channel::shutdown() {
    if (state_->shutdown_sent) {
        return tls_status::ok;
    }
    state_->shutdown_sent = true;
    const int ret = SSL_shutdown(state_->ssl.get());
    if (ret < 0) {
        const tls_status status = fail_from_ssl(ret, "TLS close failed");
        return status == tls_status::want_read ? tls_status::ok : status;
    }
    return tls_status::ok;
}

bool tls_channel::peer_closed() const {
    return state_->peer_closed;
}

void tls_channel::set_transport(tls_transport* transport) {
    state_->transport = transport;
    state_->transport_ended = false;
    // From a socket OpenSSL takes whatever has arrived, up to its read buffer (a few
    // records), in one call, not each record's header and body apart.
    SSL_set_read_ahead(state_->ssl.get(), transport != nullptr ? 1 : 0);
}

void tls_channel::put_received(const char* data, std::size_t size) {
    if (state_->input_taken > 0 && state_->input_taken * 2 >= state_->input.size()) {
        state_->input.erase(0, state_->input_taken);
        state_->input_taken = 0;
    }
    state_->input.append(data, size);
}

std::string_view tls_channel::pending_output() const {
    return std::string_view(state_->output).substr(state_->output_taken);
}

void tls_channel::consume_output(std::size_t size) {
    state_->output_taken += size;
    if (state_->output_taken >= state_->output.size()) {
        state_->output.clear(); // keeps its room
        state_->output_taken = 0;
    } else if (state_->output_taken > 65536 && state_->output_taken * 2 > state_->output.size()) {
        state_->output.erase(0, state_->output_taken);
        state_->output_taken = 0;
    }
}

bool tls_channel::has_buffered_input() const {
    return state_->input_taken < state_->input.size() || SSL_has_pending(state_->ssl.get()) != 0;
}

std::string tls_channel::description() const {
    std::string version = SSL_get_version(state_->ssl.get());
    if (version.rfind("TLSv", 0) == 0) {
        version = "TLS " + version.substr(4);
    }
    const char* cipher = SSL_get_cipher_name(state_->ssl.get());
    return version + " " + (cipher != nullptr ? cipher : "");
}

std::string tls_channel::peer_subject() const {
    X509* cert = SSL_get0_peer_certificate(state_->ssl.get());
    if (cert == nullptr) {
        return {};
    }
    BIO* text = BIO_new(BIO_s_mem());
    if (text == nullptr) {
        return {};
    }
    X509_NAME_print_ex(text, X509_get_subject_name(cert), 0,
                       XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(text, &data);
    std::string subject(data, size > 0 ? static_cast<std::size_t>(size) : 0);
    BIO_free(text);
    return subject;
}

bool tls_channel::resumed() const {
    return SSL_session_reused(state_->ssl.get()) != 0;
}

std::shared_ptr<tls_session_ref> tls_channel::session() const {
    if (state_->latest) {
        return state_->latest;
    }
    SSL_SESSION* current = SSL_get1_session(state_->ssl.get());
    return current != nullptr ? std::make_shared<tls_session_ref>(current) : nullptr;
}

bool tls_channel::awaits_ticket() const {
    return handshake_done() && SSL_version(state_->ssl.get()) == TLS1_3_VERSION && !state_->latest;
}

std::shared_ptr<tls_session_ref> tls_context::session_for_next_connection() {
    ticket_pool& pool = *state_->pool;
    const std::lock_guard<std::mutex> lock(pool.guard);
    // TLS 1.2 sessions resume any number of times: each data connection resumes the
    // control connection's own. A TLS 1.3 ticket may be good for one connection only.
    if (!pool.first || SSL_SESSION_get_protocol_version(pool.first->get()) != TLS1_3_VERSION) {
        return pool.first;
    }
    while (!pool.fresh.empty()) {
        auto ticket = pool.fresh.front();
        pool.fresh.pop_front();
        if (ticket != pool.first || pool.fresh.empty()) {
            return ticket;
        }
    }
    return pool.first;
}

tls_context::tls_context(std::unique_ptr<state> s) : state_(std::move(s)) {}
tls_context::~tls_context() = default;

std::unique_ptr<tls_context> tls_context::create(const tls_settings& settings, std::string& error) {
    int min_version = 0;
    int max_version = 0;
    if (!parse_version(settings.min_version, min_version) ||
        !parse_version(settings.max_version, max_version)) {
        error = "unknown TLS version (1.2 or 1.3)";
        return nullptr;
    }
    auto s = std::make_unique<state>();
    s->ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!s->ctx) {
        error = "TLS is not available: " + openssl_reason();
        return nullptr;
    }
    SSL_CTX* ctx = s->ctx.get();
    SSL_CTX_set_min_proto_version(ctx, min_version != 0 ? min_version : TLS1_2_VERSION);
    if (max_version != 0) {
        SSL_CTX_set_max_proto_version(ctx, max_version);
    }
    // Sessions are kept per channel (for the data connections to resume), not in a cache
    // shared by unrelated servers.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, on_new_session);
    // Room for a few records, which a channel with a transport reads in one call.
    SSL_CTX_set_default_read_buffer_len(ctx, 4 * (SSL3_RT_MAX_PLAIN_LENGTH + 256));
    s->verify = settings.verify;
    if (settings.verify) {
        const int loaded =
            settings.ca_file.empty()
                ? SSL_CTX_set_default_verify_paths(ctx)
                : SSL_CTX_load_verify_locations(ctx, settings.ca_file.c_str(), nullptr);
        if (loaded != 1) {
            error = "cannot read the CA certificates" +
                    (settings.ca_file.empty() ? std::string() : " in " + settings.ca_file);
            ERR_clear_error();
            return nullptr;
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    return std::unique_ptr<tls_context>(new tls_context(std::move(s)));
}

std::unique_ptr<tls_channel> tls_context::connect(const std::string& host,
                                                  const std::shared_ptr<tls_session_ref>& resume) {
    auto s = std::make_unique<tls_channel::state>();
    s->host = host;
    s->pool = state_->pool;
    s->ssl.reset(SSL_new(state_->ctx.get()));
    if (!s->ssl) {
        return nullptr;
    }
    SSL* ssl = s->ssl.get();
    const BIO_METHOD* input = input_method();
    const BIO_METHOD* output = output_method();
    s->in = input != nullptr ? BIO_new(input) : nullptr;
    s->out = output != nullptr ? BIO_new(output) : nullptr;
    if (s->in == nullptr || s->out == nullptr) {
        BIO_free(s->in);
        BIO_free(s->out);
        return nullptr;
    }
    BIO_set_data(s->in, s.get());
    BIO_set_data(s->out, s.get());
    SSL_set_bio(ssl, s->in, s->out);
    SSL_set_connect_state(ssl);
    if (state_->verify) {
        if (is_address_literal(host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
        } else {
            SSL_set1_host(ssl, host.c_str());
        }
    }
    if (!is_address_literal(host)) {
        SSL_set_tlsext_host_name(ssl, host.c_str());
    }
    if (resume) {
        SSL_set_session(ssl, resume->get());
    }
    SSL_set_ex_data(ssl, channel_index(), s.get());
    return std::unique_ptr<tls_channel>(new tls_channel(std::move(s)));
}

} // namespace vt::tls
