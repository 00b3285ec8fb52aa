// The vt_ftp engine over the synchronous system engine's direct sessions.
#include "vt_ftp/engine.hpp"
#include "vt_ftp/results.hpp"

#include "platform/kernel32.hpp"
#include "system_engine/direct_session.hpp"
#include "vt_ftp.h"

#include <memory>
#include <vector>

namespace vt::handle_api {

namespace {

namespace wi = platform::wininet;

// Adapts a direct session to the engine interface by turning its numeric codes into VT_FTP results
// plus an error text. A transfer runs in three steps: open_transfer, a loop that moves chunks of
// up to transfer_chunk bytes through one buffer, and finish, which closes the transfer and settles
// on a single outcome. The receive and send loops see a cancel only between begin_call and
// end_call, while cancel_ is set.
constexpr std::uint32_t transfer_chunk = 1024 * 1024;

// The vt_ftp result for an engine code.
int result_of(std::uint32_t code) {
    switch (code) {
    case 0:
        return VT_FTP_OK;
    case wi::ERROR_INTERNET_NAME_NOT_RESOLVED:
        return VT_FTP_E_RESOLVE;
    case wi::ERROR_INTERNET_CANNOT_CONNECT:
        return VT_FTP_E_CONNECT;
    case wi::ERROR_INTERNET_TIMEOUT:
        return VT_FTP_E_TIMEOUT;
    case wi::ERROR_INTERNET_INCORRECT_USER_NAME:
    case wi::ERROR_INTERNET_INCORRECT_PASSWORD:
    case wi::ERROR_INTERNET_LOGIN_FAILURE:
        return VT_FTP_E_LOGIN;
    case wi::ERROR_INTERNET_EXTENDED_ERROR:
        return VT_FTP_E_REFUSED;
    case wi::ERROR_FTP_DROPPED:
        return VT_FTP_E_PROTOCOL;
    case wi::ERROR_INTERNET_OPERATION_CANCELLED:
        return VT_FTP_E_CANCELLED;
    case wi::ERROR_INTERNET_INVALID_CA:
        return VT_FTP_E_CERT;
    case wi::ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
        return VT_FTP_E_TLS;
    case platform::ERROR_NOT_ENOUGH_MEMORY:
        return VT_FTP_E_NOMEM;
    case platform::ERROR_INVALID_PARAMETER:
        return VT_FTP_E_USAGE;
    // Every code without a case above is reported as a closed connection, so a code that needs its
    // own result needs its own case.
    default:
        return VT_FTP_E_CLOSED;
    }
}

std::string engine_text(std::uint32_t code) {
    if (const auto e = wi::find_engine_error(code)) {
        return std::string(e->text);
    }
    // A code missing from the lookup still yields a message: if 99999 is not found, the text is
    // "engine error 99999".
    return "engine error " + std::to_string(code);
}

// One session and one buffer serve all calls, so a transfer has to reach finish before the next
// one starts.
class system_engine final : public engine {
public:
    int connect(const connect_request& r, std::string& error) override {
        // Refused before the session is touched, so nothing is opened for these proxy kinds.
        if (r.proxy.type == proxy_spec::kind::socks4 || r.proxy.type == proxy_spec::kind::socks4a ||
            r.proxy.type == proxy_spec::kind::socks5) {
            error = "proxy: SOCKS proxies are not available with the system engine";
            return VT_FTP_E_USAGE;
        }
        wi::direct_session::options o;
        o.server = r.host;
        o.port = r.port;
        o.user = r.user;
        o.password = r.password;
        o.passive = r.passive;
        // A proxy port of 0 means the FTP default: 0 becomes 21, while 2121 stays 2121.
        if (r.proxy.type == proxy_spec::kind::ftp) {
            o.proxy =
                std::make_pair(r.proxy.host, r.proxy.port == 0 ? std::uint16_t{21} : r.proxy.port);
        }
        o.system_proxy = r.proxy.type == proxy_spec::kind::system;
        o.connect_timeout_ms = r.connect_timeout_s * 1000;
        o.timeout_ms = r.timeout_s * 1000;
        o.check_data_peer = r.check_data_peer;
        o.trust_pasv_address = r.trust_pasv_address;
        o.family = r.ip;
        o.send_before_answer = true;
        if (!r.tls.empty()) {
            // Any non-empty value other than "implicit" selects explicit TLS. With an empty value
            // the whole block is skipped and the TLS options keep their defaults.
            o.tls = r.tls == "implicit" ? wi::direct_session::options::tls_mode::implicit_tls
                                        : wi::direct_session::options::tls_mode::explicit_tls;
            o.tls_protect_data = !r.tls_clear_data;
            o.tls_verify = r.tls_verify;
            o.tls_ca_file = r.tls_ca_file;
        }
        const std::uint32_t code = session_.open(o);
        if (code != 0) {
            error = describe("connect to " + r.host + " port " + std::to_string(r.port), code);
            return result_of(code);
        }
        return VT_FTP_OK;
    }

    void disconnect() override { session_.close(); }
    bool connected() const override { return session_.is_open(); }

    int command(std::string_view line, std::string& error) override {
        const std::uint32_t code = session_.command(line);
        if (code != 0) {
            // Only the verb goes into the message: "CWD /pub" fails as "CWD: ...", which keeps
            // arguments out of the error text.
            error = describe(first_word(line), code);
            return result_of(code);
        }
        return VT_FTP_OK;
    }

    int receive(std::string_view verb, std::string_view arg, std::uint64_t restart_at,
                const data_sink& sink, std::string& error) override {
        // When opening fails, finish is skipped and error is already filled in.
        if (const int rc = open_transfer(verb, arg, false, restart_at, error); rc != VT_FTP_OK) {
            return rc;
        }
        char* const buffer = transfer_buffer();
        int stopped = VT_FTP_OK;
        std::uint32_t code = 0;
        for (;;) {
            std::uint32_t got = 0;
            code = session_.read(buffer, transfer_chunk, got);
            // The bytes are passed on before code is looked at, so data that arrived along with a
            // failing read still reaches the sink.
            if (got > 0) {
                stopped = sink(buffer, got);
                stop_if_cancelled(stopped);
                if (stopped != VT_FTP_OK) {
                    break;
                }
            }
            // A read that does not fill the chunk ends the loop. A file of 2.5 MiB takes two full
            // reads and one of 524288 bytes; one of exactly 2 MiB takes a third read that yields
            // 0, for which the sink is not called.
            if (code != 0 || got < transfer_chunk) {
                break;
            }
        }
        return finish(verb, code, stopped, error);
    }

    int send(std::string_view verb, std::string_view arg, std::uint64_t restart_at,
             const data_source& source, std::string& error) override {
        if (const int rc = open_transfer(verb, arg, true, restart_at, error); rc != VT_FTP_OK) {
            return rc;
        }
        char* const buffer = transfer_buffer();
        int stopped = VT_FTP_OK;
        std::uint32_t code = 0;
        for (;;) {
            std::size_t got = 0;
            stopped = source(buffer, transfer_chunk, got);
            // Checked between filling the buffer and writing it, so after a cancel the chunk just
            // read is not sent.
            stop_if_cancelled(stopped);
            // A source that succeeds with got at 0 marks the end of the upload; an empty file
            // therefore writes nothing and goes straight to finish.
            if (stopped != VT_FTP_OK || got == 0) {
                break;
            }
            code = session_.write(buffer, static_cast<std::uint32_t>(got));
            if (code != 0) {
                break;
            }
        }
        return finish(verb, code, stopped, error);
    }

    std::int64_t announced_size() const override { return session_.announced_size(); }
    bool size_mismatch() const override { return session_.size_mismatch(); }

    // The product is 32 bits wide, so the largest value that fits is 4294967 seconds.
    void set_timeout(std::uint32_t seconds) override { session_.set_timeout(seconds * 1000); }
    bool login_features(std::string& text) const override {
        text = session_.features_text();
        return true;
    }
    int reply_code() const override { return session_.reply_code(); }
    std::string reply_text() const override { return session_.reply_text(); }

    // The event stays the caller's and must live until end_call, because both cancel_ and the
    // scope point to it.
    void begin_call(platform::cancel_event& cancel) override {
        cancel_ = &cancel;
        scope_ = std::make_unique<platform::cancel_scope>(&cancel);
    }
    void end_call() override {
        scope_.reset();
        cancel_ = nullptr;
    }

private:
    static std::string first_word(std::string_view line) {
        // Without a space, find returns npos and substr yields the whole line.
        return std::string(line.substr(0, line.find(' ')));
    }

    std::string describe(const std::string& what, std::uint32_t code) const {
        // The session's own TLS text comes first as the most specific one; when it is empty, the
        // choice falls through to the server's reply or the engine's text.
        if ((code == wi::ERROR_INTERNET_INVALID_CA ||
             code == wi::ERROR_INTERNET_SECURITY_CHANNEL_ERROR) &&
            !session_.tls_failure().empty()) {
            return what + ": " + session_.tls_failure();
        }
        // A last reply of 400 or above wins over the engine's text whatever the code is, so a 550
        // is told in the server's words.
        if (code == wi::ERROR_INTERNET_EXTENDED_ERROR || session_.reply_code() >= 400) {
            return what + ": " + first_line(session_.reply_text());
        }
        return what + ": " + engine_text(code);
    }

    // Opens the data transfer of receive and send; on failure error says why.
    int open_transfer(std::string_view verb, std::string_view arg, bool upload,
                      std::uint64_t restart_at, std::string& error) {
        const std::uint32_t code = session_.open_transfer(verb, arg, upload, restart_at);
        if (code != 0) {
            error = describe(std::string(verb), code);
            return result_of(code);
        }
        return VT_FTP_OK;
    }

    // A cancel raised during a chunk stops the transfer once the chunk itself went well.
    void stop_if_cancelled(int& stopped) const {
        // An error the callback already returned is kept, so a local file failure is not turned
        // into a cancel.
        if (stopped == VT_FTP_OK && cancel_ != nullptr && cancel_->raised()) {
            stopped = VT_FTP_E_CANCELLED;
        }
    }

    // Ends a transfer in step with the server, whatever stopped it.
    int finish(std::string_view verb, std::uint32_t code, int stopped, std::string& error) {
        // A cancel already counted: the close waits for the server's answer to the
        // dropped transfer so the session stays usable.
        if (cancel_ != nullptr &&
            (stopped == VT_FTP_E_CANCELLED || code == wi::ERROR_INTERNET_OPERATION_CANCELLED)) {
            cancel_->clear();
            // Also covers a cancel that showed up only as the session's code, with stopped still
            // VT_FTP_OK, so both kinds leave by the same return below.
            stopped = VT_FTP_E_CANCELLED;
        }
        // Closed on every path and before refused is asked, since the close may be what reads the
        // server's answer.
        const std::uint32_t closed = session_.close_transfer();
        if (session_.refused()) {
            // The server refused the command itself, an answer an upload reads only after
            // its data went: that refusal is the outcome, whatever stopped the data.
            error = describe(std::string(verb), closed);
            return result_of(closed);
        }
        if (stopped != VT_FTP_OK) {
            error = std::string(verb) + ": " + stop_reason(stopped);
            return stopped;
        }
        // The close's code counts only if the data went well: a read that failed keeps its own
        // code, while a clean loop followed by a timeout in the close reports the timeout.
        if (code == 0) {
            code = closed;
        }
        if (code != 0) {
            error = describe(std::string(verb), code);
            return result_of(code);
        }
        return VT_FTP_OK;
    }

    // One buffer for every transfer of the session, made without zero fill: a fresh
    // zeroed chunk per file was most of the cost of small transfers.
    char* transfer_buffer() {
        // Allocated at the first transfer and then kept. Its contents start out indeterminate, so
        // only the first got bytes of a chunk may be used.
        if (!buffer_) {
            buffer_ = std::make_unique_for_overwrite<char[]>(transfer_chunk);
        }
        return buffer_.get();
    }

    std::unique_ptr<char[]> buffer_;
    wi::direct_session session_;
    platform::cancel_event* cancel_ = nullptr;
    // Members are destroyed from last to first, so the scope goes before the session, and the
    // session before the buffer.
    std::unique_ptr<platform::cancel_scope> scope_;
};

} // namespace

std::unique_ptr<engine> make_system_engine() {
    return std::make_unique<system_engine>();
}

} // namespace vt::handle_api
