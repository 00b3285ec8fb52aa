// The system engine's sessions without handles.
#include "system_engine/direct_session.hpp"

#include "platform/kernel32.hpp"
#include "system_engine/file_transfer.hpp"
#include "system_engine/ftp_session.hpp"

namespace vt::platform::wininet {

using namespace detail;

direct_session::direct_session() = default;

direct_session::~direct_session() {
    close();
}

void direct_session::take_reply() {
    const last_response& last = thread_last_response();
    reply_code_ = static_cast<int>(last.code);
    reply_text_ = last.text;
}

std::uint32_t direct_session::open(const options& o) {
    close();
    session_params params;
    params.server = o.server;
    params.port = o.port;
    params.user = o.user.empty() ? "anonymous" : o.user;
    params.password = o.password.empty() && o.user.empty() ? "guest@" : o.password;
    params.passive = o.passive;
    params.family = o.family;
    if (o.proxy) {
        params.proxy = proxy_endpoint{o.proxy->first, o.proxy->second};
    } else if (o.system_proxy) {
        params.proxy = system_ftp_proxy();
    }
    // The greeting and the login answer within the connect timeout too.
    params.timeouts = {o.connect_timeout_ms, o.connect_timeout_ms, o.connect_timeout_ms};
    if (o.tls != options::tls_mode::none) {
        params.tls.use = o.tls == options::tls_mode::implicit_tls ? tls_request::mode::implicit_tls
                                                                  : tls_request::mode::explicit_tls;
        params.tls.protect_data = o.tls_protect_data;
        params.tls.settings.verify = o.tls_verify;
        params.tls.settings.ca_file = o.tls_ca_file;
    }
    tls_failure_.clear();
    thread_last_response() = {};
    auto s = std::make_unique<ftp_session>();
    s->set_check_data_peer(o.check_data_peer);
    s->set_trust_pasv_address(o.trust_pasv_address);
    const std::uint32_t r = s->open(params);
    take_reply();
    if (r != 0) {
        if (!s->tls_failure().empty()) {
            // The reason is no server reply: it stays out of the reply texts.
            tls_failure_ = s->tls_failure();
            if (reply_code_ >= 1000) {
                reply_code_ = 0;
                reply_text_.clear();
            }
        }
        return r;
    }
    s->control().timeouts = {o.connect_timeout_ms, o.timeout_ms, o.timeout_ms};
    session_ = std::move(s);
    return 0;
}

void direct_session::close() {
    transfer_.reset();
    session_.reset();
}

bool direct_session::is_open() const {
    return session_ != nullptr && session_->control().broken() == 0;
}

std::uint32_t direct_session::command(std::string_view line) {
    if (!is_open()) {
        return ERROR_INTERNET_CONNECTION_ABORTED;
    }
    ftp_reply reply;
    const std::uint32_t r = session_->control().command(line, reply);
    take_reply();
    return r;
}

std::uint32_t direct_session::open_transfer(std::string_view verb, std::string_view arg,
                                            bool writing, std::uint64_t restart_at) {
    if (!is_open()) {
        return ERROR_INTERNET_CONNECTION_ABORTED;
    }
    transfer_.reset();
    last_announced_ = -1;
    last_size_mismatch_ = false;
    session_->restart_next_transfer(restart_at);
    auto t = std::make_unique<file_transfer>(*session_, writing);
    const std::uint32_t r = t->open(verb, arg, 'I');
    take_reply();
    if (r != 0) {
        session_->restart_next_transfer(0);
        if (!session_->tls_failure().empty() &&
            (r == ERROR_INTERNET_INVALID_CA || r == ERROR_INTERNET_SECURITY_CHANNEL_ERROR)) {
            tls_failure_ = session_->tls_failure();
        }
        return r;
    }
    transfer_ = std::move(t);
    return 0;
}

std::uint32_t direct_session::read(void* buffer, std::uint32_t size, std::uint32_t& got) {
    got = 0;
    if (!transfer_) {
        return platform::ERROR_INVALID_PARAMETER;
    }
    const std::uint32_t r = transfer_->read(buffer, size, got);
    take_reply();
    return r;
}

std::uint32_t direct_session::write(const void* buffer, std::uint32_t size) {
    if (!transfer_) {
        return platform::ERROR_INVALID_PARAMETER;
    }
    return transfer_->write(buffer, size);
}

std::uint32_t direct_session::close_transfer() {
    if (!transfer_) {
        return 0;
    }
    const std::uint32_t r = transfer_->close();
    last_announced_ = announced_size();
    last_size_mismatch_ = transfer_->size_mismatch();
    transfer_.reset();
    take_reply();
    return r;
}

std::int64_t direct_session::announced_size() const {
    if (!transfer_) {
        return last_announced_;
    }
    const std::optional<std::uint64_t> n = transfer_->announced_size();
    return n ? static_cast<std::int64_t>(*n) : -1;
}

bool direct_session::size_mismatch() const {
    return transfer_ ? transfer_->size_mismatch() : last_size_mismatch_;
}

const std::string& direct_session::features_text() const {
    static const std::string none;
    return session_ ? session_->features_text() : none;
}

void direct_session::set_timeout(std::uint32_t timeout_ms) {
    if (session_) {
        const std::uint32_t connect_ms = session_->control().timeouts.connect_ms;
        session_->control().timeouts = {connect_ms, timeout_ms, timeout_ms};
    }
}

} // namespace vt::platform::wininet

namespace vt::platform::wininet {

std::optional<std::pair<std::string, std::uint16_t>> user_ftp_proxy() {
    if (const std::optional<detail::proxy_endpoint> p = detail::system_ftp_proxy()) {
        return std::make_pair(p->host, p->port);
    }
    return std::nullopt;
}

} // namespace vt::platform::wininet
