// Blocking TCP with poll-based timeouts for the system FTP engine.
#include "system_engine/socket_io.hpp"

#include "platform/cancel_event.hpp"
#include "platform/listen_port.hpp"
#include "system_engine/error_codes.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <span>
#include <sys/socket.h>
#include <unistd.h>

namespace vt::platform::wininet::detail {

namespace {

// Opens and accepts non-blocking TCP sockets and moves bytes over them, waiting in poll so that a
// timeout or the calling thread's cancel event can end the wait. A stream begins plain, through
// connect or accept_from. start_tls runs the handshake over the raw calls and then puts a TLS
// channel in front, which reaches the socket through the stream's transport. The transport keeps
// the first socket error, from which tls_failure takes the code to report. close_tls ends the TLS
// session in order and needs the socket still open, so it belongs before close.
constexpr std::uint32_t err_timeout = ERROR_INTERNET_TIMEOUT;
constexpr std::uint32_t err_name_not_resolved = ERROR_INTERNET_NAME_NOT_RESOLVED;
constexpr std::uint32_t err_cannot_connect = ERROR_INTERNET_CANNOT_CONNECT;
constexpr std::uint32_t err_aborted = ERROR_INTERNET_CONNECTION_ABORTED;
constexpr std::uint32_t err_reset = ERROR_INTERNET_CONNECTION_RESET;

using steady = std::chrono::steady_clock;

// The poll timeout left until `deadline`; -1 without a limit.
int poll_wait(steady::time_point deadline, bool unlimited) {
    if (unlimited) {
        return -1;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    // A deadline already past gives 0, so poll looks once without waiting. The upper cap is there
    // because poll takes an int; a longer wait must not turn negative, which would mean no limit.
    return left <= 0 ? 0 : static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
}

steady::time_point deadline_after(std::uint32_t timeout_ms) {
    return steady::now() + std::chrono::milliseconds(timeout_ms);
}

// Polls fds (one or two) and, beside them, the calling thread's cancel event. n > 0
// with cancelled set when the cancel event was raised.
int poll_with_cancel(std::span<pollfd> fds, int timeout, bool& cancelled) {
    cancelled = false;
    cancel_event* cancel = thread_cancel_event();
    if (cancel == nullptr) {
        return ::poll(fds.data(), fds.size(), timeout);
    }
    // An event raised earlier ends the call before any polling. Callers have to test cancelled
    // before they look at the result or at revents, which are not filled in here.
    if (cancel->raised()) {
        cancelled = true;
        return 1;
    }
    // Room for the two descriptors a caller may pass and the cancel event behind them.
    pollfd all[3];
    const std::size_t count = std::min<std::size_t>(fds.size(), 2);
    std::copy_n(fds.begin(), count, all);
    all[count] = {cancel->descriptor(), POLLIN, 0};
    const int n = ::poll(all, count + 1, timeout);
    // poll wrote revents into the local copy, so the callers' own entries have to be brought up to
    // date.
    std::copy_n(all, count, fds.begin());
    // Cancelling wins even when one of the caller's descriptors became ready in the same poll.
    if (n > 0 && (all[count].revents != 0 || cancel->raised())) {
        cancelled = true;
    }
    return n;
}

// Waits until fd is ready for `events`. 0 when ready, err_timeout when the time ran out,
// ERROR_INTERNET_OPERATION_CANCELLED when the thread's cancel event was raised.
std::uint32_t wait_ready(int fd, short events, std::uint32_t timeout_ms) {
    // Both no_timeout and 0 mean waiting without a limit, so 0 cannot be used to ask for a quick
    // look.
    const bool unlimited = timeout_ms == no_timeout || timeout_ms == 0;
    // Fixed once before the loop: a signal that interrupts poll leads to another round with the
    // time that is left, not with the full timeout again.
    const auto deadline = deadline_after(unlimited ? 0 : timeout_ms);
    for (;;) {
        pollfd p{fd, events, 0};
        bool cancelled = false;
        const int n = poll_with_cancel({&p, 1}, poll_wait(deadline, unlimited), cancelled);
        if (cancelled) {
            return ERROR_INTERNET_OPERATION_CANCELLED;
        }
        // An error or hang-up on fd counts as ready too. The caller's next call on the socket then
        // reports what happened.
        if (n > 0) {
            return 0;
        }
        if (n == 0) {
            return err_timeout;
        }
        if (errno != EINTR) {
            return err_aborted;
        }
    }
}

std::uint32_t transfer_error(int e) {
    switch (e) {
    case ECONNRESET:
        return err_reset;
    case ETIMEDOUT:
        return err_timeout;
    // Everything else, such as EPIPE after the peer has gone, counts as an aborted connection.
    default:
        return err_aborted;
    }
}

void to_sockaddr(const net_address& a, sockaddr_storage& ss, socklen_t& len) {
    std::memset(&ss, 0, sizeof ss);
    // Any family other than 6 is written as IPv4 from the first four bytes. len has to match the
    // structure used, since the socket calls are given it as the address size.
    if (a.family == 6) {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(a.port);
        std::memcpy(&s6->sin6_addr, a.bytes, 16);
        len = sizeof(sockaddr_in6);
    } else {
        auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
        s4->sin_family = AF_INET;
        s4->sin_port = htons(a.port);
        std::memcpy(&s4->sin_addr, a.bytes, 4);
        len = sizeof(sockaddr_in);
    }
}

net_address from_sockaddr(const sockaddr* sa) {
    net_address a;
    if (sa->sa_family == AF_INET6) {
        const auto* s6 = reinterpret_cast<const sockaddr_in6*>(sa);
        // An IPv4 peer seen through a dual-stack socket is an IPv4 address to us.
        if (IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr)) {
            a.family = 4;
            // A mapped address carries the IPv4 address in bytes 12 to 15 of its 16. Without this
            // step the same host would compare as different in same_host, depending on which kind
            // of socket saw it.
            std::memcpy(a.bytes, reinterpret_cast<const std::uint8_t*>(&s6->sin6_addr) + 12, 4);
        } else {
            a.family = 6;
            std::memcpy(a.bytes, &s6->sin6_addr, 16);
        }
        a.port = ntohs(s6->sin6_port);
    } else if (sa->sa_family == AF_INET) {
        const auto* s4 = reinterpret_cast<const sockaddr_in*>(sa);
        a.family = 4;
        std::memcpy(a.bytes, &s4->sin_addr, 4);
        a.port = ntohs(s4->sin_port);
    }
    return a;
}

// Non-blocking from the start, so that connect, send and recv return at once and the waiting
// happens in poll, where the timeout and the cancel event apply.
unique_fd new_socket(int family) {
    return unique_fd(
        ::socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

net_address name_of(int fd, bool peer) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    // A socket that is not connected, or already closed, gives a default address instead of an
    // error.
    if (r != 0) {
        return {};
    }
    return from_sockaddr(reinterpret_cast<const sockaddr*>(&ss));
}

} // namespace

bool net_address::same_host(const net_address& other) const {
    // The port plays no part. Families are compared first, so bytes are only compared between
    // addresses of the same length.
    const std::size_t n = family == 6 ? 16 : 4;
    return family == other.family && std::memcmp(bytes, other.bytes, n) == 0;
}

std::string net_address::host_text() const {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family == 6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
    return text;
}

std::uint32_t resolve(const std::string& host, std::uint16_t port, int family,
                      std::vector<net_address>& out) {
    out.clear();
    addrinfo hints{};
    hints.ai_family = family == 4 ? AF_INET : family == 6 ? AF_INET6 : AF_UNSPEC;
    // Without a socket type getaddrinfo lists the same address once for each type it knows, and
    // connect would try it several times.
    hints.ai_socktype = SOCK_STREAM;
    // "[::1]", as in a URL, is the literal inside the brackets.
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    // Every address of the family asked for; connect() tries them in the order given.
    addrinfo* list = nullptr;
    if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) {
        return err_name_not_resolved;
    }
    for (const addrinfo* p = list; p != nullptr; p = p->ai_next) {
        net_address a = from_sockaddr(p->ai_addr);
        if (a.family != 0) {
            // getaddrinfo was given no service, so the port it returns means nothing and the
            // caller's is filled in.
            a.port = port;
            out.push_back(a);
        }
    }
    ::freeaddrinfo(list);
    return out.empty() ? err_name_not_resolved : 0;
}

std::uint32_t tcp_stream::connect(const std::vector<net_address>& addresses,
                                  std::uint32_t timeout_ms) {
    // Stands when no address gets as far as a wait. Otherwise the last attempt that waited decides
    // the error, and the timeout counts for each address: three silent ones at 1000 ms take about
    // 3000 ms.
    std::uint32_t result = err_cannot_connect;
    for (const net_address& a : addresses) {
        unique_fd fd = new_socket(a.family);
        if (!fd) {
            continue;
        }
        sockaddr_storage ss;
        socklen_t len;
        to_sockaddr(a, ss, len);
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
            // EINPROGRESS is the normal answer of a non-blocking connect; anything else failed at
            // once, and the next address is tried.
            if (errno != EINPROGRESS) {
                continue;
            }
            result = wait_ready(fd.get(), POLLOUT, timeout_ms);
            if (result != 0) {
                continue;
            }
            // Writable only means that the attempt is over. Whether it succeeded has to be asked
            // for with SO_ERROR.
            int error = 0;
            socklen_t elen = sizeof error;
            ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &elen);
            if (error != 0) {
                result = error == ETIMEDOUT ? err_timeout : err_cannot_connect;
                continue;
            }
        }
        // Turns off the delay that holds small writes back until earlier data is acknowledged,
        // which would slow down short commands.
        const int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The stream takes the socket only once it is connected, so a failed connect leaves fd_ as
        // it was.
        fd_ = std::move(fd);
        return 0;
    }
    return result;
}

namespace {

// flags: MSG_MORE when the caller sends more at once, so that the system fills whole
// segments rather than pushing each piece apart.
std::uint32_t send_all_on(int fd, const void* data, std::size_t size, std::uint32_t timeout_ms,
                          int flags = 0) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | flags);
        // send may take just a part: if 5 of 8 bytes went, the next round starts at byte 5 with 3
        // left.
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The timeout covers one wait for room, not the whole block. A slow peer that keeps
            // taking data does not run into it, however long the block takes.
            if (const std::uint32_t r = wait_ready(fd, POLLOUT, timeout_ms); r != 0) {
                return r;
            }
            continue;
        }
        return transfer_error(errno);
    }
    return 0;
}

void ask_quick_ack(int fd) {
    // The kernel leaves quick-ACK mode on its own, so it is asked for again each time.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

} // namespace

bool tcp_stream::transport::send(const char* data, std::size_t size, bool more) {
    // After the first error nothing more is sent, and the error stays for tls_failure to read. A
    // TLS stream with a gap in it would be useless to the peer.
    if (error == 0) {
        error = send_all_on(fd, data, size, timeout_ms, more ? MSG_MORE : 0);
    }
    return error == 0;
}

long tcp_stream::transport::receive(char* data, std::size_t size) {
    if (error != 0) {
        return -1;
    }
    for (;;) {
        const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n > 0) {
            if (quick_ack) {
                ask_quick_ack(fd);
            }
            return static_cast<long>(n);
        }
        // The end of the stream sets no error, so tls_failure answers with its default, an aborted
        // connection. Returning 0 here would be taken for "nothing there yet".
        if (n == 0) {
            return -1;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The call does not wait: the loops in receive_some and close_tls do that with
            // wait_ready, where the timeout and the cancel event count.
            return 0;
        }
        error = transfer_error(errno);
        return -1;
    }
}

void tcp_stream::acknowledge_promptly() {
    // Raw receives read this flag, and start_tls copies it into a transport made later. A
    // transport that already exists has its own copy and must be told separately.
    quick_ack_ = true;
    if (transport_) {
        transport_->quick_ack = true;
    }
}

void tcp_stream::close() {
    // The channel holds a plain pointer to the transport, so it has to let go before the transport
    // is destroyed. The transport in turn holds the descriptor's number without owning it, so the
    // socket goes last.
    if (tls_) {
        tls_->set_transport(nullptr);
    }
    transport_.reset();
    fd_.reset();
}

std::uint32_t tcp_stream::tls_failure() const {
    return transport_ && transport_->error != 0 ? transport_->error : err_aborted;
}

std::uint32_t tcp_stream::raw_send_all(const void* data, std::size_t size,
                                       std::uint32_t timeout_ms) {
    return send_all_on(fd_.get(), data, size, timeout_ms);
}

std::uint32_t tcp_stream::send_watching(const void* data, std::size_t size, std::size_t& sent,
                                        std::uint32_t timeout_ms, const tcp_stream& watch,
                                        bool watch_pending, bool& watch_ready) {
    sent = 0;
    watch_ready = false;
    // Raw bytes sent past the channel would break into the TLS records, so a stream with TLS is
    // refused before anything goes out.
    if (tls_) {
        return err_aborted;
    }
    const auto* p = static_cast<const char*>(data);
    const bool unlimited = timeout_ms == no_timeout || timeout_ms == 0;
    while (sent < size) {
        const ssize_t n = ::send(fd_.get(), p + sent, size - sent, MSG_NOSIGNAL);
        // While there is room, sending simply goes on; the watched connection is looked at only
        // once the socket is full.
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            return err_aborted;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return transfer_error(errno);
        }
        // The caller already holds unread bytes of the watched connection. poll would not see
        // those, so the call returns instead of waiting for room; sent says how far it got.
        if (watch_pending) {
            watch_ready = true;
            return 0;
        }
        // No room: wait for room, for the watched connection, or for the cancel event.
        const auto deadline = deadline_after(unlimited ? 0 : timeout_ms);
        // The deadline is set afresh whenever the socket fills up, but signals during this one
        // wait do not extend it.
        for (;;) {
            pollfd w[2] = {{fd_.get(), POLLOUT, 0}, {watch.fd_.get(), POLLIN, 0}};
            bool cancelled = false;
            const int r = poll_with_cancel(w, poll_wait(deadline, unlimited), cancelled);
            if (cancelled) {
                return ERROR_INTERNET_OPERATION_CANCELLED;
            }
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return err_aborted;
            }
            if (r == 0) {
                return err_timeout;
            }
            // Tested before room is used, so an answer on the watched connection stops the sending
            // even when both became ready together. This is a success, told apart by watch_ready.
            if (w[1].revents != 0) {
                watch_ready = true;
                return 0;
            }
            break; // room, or an error the next send reports
        }
    }
    return 0;
}

std::uint32_t tcp_stream::raw_receive_some(void* data, std::size_t size, std::size_t& got,
                                           std::uint32_t timeout_ms, bool wait_first) {
    got = 0;
    // Saves a recv that would find nothing. Without it the EAGAIN branch below waits in the same
    // way.
    if (wait_first) {
        if (const std::uint32_t r = wait_ready(fd_.get(), POLLIN, timeout_ms); r != 0) {
            return r;
        }
    }
    for (;;) {
        const ssize_t n = ::recv(fd_.get(), data, size, 0);
        // The end of the stream is a success with got at 0, which is how callers recognise it.
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            after_receive();
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (const std::uint32_t r = wait_ready(fd_.get(), POLLIN, timeout_ms); r != 0) {
                return r;
            }
            continue;
        }
        return transfer_error(errno);
    }
}

std::uint32_t tcp_stream::raw_receive_ready(void* data, std::size_t size, std::size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t n = ::recv(fd_.get(), data, size, MSG_DONTWAIT);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            after_receive();
            return 0;
        }
        // Here the end has to be an error, unlike in raw_receive_some, because 0 with got at 0
        // already means that nothing has arrived yet.
        if (n == 0) {
            return err_aborted;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        return transfer_error(errno);
    }
}

std::uint32_t tcp_stream::send_all(const void* data, std::size_t size, std::uint32_t timeout_ms) {
    if (!tls_) {
        return raw_send_all(data, size, timeout_ms);
    }
    // The channel sends through the transport during write, so the timeout has to be in place
    // before the call.
    transport_->timeout_ms = timeout_ms;
    if (tls_->write(std::string_view(static_cast<const char*>(data), size)) !=
        vt::tls::tls_status::ok) {
        return tls_failure();
    }
    // Sends whatever the channel still holds in its own buffer, so that nothing is left behind
    // when the call reports success.
    return flush_tls(timeout_ms);
}

std::uint32_t tcp_stream::flush_tls(std::uint32_t timeout_ms) {
    const std::string_view out = tls_->pending_output();
    if (out.empty()) {
        return 0;
    }
    const std::uint32_t r = raw_send_all(out.data(), out.size(), timeout_ms);
    // Dropped even after a failed send: part of it may have gone out, and sending it again would
    // repeat bytes in the middle of a record.
    tls_->consume_output(out.size());
    return r;
}

std::uint32_t tcp_stream::receive_some(void* data, std::size_t size, std::size_t& got,
                                       std::uint32_t timeout_ms, bool wait_first) {
    if (!tls_) {
        return raw_receive_some(data, size, got, timeout_ms, wait_first);
    }
    transport_->timeout_ms = timeout_ms;
    got = 0;
    for (;;) {
        // Reads before it waits, and takes no notice of wait_first: the channel may hold bytes
        // already taken off the socket, for which poll would never wake.
        switch (tls_->read(static_cast<char*>(data), size, got)) {
        case vt::tls::tls_status::ok:
            return 0;
        case vt::tls::tls_status::closed:
            // The peer's close answered with ours: a server that sees the connection just
            // end takes it as broken and forgets the TLS session the next data
            // connection would resume.
            got = 0;
            tls_->shutdown();
            return 0;
        case vt::tls::tls_status::failed:
            // Among others, the connection ended without the TLS close: what came may be
            // cut short.
            got = 0;
            return tls_failure();
        case vt::tls::tls_status::want_read:
            break;
        }
        // More ciphertext is needed. One record can arrive in several pieces, so this may wait
        // more than once, each time with the full timeout.
        if (const std::uint32_t r = wait_ready(fd_.get(), POLLIN, timeout_ms); r != 0) {
            return r;
        }
    }
}

std::uint32_t tcp_stream::receive_ready(void* data, std::size_t size, std::size_t& got) {
    if (!tls_) {
        return raw_receive_ready(data, size, got);
    }
    got = 0;
    switch (tls_->read(static_cast<char*>(data), size, got)) {
    case vt::tls::tls_status::ok:
        return 0;
    case vt::tls::tls_status::want_read:
        // Perhaps only a part of a record has come. As in the raw version, 0 with got at 0 means
        // to try again later.
        got = 0;
        return 0;
    case vt::tls::tls_status::closed:
        got = 0;
        return err_aborted;
    case vt::tls::tls_status::failed:
        got = 0;
        return tls_failure();
    }
    return err_aborted;
}

std::uint32_t tcp_stream::start_tls(vt::tls::tls_context& context, const std::string& host,
                                    const std::shared_ptr<vt::tls::tls_session_ref>& resume,
                                    std::uint32_t timeout_ms, std::string& why) {
    auto channel = context.connect(host, resume);
    if (!channel) {
        why = "TLS could not be set up";
        return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    }
    char cipher[16384];
    for (;;) {
        const vt::tls::tls_status status = channel->handshake();
        // Output goes out before the status is judged. The last handshake message can come
        // together with ok, and an alert for the server together with a failure; leaving the loop
        // first would lose either.
        const std::string_view out = channel->pending_output();
        if (!out.empty()) {
            if (const std::uint32_t r = raw_send_all(out.data(), out.size(), timeout_ms); r != 0) {
                why = "the connection failed during the TLS handshake";
                return r;
            }
            channel->consume_output(out.size());
        }
        if (status == vt::tls::tls_status::ok) {
            break;
        }
        if (status != vt::tls::tls_status::want_read) {
            why = channel->error();
            // A refused certificate gets a code of its own, so the caller can tell it from a
            // handshake that failed for another reason.
            return channel->certificate_failure() ? ERROR_INTERNET_INVALID_CA
                                                  : ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
        }
        std::size_t raw = 0;
        // A clean end of the stream comes back as 0 with raw at 0, so both values are tested and
        // that case gets an error code of its own.
        if (const std::uint32_t r = raw_receive_some(cipher, sizeof cipher, raw, timeout_ms);
            r != 0 || raw == 0) {
            why = "the server closed the connection during the TLS handshake";
            return r != 0 ? r : ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
        }
        channel->put_received(cipher, raw);
    }
    // From here on the channel sends and receives on the socket itself.
    transport_ = std::make_unique<transport>();
    transport_->fd = fd_.get();
    transport_->quick_ack = quick_ack_;
    transport_->timeout_ms = timeout_ms;
    channel->set_transport(transport_.get());
    // Set last: until here the raw calls carry the handshake, and from here on send_all and
    // receive_some take the TLS path. A handshake that fails leaves the stream without a channel.
    tls_ = std::move(channel);
    return 0;
}

std::uint32_t tcp_stream::close_tls(std::uint32_t timeout_ms) {
    if (!tls_) {
        return 0;
    }
    transport_->timeout_ms = timeout_ms;
    // A session ticket that has already arrived joins the session's tickets for later
    // data connections; nothing is waited for (servers that send no ticket on a resumed
    // connection would hold every upload up).
    char plain[4096];
    std::size_t got = 0;
    // Ends at the first read that is not ok, which includes want_read, so it takes only what is
    // already there.
    while (tls_->awaits_ticket() &&
           tls_->read(plain, sizeof plain, got) == vt::tls::tls_status::ok) {
    }
    if (tls_->shutdown() != vt::tls::tls_status::ok) {
        return tls_failure();
    }
    // The server may still send (a session ticket, its own close): closing with that
    // unread would answer it with a reset, and a reset makes the server's system drop
    // upload data the server has not read yet. So the sending side closes first and the
    // server's end is awaited.
    // What comes is still read through TLS: a ticket in it serves the next connection.
    ::shutdown(fd_.get(), SHUT_WR);
    for (;;) {
        // Late data is read and thrown away; want_read leads to a wait, while a close or a failure
        // ends the loop.
        const vt::tls::tls_status status = tls_->read(plain, sizeof plain, got);
        if (status == vt::tls::tls_status::ok) {
            continue;
        }
        if (status != vt::tls::tls_status::want_read) {
            break;
        }
        // A timeout or a cancel here is no error: our data and our close are already sent, and
        // only the wait for the server is given up.
        if (wait_ready(fd_.get(), POLLIN, timeout_ms) != 0) {
            return 0;
        }
    }
    // After the server's close, its end of the connection.
    char rest[4096];
    for (;;) {
        std::size_t raw = 0;
        // Reads past the TLS layer up to the end of the stream. The bytes do not matter, and an
        // error ends the wait just as the end does.
        if (raw_receive_some(rest, sizeof rest, raw, timeout_ms) != 0 || raw == 0) {
            return 0;
        }
    }
}

void tcp_stream::after_receive() {
    // The raw receives come through here; with TLS the transport asks for itself in receive.
    if (quick_ack_) {
        ask_quick_ack(fd_.get());
    }
}

net_address tcp_stream::local_address() const {
    return name_of(fd_.get(), false);
}
net_address tcp_stream::peer_address() const {
    return name_of(fd_.get(), true);
}

std::uint32_t tcp_listener::listen_on(const net_address& local) {
    unique_fd fd = new_socket(local.family);
    if (!fd) {
        return err_cannot_connect;
    }
    net_address any_port = local;
    // Only the host of local is used. The port that was really bound is read back with address().
    any_port.port = 0;
    sockaddr_storage ss;
    socklen_t len;
    to_sockaddr(any_port, ss, len);
    if (platform::bind_fresh_port(fd.get(), reinterpret_cast<sockaddr*>(&ss), len, false) != 0 ||
        ::listen(fd.get(), 4) != 0) {
        return err_cannot_connect;
    }
    // Kept only once the socket is listening, so address() and accept_from never see one that is
    // half set up.
    fd_ = std::move(fd);
    return 0;
}

net_address tcp_listener::address() const {
    return name_of(fd_.get(), false);
}

std::uint32_t tcp_listener::accept_from(const net_address& expected_peer, bool check_peer,
                                        std::uint32_t timeout_ms, tcp_stream& out,
                                        const tcp_stream& watch, bool watch_pending,
                                        bool& watch_ready) {
    watch_ready = false;
    const bool unlimited = timeout_ms == no_timeout || timeout_ms == 0;
    // One deadline for the whole call, so connections turned away below do not win more time.
    const auto deadline = deadline_after(unlimited ? 0 : timeout_ms);
    for (;;) {
        pollfd p[2] = {{fd_.get(), POLLIN, 0}, {watch.fd_.get(), POLLIN, 0}};
        // The calling thread's cancel event ends the wait too. With bytes of the watched
        // connection waiting, only look whether a connection is there too.
        bool cancelled = false;
        const int n =
            poll_with_cancel(p, watch_pending ? 0 : poll_wait(deadline, unlimited), cancelled);
        if (cancelled) {
            return ERROR_INTERNET_OPERATION_CANCELLED;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return err_cannot_connect;
        }
        // A waiting connection comes before the watched one: when both are ready it is accepted,
        // and watch_ready stays false.
        if ((p[0].revents & POLLIN) == 0) {
            if (watch_pending || p[1].revents != 0) {
                // Returns 0 without touching out, so the caller has to look at watch_ready before
                // using the stream.
                watch_ready = true;
                return 0;
            }
            if (n == 0) {
                return err_timeout;
            }
            continue;
        }
        // Linux does not pass these flags on from the listening socket, and the stream's calls
        // count on a non-blocking descriptor.
        unique_fd conn(::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        // The peer may have gone between poll and accept; the wait then goes on for another
        // connection.
        if (!conn) {
            continue;
        }
        // A data connection from any host but the server's is not ours to trust: a third
        // party could otherwise feed or take the transfer.
        if (check_peer && !name_of(conn.get(), true).same_host(expected_peer)) {
            continue;
        }
        out = tcp_stream(std::move(conn));
        return 0;
    }
}

} // namespace vt::platform::wininet::detail
