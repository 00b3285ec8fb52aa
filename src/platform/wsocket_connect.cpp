// TWSocket: name lookups, connecting (directly or towards a SOCKS server), listening,
// accepting and adopting. Receiving, sending and closing are in wsocket.cpp.
#include "platform/listen_port.hpp"
#include "platform/socket_errors.hpp"
#include "platform/wsocket_impl.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vt::platform {

using detail::errno_message;
using detail::from_sockaddr;
using detail::is_lower_tcp;

namespace {

// The thread's resolver; a resolver that cannot start is misuse-shaped for the caller
// (the socket component's exception), raised before the socket changes state.
detail::resolver& thread_resolver(const char* what) {
    try {
        return detail::resolver::current();
    } catch (const std::exception& e) {
        throw ESocketException(std::string(what) + ": " + e.what());
    }
}

} // namespace

// ---- connect ----

void TWSocket::impl::start_connect() {
    if (state != TSocketState::wsClosed) {
        throw ESocketException("Connect: socket is not closed");
    }
    if (!is_lower_tcp(proto)) {
        throw ESocketException("Connect: unsupported protocol '" + proto + "'");
    }
    const std::uint16_t dest_port = detail::parse_port(port, "Connect");
    socket_address local;
    if (!parse_ip_literal(detail::trim(local_addr), local)) {
        throw ESocketException("Connect: invalid local address '" + local_addr + "'");
    }
    socket_address dest;
    const std::string target = detail::trim(addr);
    if (target.empty()) {
        throw ESocketException("Connect: address not assigned");
    }
    std::uint16_t connect_port = dest_port;
    bool socks_server_literal = true;
    if (socks_server.empty()) {
        if (!parse_ip_literal(target, dest) || !detail::family_allows(family, dest.family)) {
            throw ESocketException("Connect: invalid address '" + addr + "'");
        }
    } else {
        socks_server_literal =
            parse_ip_literal(socks_server, dest) && detail::family_allows(family, dest.family);
        connect_port = socks_port.empty() ? 1080 : detail::parse_port(socks_port, "SOCKS");
        if (target.size() > 255) {
            throw ESocketException("Connect: host name too long for SOCKS");
        }
    }
    target_port = dest_port;

    if (socks_server_literal) {
        dest.port = connect_port;
        const std::uint16_t failed = open_and_connect(dest, local);
        if (failed != 0) {
            throw ESocketException("Connect: socket: " + std::string(WSocketErrorDesc(failed)) +
                                   " (#" + std::to_string(failed) + ")");
        }
        return;
    }
    // The SOCKS server is named: resolve it first; the connect goes on from the lookup's
    // completion, and a failed lookup is this connect's failure.
    detail::resolver& resolver = thread_resolver("Connect");
    ++generation;
    state = TSocketState::wsConnecting;
    connect_posted = false;
    const std::uint32_t gen = generation;
    const std::weak_ptr<impl> weak = weak_from_this();
    socks_lookup = resolver.start(
        socks_server, detail::system_family(family),
        [weak, gen, connect_port, local](std::uint16_t code, std::vector<std::string> addresses) {
            auto self = weak.lock();
            if (!self || self->generation != gen || self->state != TSocketState::wsConnecting) {
                return;
            }
            socket_address server;
            if (code == 0 && !parse_ip_literal(addresses.front(), server)) {
                code = WSANO_RECOVERY;
            }
            if (code == 0) {
                server.port = connect_port;
                code = self->open_and_connect(server, local);
            }
            if (code != 0) {
                self->connect_posted = true;
                self->post(msg_connect, self->generation, code);
            }
        });
}

std::uint16_t TWSocket::impl::open_and_connect(const socket_address& target,
                                               const socket_address& local) {
    detail::unique_fd s(::socket(detail::system_family(target.family),
                                 SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) {
        return winsock_code_from_errno(errno);
    }
    apply_linger_to(s.get());
    int err = 0;
    if (!detail::is_unspecified(local)) {
        sockaddr_storage la{};
        socket_address bind_to = local;
        bind_to.port = 0;
        const socklen_t len = detail::to_sockaddr(bind_to, la);
        if (local.family != target.family) {
            err = EAFNOSUPPORT; // a local address of the other family cannot be bound
        } else if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&la), len) != 0) {
            err = errno;
        }
    }
    try {
        open_descriptor(std::move(s), TSocketState::wsConnecting);
    } catch (const std::exception&) {
        return WSAENOBUFS; // the loop could not watch it; may run inside a c-ares callback
    }
    if (err == 0) {
        sockaddr_storage sa{};
        const socklen_t len = detail::to_sockaddr(target, sa);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), len) != 0 &&
            errno != EINPROGRESS) {
            err = errno;
        }
    }
    if (err != 0) {
        // Reported like any other connect failure: later, from the queue.
        connect_posted = true;
        post(msg_connect, generation, winsock_code_from_errno(err));
    }
    // Success, immediate or not, is seen by on_ready: epoll reports the descriptor
    // writable once the connection is up.
    return 0;
}

void TWSocket::impl::deliver_connect(std::uint16_t code) {
    if (code != 0) {
        release(false);
        fire(owner.OnSessionConnected, code, true);
        return;
    }
    state = TSocketState::wsConnected;
    // Input that arrived before this point (a greeting right after the SOCKS reply, or
    // while the connect was being reported) raised no edge the socket would still see:
    // look for it once.
    kernel_readable = true;
    const std::uint32_t gen = generation;
    if (!fire(owner.OnSessionConnected, 0, true)) {
        return;
    }
    if (gen == generation && state == TSocketState::wsConnected) {
        post_read_probe();
    }
}

void TWSocket::impl::post_read_probe() {
    if (!read_posted) {
        read_posted = true;
        post(msg_read, generation, 1);
    }
}

// ---- accept ----

void TWSocket::impl::deliver_accept() {
    if (state != TSocketState::wsListening) {
        return;
    }
    const std::uint32_t gen = generation;
    accepted_in_event = false;
    if (!fire(owner.OnSessionAvailable, 0, true)) {
        return;
    }
    // More connections may be waiting and edges come only for new ones: offer again
    // while the handler keeps taking them. One that takes none is not asked again until
    // a new connection arrives, so an unassigned handler cannot make the loop spin.
    if (gen == generation && state == TSocketState::wsListening && accepted_in_event &&
        !accept_posted) {
        accept_posted = true;
        post(msg_accept, generation);
    }
}

void TWSocket::dns_lookup(const std::string& HostName) {
    const std::string name = detail::trim(HostName);
    if (name.empty()) {
        throw ESocketException("DNS lookup: invalid host name.");
    }
    if (impl_->lookup) {
        throw ESocketException("DNS lookup: a lookup is already running");
    }
    const std::uint32_t gen = ++impl_->dns_generation;
    socket_address literal;
    if (parse_ip_literal(name, literal)) {
        if (detail::family_allows(impl_->family, literal.family)) {
            impl_->dns_result = literal.ip_text();
            impl_->fire(OnDnsLookupDone, 0, false);
            return;
        }
        // A literal of the family this socket must not use names no host it could
        // reach; it fails like an unknown name, from the queue.
        impl_->lookup = std::make_shared<detail::resolver::lookup>();
        impl_->post(msg_dns, gen, WSAHOST_NOT_FOUND);
        return;
    }
    detail::resolver& resolver = thread_resolver("DNS lookup");
    const std::weak_ptr<impl> weak = impl_;
    impl_->lookup =
        resolver.start(name, detail::system_family(impl_->family),
                       [weak, gen](std::uint16_t code, std::vector<std::string> addresses) {
                           if (auto self = weak.lock()) {
                               self->dns_pending_result = std::move(addresses);
                               self->post(msg_dns, gen, code);
                           }
                       });
}

void TWSocket::cancel_dns_lookup() {
    if (!impl_->lookup) {
        return;
    }
    impl_->lookup->cancel();
    impl_->lookup.reset();
    ++impl_->dns_generation; // drops a completion already queued
    impl_->fire(OnDnsLookupDone, WSAEINTR, false);
}

void TWSocket::connect() {
    impl_->start_connect();
}

void TWSocket::listen() {
    impl& s = *impl_;
    if (s.state != TSocketState::wsClosed) {
        throw ESocketException("Listen: socket is not closed");
    }
    if (!s.socks_server.empty()) {
        throw ESocketException("Listen: can't listen through a SOCKS server");
    }
    if (!is_lower_tcp(s.proto)) {
        throw ESocketException("Listen: unsupported protocol '" + s.proto + "'");
    }
    const std::uint16_t listen_port = detail::parse_port(s.port, "Listen");
    socket_address where;
    if (s.family == ip_family::v6) {
        where.family = ip_family::v6; // "::"
    }
    const std::string text = detail::trim(s.addr);
    if (!text.empty() &&
        (!parse_ip_literal(text, where) || !detail::family_allows(s.family, where.family))) {
        throw ESocketException("Listen: invalid address '" + s.addr + "'");
    }
    where.port = listen_port;
    detail::unique_fd sock(::socket(detail::system_family(where.family),
                                    SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock) {
        throw ESocketException(errno_message("Listen: socket", errno));
    }
    if (where.family == ip_family::v6) {
        // The family decides, not the system's default for IPv6 sockets
        // (net.ipv6.bindv6only): "::" takes IPv4 connections too with family any only.
        const int v6_only = s.family == ip_family::v6 ? 1 : 0;
        ::setsockopt(sock.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only);
    }
    s.apply_linger_to(sock.get());
    sockaddr_storage sa{};
    const socklen_t len = detail::to_sockaddr(where, sa);
    if (bind_fresh_port(sock.get(), reinterpret_cast<const sockaddr*>(&sa), len, true) != 0) {
        throw ESocketException(errno_message("Listen: bind", errno));
    }
    if (::listen(sock.get(), 16) != 0) {
        throw ESocketException(errno_message("Listen: listen", errno));
    }
    s.open_descriptor(std::move(sock), TSocketState::wsListening);
}

socket_handle TWSocket::accept() {
    impl& s = *impl_;
    if (s.state != TSocketState::wsListening) {
        throw ESocketException("Accept: socket is not listening");
    }
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int got = ::accept4(s.fd.get(), reinterpret_cast<sockaddr*>(&peer), &len,
                              SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (got < 0) {
        s.last_error = winsock_code_from_errno(errno);
        return {};
    }
    s.accepted_in_event = true;
    return socket_handle(got, from_sockaddr(peer));
}

void TWSocket::adopt(socket_handle handle) {
    impl& s = *impl_;
    if (s.state != TSocketState::wsClosed) {
        throw ESocketException("Adopt: socket is not closed");
    }
    if (!handle.valid()) {
        throw ESocketException("Adopt: invalid socket handle");
    }
    // Handles come from accept(), which opens them non-blocking.
    detail::unique_fd sock(std::exchange(handle.fd_, -1));
    s.open_descriptor(std::move(sock), TSocketState::wsConnected);
    // Data that came before the adoption is seen by epoll when the descriptor is added;
    // the probe makes sure of it without a notification when there is none.
    s.kernel_readable = true;
    s.post_read_probe();
}

} // namespace vt::platform
