// The vt_ftp engine over the socket FTP client (TFtpClient), run on the calling thread's
// message loop while each call waits. The client is made when the session connects and
// belongs to that thread from then on.
#include "vt_ftp/engine.hpp"
#include "vt_ftp/results.hpp"

#include "ftp_client/ftp_client.hpp"
#include "ftp_protocol/reply_text.hpp"
#include "platform/message_queue.hpp"
#include "platform/protocol_trace.hpp"
#include "platform/socket_errors.hpp"
#include "platform/stream.hpp"
#include "system_engine/direct_session.hpp"
#include "vt_ftp.h"

#include <memory>
#include <thread>

namespace vt::handle_api {

namespace {

using ftp::TCustomFtpCli;
using ftp::TFtpClient;
using ftp::TFtpConnectionType;

constexpr std::uint32_t msg_cancel = platform::WM_USER + 70;

// The client's data blocks: one receive from the data socket, or one read of the local
// file, per block, each with its progress report. At 1 MiB the socket reads from the
// kernel straight into the client's buffer as much as one read brings, where the
// exports' 4096-byte blocks cost a copy, a posted message and a progress call for every
// 4 KiB; 64 and 256 KiB blocks are slower still, since each is a read of its own.
constexpr std::size_t data_block_size = 1024 * 1024;

// A stream lent to the client for one transfer: writes go to the sink, reads come from
// the source. A result other than VT_FTP_OK is kept and raised as a stream error, which
// the client answers by dropping the data connection and failing the transfer (the
// control connection stays in step).
class callback_stream final : public platform::stream {
public:
    callback_stream(const data_sink* sink, const data_source* source,
                    platform::cancel_event& cancel)
        : sink_(sink), source_(source), cancel_(cancel) {}

    std::size_t read(void* data, std::size_t size) override {
        check_cancel();
        std::size_t got = 0;
        if (source_ == nullptr) {
            return 0;
        }
        stop((*source_)(static_cast<char*>(data), size, got));
        position_ += static_cast<std::int64_t>(got);
        return got;
    }
    void write(const void* data, std::size_t size) override {
        check_cancel();
        if (sink_ != nullptr) {
            stop((*sink_)(static_cast<const char*>(data), size));
        }
        check_cancel(); // raised by the sink itself (a progress callback, say)
        position_ += static_cast<std::int64_t>(size);
        bytes_ += size;
    }
    // The position is only counted: the caller's file is already where it must be.
    std::int64_t seek(std::int64_t offset, platform::seek_origin origin) override {
        if (origin == platform::seek_origin::begin) {
            position_ = offset;
        } else {
            position_ += offset;
        }
        return position_;
    }
    std::int64_t size() override { return position_; }

    int result() const { return result_; }

private:
    void check_cancel() {
        if (cancel_.raised()) {
            stop(VT_FTP_E_CANCELLED);
        }
    }
    void stop(int rc) {
        if (rc != VT_FTP_OK) {
            result_ = rc;
            throw platform::stream_error(platform::stream_failure::io, "stopped");
        }
    }

    const data_sink* sink_;
    const data_source* source_;
    platform::cancel_event& cancel_;
    std::int64_t position_ = 0;
    std::uint64_t bytes_ = 0;
    int result_ = VT_FTP_OK;
};

// Marks a transfer under way for as long as it lives.
class transfer_mark {
public:
    explicit transfer_mark(bool& flag) : flag_(flag) { flag_ = true; }
    ~transfer_mark() { flag_ = false; }
    transfer_mark(const transfer_mark&) = delete;
    transfer_mark& operator=(const transfer_mark&) = delete;

private:
    bool& flag_;
};

int result_of_socket_error(std::uint16_t code) {
    using namespace platform;
    if (code >= socks_error_first && code <= socks_error_last) {
        return VT_FTP_E_PROXY;
    }
    switch (code) {
    case WSAHOST_NOT_FOUND:
    case WSATRY_AGAIN:
    case WSANO_RECOVERY:
    case WSANO_DATA:
        return VT_FTP_E_RESOLVE;
    case WSAECONNREFUSED:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAEADDRNOTAVAIL:
    case WSAENETDOWN:
        return VT_FTP_E_CONNECT;
    case WSAETIMEDOUT:
        return VT_FTP_E_TIMEOUT;
    default:
        return VT_FTP_E_CLOSED;
    }
}

class socket_engine final : public engine {
public:
    ~socket_engine() override { drop_client(); }

    int connect(const connect_request& r, std::string& error) override {
        drop_client();
        owner_ = std::this_thread::get_id();
        client_ = std::make_unique<TFtpClient>();
        window_ = platform::message_loop::current().create_window(
            [this](std::uint32_t msg, std::uintptr_t, std::intptr_t) -> std::intptr_t {
                if (msg == msg_cancel) {
                    on_cancel();
                }
                return 0;
            });
        TFtpClient& c = *client_;
        c.HostName = r.host;
        c.Port = std::to_string(r.port);
        c.UserName = r.user;
        c.PassWord = r.password;
        c.trust_passive_address = r.trust_pasv_address;
        c.check_data_peer = r.check_data_peer;
        c.address_family = r.ip == 4   ? platform::ip_family::v4
                           : r.ip == 6 ? platform::ip_family::v6
                                       : platform::ip_family::any;
        c.set_block_sizes(data_block_size, data_block_size);
        c.OnError = [this](TCustomFtpCli&, std::string& msg) { misuse_ = msg; };
        c.OnResponse = [this](TCustomFtpCli& sender) { take_line(sender.reply_line()); };
        c.OnRequestDone = [this](TCustomFtpCli&, ftp::TFtpRequest, std::uint16_t code) {
            done_code_ = code;
        };
        std::string proxy_host;
        std::uint16_t proxy_port = 0;
        TFtpConnectionType via = TFtpConnectionType::ftpDirect;
        switch (r.proxy.type) {
        case proxy_spec::kind::none:
            break;
        case proxy_spec::kind::system:
            if (const auto p = platform::wininet::user_ftp_proxy()) {
                proxy_host = p->first;
                proxy_port = p->second;
                via = TFtpConnectionType::ftpProxy;
            }
            break;
        case proxy_spec::kind::ftp:
            proxy_host = r.proxy.host;
            proxy_port = r.proxy.port;
            via = TFtpConnectionType::ftpProxy;
            break;
        case proxy_spec::kind::socks4:
            via = TFtpConnectionType::ftpSocks4;
            break;
        case proxy_spec::kind::socks4a:
            via = TFtpConnectionType::ftpSocks4A;
            break;
        case proxy_spec::kind::socks5:
            via = TFtpConnectionType::ftpSocks5;
            break;
        }
        c.ConnectionType(via);
        if (via == TFtpConnectionType::ftpProxy) {
            c.ProxyServer = proxy_host;
            c.ProxyServerPort = std::to_string(proxy_port);
            // The client tells the proxy the real server itself ("USER user@host[:port]").
        } else if (via != TFtpConnectionType::ftpDirect) {
            c.SocksServer(r.proxy.host);
            c.SocksPort(std::to_string(r.proxy.port));
            c.SocksUserCode(r.proxy.user);
            c.SocksPassword(r.proxy.password);
        }
        if (via == TFtpConnectionType::ftpDirect || via == TFtpConnectionType::ftpProxy) {
            // SOCKS needs passive connections; the client sets that itself.
            c.passive(r.passive);
        }
        if (!r.tls.empty()) {
            c.tls.mode = r.tls == "implicit" ? ftp::ftp_tls_mode::implicit_tls
                                             : ftp::ftp_tls_mode::explicit_tls;
            c.tls.protect_data = !r.tls_clear_data;
            c.tls.settings.verify = r.tls_verify;
            c.tls.settings.ca_file = r.tls_ca_file;
        }
        timeout_s_ = r.timeout_s;
        c.Timeout = static_cast<std::int32_t>(r.connect_timeout_s);
        const std::string target = via == TFtpConnectionType::ftpProxy ? proxy_host : r.host;
        const std::uint16_t target_port = via == TFtpConnectionType::ftpProxy ? proxy_port : r.port;
        platform::trace::note("connecting to " + target + " port " + std::to_string(target_port));
        const bool ok = start([&] { return c.LoginSync(); });
        c.Timeout = static_cast<std::int32_t>(timeout_s_);
        if (!ok) {
            int rc = failure(VT_FTP_E_CLOSED);
            const int code = c.reply_code();
            if (rc == VT_FTP_E_REFUSED && (code == 530 || code == 331 || code == 332)) {
                rc = VT_FTP_E_LOGIN;
            }
            error = "connect to " + r.host + " port " + std::to_string(r.port) + ": " + reason();
            return rc;
        }
        platform::trace::note("logged in");
        return VT_FTP_OK;
    }

    void disconnect() override { drop_client(); }

    bool connected() const override { return client_ != nullptr && client_->control_up(); }

    int command(std::string_view line, std::string& error) override {
        if (const int rc = usable(error); rc != VT_FTP_OK) {
            return rc;
        }
        client_->LocalFileName(std::string(line));
        const bool ok = start([&] { return client_->CallAndWait(&TCustomFtpCli::SendQuote); });
        client_->LocalFileName(std::string());
        // Any reply is an answer; only no reply at all is a failure.
        if (!ok && (!answered_ || !client_->control_up())) {
            error = std::string(line.substr(0, line.find(' '))) + ": " + reason();
            return failure(VT_FTP_E_CLOSED);
        }
        return VT_FTP_OK;
    }

    int receive(std::string_view verb, std::string_view arg, std::uint64_t restart_at,
                const data_sink& sink, std::string& error) override {
        if (const int rc = usable(error); rc != VT_FTP_OK) {
            return rc;
        }
        callback_stream stream(&sink, nullptr, *cancel_);
        const transfer_mark mark(in_transfer_);
        TFtpClient& c = *client_;
        c.SetCallerStream(&stream);
        c.HostFileName = std::string(arg);
        announced_ = -1;
        awaiting_announcement_ = verb == "RETR";
        bool ok;
        if (verb == "RETR") {
            if (restart_at > 0) {
                c.Options.insert(ftp::TFtpOption::ftpNoAutoResumeAt);
                c.set_resume_offset(static_cast<std::int64_t>(restart_at));
                ok = start([&] { return c.CallAndWait(&TCustomFtpCli::BeginResumeGet); });
            } else {
                ok = start([&] { return c.GetSync(); });
            }
        } else {
            c.list_verb = std::string(verb);
            ok = start([&] { return c.ListSync(); });
            c.list_verb = "LIST";
        }
        awaiting_announcement_ = false;
        c.SetCallerStream(nullptr);
        c.HostFileName.clear();
        return transfer_result(verb, ok, stream.result(), error);
    }

    int send(std::string_view verb, std::string_view arg, std::uint64_t restart_at,
             const data_source& source, std::string& error) override {
        if (const int rc = usable(error); rc != VT_FTP_OK) {
            return rc;
        }
        callback_stream stream(nullptr, &source, *cancel_);
        const transfer_mark mark(in_transfer_);
        TFtpClient& c = *client_;
        c.SetCallerStream(&stream);
        c.HostFileName = std::string(arg);
        bool ok;
        if (verb == "APPE") {
            ok = start([&] { return c.CallAndWait(&TCustomFtpCli::BeginAppend); });
        } else if (restart_at > 0) {
            c.set_resume_offset(static_cast<std::int64_t>(restart_at));
            ok = start([&] { return c.CallAndWait(&TCustomFtpCli::BeginResumePut); });
        } else {
            ok = start([&] { return c.PutSync(); });
        }
        c.SetCallerStream(nullptr);
        c.HostFileName.clear();
        return transfer_result(verb, ok, stream.result(), error);
    }

    void set_timeout(std::uint32_t seconds) override {
        timeout_s_ = seconds;
        if (client_) {
            client_->Timeout = static_cast<std::int32_t>(seconds);
        }
    }

    std::int64_t announced_size() const override { return announced_; }
    bool size_mismatch() const override { return client_ && client_->size_mismatch(); }

    bool login_features(std::string&) const override { return false; }

    int reply_code() const override { return reply_code_; }
    std::string reply_text() const override { return reply_text_; }

    void begin_call(platform::cancel_event& cancel) override {
        cancel_ = &cancel;
        if (client_ && std::this_thread::get_id() == owner_) {
            // A cancel wakes the wait; the message it posts runs on_cancel in the loop.
            const platform::window_handle w = window_;
            cancel.watch_on_current_loop([w] { platform::PostMessage(w, msg_cancel, 0, 0); });
        }
    }
    void end_call() override {
        if (cancel_ != nullptr && std::this_thread::get_id() == owner_) {
            cancel_->unwatch();
        }
        cancel_ = nullptr;
    }

private:
    // Runs a blocking call of the client with the per-call records reset.
    template <class Call> bool start(Call&& call) {
        done_code_ = 0;
        misuse_.clear();
        answered_ = false;
        cancelled_ = false;
        try {
            return call();
        } catch (const std::exception& e) {
            misuse_ = e.what();
            return false;
        }
    }

    int usable(std::string& error) const {
        if (!client_) {
            error = "not connected";
            return VT_FTP_E_USAGE;
        }
        if (std::this_thread::get_id() != owner_) {
            error = "the socket engine's session belongs to the thread that connected it";
            return VT_FTP_E_USAGE;
        }
        return VT_FTP_OK;
    }

    // A reply line: a line after a complete reply starts the next reply.
    void take_line(const std::string& line) {
        if (reply_complete_) {
            reply_text_.clear();
            reply_complete_ = false;
        }
        reply_text_ += line;
        reply_text_ += "\r\n";
        answered_ = true;
        const bool code = line.size() >= 3 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' &&
                          line[1] <= '9' && line[2] >= '0' && line[2] <= '9';
        if (code && (line.size() == 3 || line[3] == ' ')) {
            if (reply_text_.size() == line.size() + 2 ||
                reply_text_.compare(0, 3, line, 0, 3) == 0) {
                reply_complete_ = true;
                reply_code_ = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
                if (awaiting_announcement_ && reply_code_ / 100 == 1) {
                    // The session keeps TYPE I, so the count is the file's bytes. The
                    // client itself only counts on a TYPE it sent.
                    awaiting_announcement_ = false;
                    announced_ = ftp_protocol::announced_size(line).value_or(-1);
                }
            }
        }
    }

    void on_cancel() {
        if (!client_) {
            return;
        }
        cancelled_ = true;
        if (in_transfer_) {
            // A transfer: dropping its data connection ends it, and the server's answer
            // keeps the control connection in step. Without one open the transfer stream
            // sees the cancel at its next block.
            if (client_->data_socket().State() != platform::TSocketState::wsClosed) {
                client_->data_socket().close();
            }
        } else {
            client_->AbortRequest();
        }
    }

    // Why the last call failed, in one line.
    std::string reason() const {
        if (cancelled_) {
            return "cancelled";
        }
        if (!misuse_.empty()) {
            return misuse_;
        }
        if (!client_->tls_failure().empty()) {
            return client_->tls_failure();
        }
        if (!client_->ErrorMessage().empty()) {
            return client_->ErrorMessage();
        }
        return first_line(client_->reply_line());
    }

    // The result of a failed call from what the client left behind.
    int failure(int otherwise) const {
        if (cancelled_ || (cancel_ != nullptr && cancel_->raised())) {
            return VT_FTP_E_CANCELLED;
        }
        if (!misuse_.empty()) {
            return VT_FTP_E_USAGE;
        }
        if (!client_->tls_failure().empty()) {
            return client_->tls_certificate_failure() ? VT_FTP_E_CERT : VT_FTP_E_TLS;
        }
        if (client_->ErrorMessage() == "426 Timeout") {
            return VT_FTP_E_TIMEOUT;
        }
        if (done_code_ >= 10000) {
            return result_of_socket_error(done_code_);
        }
        if (answered_ && reply_code_ >= 400 && client_->control_up()) {
            return VT_FTP_E_REFUSED;
        }
        if (answered_ && reply_code_ >= 400 && reply_code_ != 421) {
            return VT_FTP_E_REFUSED;
        }
        return otherwise;
    }

    int transfer_result(std::string_view verb, bool ok, int stopped, std::string& error) {
        if (ok && stopped == VT_FTP_OK && !cancelled_) {
            return VT_FTP_OK;
        }
        if (stopped != VT_FTP_OK) {
            if (stopped == VT_FTP_E_CANCELLED && cancel_ != nullptr) {
                cancel_->clear();
            }
            error = std::string(verb) + ": " + stop_reason(stopped);
            return stopped;
        }
        const int rc = failure(VT_FTP_E_CLOSED);
        if (cancel_ != nullptr) {
            cancel_->clear();
        }
        error = std::string(verb) + ": " + reason();
        // A server refusal is the server's; a broken data connection is ours to report.
        if (rc == VT_FTP_E_REFUSED && reply_code_ == 426) {
            return VT_FTP_E_CLOSED;
        }
        return rc;
    }

    void drop_client() {
        if (!client_) {
            return;
        }
        if (std::this_thread::get_id() == owner_) {
            if (client_->control_up()) {
                client_->AbortRequest();
            }
            platform::message_loop::current().destroy_window(window_);
            client_.reset();
        } else {
            // Made on another thread's loop: its sockets and window live there. Leave it
            // to that thread rather than touch a loop that is not ours.
            static_cast<void>(client_.release());
        }
        window_ = 0;
    }

    std::unique_ptr<TFtpClient> client_;
    std::thread::id owner_;
    platform::window_handle window_ = 0;
    platform::cancel_event* cancel_ = nullptr;
    std::uint32_t timeout_s_ = 30;
    int reply_code_ = 0;
    std::string reply_text_;
    bool reply_complete_ = true;
    bool answered_ = false;
    bool cancelled_ = false;
    bool in_transfer_ = false;
    bool awaiting_announcement_ = false; // a RETR whose first reply is not yet in
    std::int64_t announced_ = -1;        // what that reply announced, -1 nothing
    std::uint16_t done_code_ = 0;
    std::string misuse_;
};

} // namespace

std::unique_ptr<engine> make_socket_engine() {
    return std::make_unique<socket_engine>();
}

} // namespace vt::handle_api
