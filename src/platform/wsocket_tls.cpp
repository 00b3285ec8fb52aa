// TWSocket: TLS on a connected socket. The channel (tls/tls_channel.hpp) does the
// protocol over memory; this file moves its cipher text between it and the kernel from
// the message loop, so the socket's users see plain text through the usual calls.
#include "platform/socket_errors.hpp"
#include "platform/wsocket_impl.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace vt::platform {

namespace {

constexpr auto code_of(tls_error e) {
    return static_cast<std::uint16_t>(e);
}

} // namespace

void TWSocket::start_tls(vt::tls::tls_context& context, const std::string& host,
                         const std::shared_ptr<vt::tls::tls_session_ref>& resume,
                         tls_done_event done) {
    impl& s = *impl_;
    if (s.state != TSocketState::wsConnected) {
        throw ESocketException("Can't start TLS: socket is not connected");
    }
    if (s.tls) {
        throw ESocketException("Can't start TLS: TLS is already on");
    }
    auto channel = context.connect(host, resume);
    if (!channel) {
        throw ESocketException("Can't start TLS: no TLS channel could be made");
    }
    s.tls = std::move(channel);
    s.tls_link.socket = &s;
    s.tls_link.active = s.tls_link.failed = false;
    s.tls_handshaking = true;
    s.tls_close_sent = s.tls_lingering = s.tls_plain_maybe = false;
    s.tls_done = std::move(done);
    // The first step (the client's hello) and every later one run from the queue, so
    // done never fires inside this call.
    if (!s.read_posted) {
        s.read_posted = true;
        s.post(msg_read, s.generation);
    }
}

bool TWSocket::tls_active() const {
    return impl_->tls != nullptr;
}

std::string TWSocket::tls_description() const {
    const impl& s = *impl_;
    if (!s.tls || !s.tls->handshake_done()) {
        return {};
    }
    return s.tls->description() + (s.tls->resumed() ? ", session resumed" : "");
}

std::string TWSocket::tls_peer_subject() const {
    return impl_->tls && impl_->tls->handshake_done() ? impl_->tls->peer_subject() : std::string();
}

bool TWSocket::tls_resumed() const {
    return impl_->tls && impl_->tls->handshake_done() && impl_->tls->resumed();
}

void TWSocket::set_tls_linger_wait(std::uint32_t ms) {
    impl_->tls_linger_wait_ms = ms;
}

bool TWSocket::impl::tls_socket_link::send(const char* data, std::size_t size, bool more) {
    if (!failed && !socket->raw_send(reinterpret_cast<const std::byte*>(data), size, false, more)) {
        failed = true;
    }
    return !failed;
}

long TWSocket::impl::tls_socket_link::receive(char* data, std::size_t size) {
    impl& s = *socket;
    const std::size_t n = std::min(size, s.rx_end - s.rx_begin);
    if (n > 0) {
        std::memcpy(data, s.rx.get() + s.rx_begin, n);
        s.rx_begin += n;
    }
    return static_cast<long>(n);
}

void TWSocket::impl::tls_reset() {
    if (tls_linger_timer != 0) {
        loop.cancel_timer(tls_linger_timer);
        tls_linger_timer = 0;
    }
    tls.reset();
    tls_link.active = tls_link.failed = false;
    tls_handshaking = tls_close_sent = tls_lingering = tls_plain_maybe = false;
    tls_done = nullptr;
}

bool TWSocket::impl::tls_flush() {
    const std::string_view out = tls->pending_output();
    if (out.empty()) {
        return true;
    }
    const bool ok = raw_send(reinterpret_cast<const std::byte*>(out.data()), out.size(), false);
    tls->consume_output(out.size());
    return ok;
}

bool TWSocket::impl::tls_pull() {
    if (eof_seen || !fill_rx()) {
        return false;
    }
    if (!tls_link.active) {
        // During the handshake the channel keeps what came; afterwards it reads rx.
        tls->put_received(reinterpret_cast<const char*>(rx.get() + rx_begin), rx_end - rx_begin);
        rx_begin = rx_end = 0;
    }
    return true;
}

void TWSocket::impl::tls_handshake_step() {
    std::uint16_t code = 0;
    std::string why;
    for (;;) {
        const vt::tls::tls_status status = tls->handshake();
        if (!tls_flush()) {
            code = code_of(tls_error::handshake_failed);
            why = "the connection failed during the TLS handshake";
            break;
        }
        if (status == vt::tls::tls_status::ok) {
            break;
        }
        if (status != vt::tls::tls_status::want_read) {
            code = code_of(tls->certificate_failure() ? tls_error::certificate_refused
                                                      : tls_error::handshake_failed);
            why = tls->error();
            break;
        }
        if (!tls_pull()) {
            if (!eof_seen) {
                return; // the next readable edge carries on
            }
            code = code_of(tls_error::handshake_failed);
            why = eof_error != 0 ? "the connection failed during the TLS handshake"
                                 : "the server closed the connection during the TLS handshake";
            break;
        }
    }
    tls_handshaking = false;
    if (code != 0) {
        // A failed channel sends nothing more, not even its close.
        tls_close_sent = true;
    } else {
        tls->set_transport(&tls_link);
        tls_link.active = true;
        tls_plain_maybe = tls->has_buffered_input();
    }
    const std::uint32_t gen = generation;
    tls_done_event done = std::move(tls_done);
    tls_done = nullptr;
    if (done) {
        const std::weak_ptr<impl> alive = weak_from_this();
        try {
            done(owner, code, why);
        } catch (const std::exception& e) {
            if (alive.expired() || !background_exception(e)) {
                return;
            }
        }
        if (alive.expired()) {
            return;
        }
    }
    if (code == 0 && gen == generation && state == TSocketState::wsConnected && tls &&
        (tls_plain_maybe || kernel_readable || peer_hint || eof_seen) && !read_posted) {
        read_posted = true;
        post(msg_read, generation);
    }
}

int TWSocket::impl::tls_receive(void* buffer, std::size_t size) {
    if (tls_handshaking) {
        last_error = WSAEWOULDBLOCK;
        return -1;
    }
    for (;;) {
        std::size_t got = 0;
        switch (tls->read(static_cast<char*>(buffer), size, got)) {
        case vt::tls::tls_status::ok:
            tls_plain_maybe = true;
            handed_out += got;
            return static_cast<int>(got);
        case vt::tls::tls_status::closed:
            // The peer's close is the end of the stream. It is answered with ours: a
            // server that sees the connection just end takes it as broken and forgets
            // the session the next data connection would resume.
            tls_plain_maybe = false;
            tls_send_close();
            eof_seen = true;
            return 0;
        case vt::tls::tls_status::failed:
            tls_plain_maybe = false;
            tls_close_sent = true;
            if (!eof_seen || eof_error == 0) {
                eof_seen = true;
                eof_error = code_of(tls_error::protocol);
            }
            last_error = eof_error;
            return -1;
        case vt::tls::tls_status::want_read:
            break;
        }
        tls_plain_maybe = false;
        if (!tls_flush()) {
            return -1;
        }
        if (eof_seen) {
            // The kernel's stream ended, or broke, before the peer's TLS close: what came
            // may be cut short, so it is no clean end.
            if (eof_error == 0) {
                eof_error = code_of(tls_error::truncated);
            }
            last_error = eof_error;
            return -1;
        }
        if (!tls_pull() && !eof_seen) {
            last_error = WSAEWOULDBLOCK;
            return -1;
        }
    }
}

void TWSocket::impl::tls_send_close() {
    if (!tls || tls_close_sent || tls_handshaking) {
        return;
    }
    tls_close_sent = true;
    if (tls->shutdown() == vt::tls::tls_status::ok) {
        tls_flush();
    }
}

void TWSocket::impl::tls_start_linger() {
    // The sending side closes first and the peer's end is awaited: closing with its last
    // bytes (a session ticket, its own close) unread would answer them with a reset,
    // and a reset makes the peer's system drop upload data the peer has not read yet.
    ::shutdown(fd.get(), SHUT_WR);
    send_shut = true;
    tls_lingering = true;
    const std::uint32_t gen = generation;
    const std::weak_ptr<impl> alive = weak_from_this();
    tls_linger_timer = loop.add_timer(GetTickCount64() + tls_linger_wait_ms, [alive, gen] {
        if (auto self = alive.lock()) {
            self->tls_linger_timer = 0;
            if (gen == self->generation) {
                self->post(msg_close_delayed, gen);
            }
        }
    });
    if (!read_posted) {
        read_posted = true;
        post(msg_read, generation);
    }
}

void TWSocket::impl::tls_linger_readable() {
    // What still comes is read through TLS, so a ticket in it serves later connections.
    for (;;) {
        char plain[4096];
        std::size_t got = 0;
        while (tls->read(plain, sizeof plain, got) == vt::tls::tls_status::ok) {
        }
        if (!tls_pull()) {
            break;
        }
    }
    if (eof_seen) {
        close_with_event(0, true);
    }
}

} // namespace vt::platform
