// TWSocket: settings, events, closing, receiving and sending. Connecting, listening and
// lookups are in wsocket_connect.cpp, the SOCKS client in wsocket_socks.cpp.
#include "platform/socket_errors.hpp"
#include "platform/wsocket_impl.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace vt::platform {

namespace {

// What one read from the kernel asks for: large, so a fast sender needs few system calls.
constexpr std::size_t rx_capacity = 1024 * 1024;
// Receives at least this large bypass the buffer and read straight into the caller's.
constexpr std::size_t direct_read_size = 64 * 1024;

} // namespace

// ---- helpers shared by the socket's source files ----

namespace detail {

// The IPv4 branch also takes an address whose family is `any`. Clearing the whole storage leaves
// the IPv6 flow label and scope at 0. Only the port is swapped, as the ip bytes are already in
// network order. The result is the length to pass to bind() or connect(), which differs by family.
socklen_t to_sockaddr(const socket_address& address, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    if (address.family == ip_family::v6) {
        auto& sa = reinterpret_cast<sockaddr_in6&>(out);
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(address.port);
        std::memcpy(&sa.sin6_addr, address.ip.data(), 16);
        return sizeof sa;
    }
    auto& sa = reinterpret_cast<sockaddr_in&>(out);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(address.port);
    std::memcpy(&sa.sin_addr, address.ip.data(), 4);
    return sizeof sa;
}

socket_address from_sockaddr(const sockaddr_storage& ss) {
    socket_address out;
    if (ss.ss_family == AF_INET6) {
        const auto& sa = reinterpret_cast<const sockaddr_in6&>(ss);
        out.port = ntohs(sa.sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&sa.sin6_addr)) {
            std::memcpy(out.ip.data(), reinterpret_cast<const std::uint8_t*>(&sa.sin6_addr) + 12,
                        4);
            return out;
        }
        out.family = ip_family::v6;
        std::memcpy(out.ip.data(), &sa.sin6_addr, 16);
        return out;
    }
    const auto& sa = reinterpret_cast<const sockaddr_in&>(ss);
    std::memcpy(out.ip.data(), &sa.sin_addr, 4);
    out.port = ntohs(sa.sin_port);
    return out;
}

// Only the bytes that the family uses are tested: 4 of them for anything but v6, so bytes left
// over behind an IPv4 address do not matter.
bool is_unspecified(const socket_address& address) {
    const std::size_t n = address.family == ip_family::v6 ? 16 : 4;
    return std::all_of(address.ip.begin(), address.ip.begin() + static_cast<std::ptrdiff_t>(n),
                       [](std::uint8_t b) { return b == 0; });
}

int system_family(ip_family family) {
    switch (family) {
    case ip_family::v4:
        return AF_INET;
    case ip_family::v6:
        return AF_INET6;
    case ip_family::any:
        break;
    }
    return AF_UNSPEC;
}

// Gives texts of the form "getsockname: text (#code)". The number is the Winsock code that err
// maps to, not errno itself. Callers must pass errno before another call can change it.
std::string errno_message(const char* what, int err) {
    const std::uint16_t code = winsock_code_from_errno(err);
    return std::string(what) + ": " + std::string(WSocketErrorDesc(code)) + " (#" +
           std::to_string(code) + ")";
}

// Letters are lowered by hand for ASCII alone, so the locale has no say. Blanks around the name
// are dropped first: " TCP " matches.
bool is_lower_tcp(const std::string& proto) {
    std::string lower = detail::trim(proto);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower == "tcp";
}

// The end is cut first, so a text of blanks alone is already empty when the front is scanned, and
// the result is an empty string.
std::string trim(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back())) {
        text.pop_back();
    }
    std::size_t first = 0;
    while (first < text.size() && blank(text[first])) {
        ++first;
    }
    return text.substr(first);
}

// inet_pton() takes only four decimal parts, so a short form such as "127.1" is refused. On
// failure out keeps its old content.
bool parse_ipv4(const std::string& text, std::array<std::uint8_t, 4>& out) {
    in_addr a{};
    if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1) {
        return false;
    }
    std::memcpy(out.data(), &a, 4);
    return true;
}

// Takes a decimal number or the name of a TCP service. " 80 " gives 80 and 70000 throws. A text
// that is not wholly a number, such as "http", is looked up as a service. A number too large for
// unsigned also fails in from_chars(), goes through that lookup and normally ends in the last
// throw.
std::uint16_t parse_port(const std::string& raw, const char* what) {
    const std::string text = trim(raw);
    if (text.empty()) {
        throw ESocketException(std::string(what) + ": port not assigned");
    }
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc() && ptr == end) {
        if (value > 65535) {
            throw ESocketException(std::string(what) + ": invalid port '" + raw + "'");
        }
        return static_cast<std::uint16_t>(value);
    }
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    // An unknown name is no error for getservbyname_r(): it can return 0 and leave found null, so
    // both have to be tested.
    if (::getservbyname_r(text.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) == 0 &&
        found != nullptr) {
        return ntohs(static_cast<std::uint16_t>(found->s_port));
    }
    throw ESocketException(std::string(what) + ": invalid port '" + raw + "'");
}

} // namespace detail

// ---- small public types ----

std::string socket_address::ip_text() const {
    if (family == ip_family::v6) {
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, ip.data(), text, sizeof text);
        return text;
    }
    return std::to_string(ip[0]) + '.' + std::to_string(ip[1]) + '.' + std::to_string(ip[2]) + '.' +
           std::to_string(ip[3]);
}

// Ports are ignored. The family is compared first, so an IPv4 address never equals an IPv6 one
// that happens to start with the same four bytes.
bool socket_address::same_host(const socket_address& other) const {
    const std::size_t n = family == ip_family::v6 ? 16 : 4;
    return family == other.family && std::equal(ip.begin(), ip.begin() + n, other.ip.begin());
}

bool parse_ip_literal(std::string_view text, socket_address& out) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    // INET6_ADDRSTRLEN counts the terminating zero, so a text of that length or more cannot be an
    // address.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) {
        return false;
    }
    // A string_view need not end in a zero, which inet_pton() needs, hence the copy.
    const std::string z(text);
    socket_address a;
    if (::inet_pton(AF_INET, z.c_str(), a.ip.data()) == 1) {
        out = a;
        return true;
    }
    if (z.find(':') != std::string::npos && ::inet_pton(AF_INET6, z.c_str(), a.ip.data()) == 1) {
        a.family = ip_family::v6;
        out = a;
        return true;
    }
    return false;
}

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
// The peer address is copied and stays readable in the source.
socket_handle::socket_handle(socket_handle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), peer_(other.peer_) {}

socket_handle& socket_handle::operator=(socket_handle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        peer_ = other.peer_;
    }
    return *this;
}

socket_handle::~socket_handle() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// ---- impl: construction, messages, events ----

TWSocket::impl::impl(TWSocket& o) : owner(o), loop(message_loop::current()) {
    // reset_defaults() leaves the SOCKS authentication alone because it also runs after a close,
    // so the starting value is set separately here.
    reset_defaults();
    socks_auth = TSocksAuthentication::socksNoAuthentication;
    window =
        loop.create_window([this](std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
            return on_message(msg, wparam, lparam);
        });
}

// The window callback and the watch callback both hold a bare this pointer, so both are removed
// before the members go. No OnSessionClosed is fired from here.
TWSocket::impl::~impl() {
    for (auto* running : {&lookup, &socks_lookup}) {
        if (*running) {
            (*running)->cancel();
        }
    }
    if (fd) {
        loop.unwatch(fd.get());
    }
    loop.destroy_window(window);
}

// Also runs at the end of release(), so after a close the address, port, protocol, linger
// settings, options and SOCKS server must be set again before the next use. The family, the SOCKS
// user code, password and authentication, and the last error are not touched.
void TWSocket::impl::reset_defaults() {
    addr.clear();
    port.clear();
    proto = "tcp";
    local_addr = "0.0.0.0";
    linger_onoff = TSocketLingerOnOff::wsLingerOn;
    linger_timeout = 0;
    options = TWSocketOptions();
    socks_server.clear();
    socks_port.clear();
    socks_level = "5";
}

// The generation travels as wparam. on_message() compares it with the current one and drops what
// was posted for an earlier connection.
void TWSocket::impl::post(std::uint32_t msg, std::uint32_t gen, std::intptr_t lparam) {
    loop.post(window, msg, gen, lparam);
}

// Runs an owner's handler and tells whether this object still exists afterwards. On false the
// caller must return without touching a member. With from_queue set there is no caller to catch an
// exception, so it goes to background_exception(); otherwise it is thrown on to whoever called the
// method.
bool TWSocket::impl::fire(TNotifyErrorEvent& event, std::uint16_t code, bool from_queue) {
    if (!event) {
        return true;
    }
    // A handler may destroy its own TWSocket, which frees this impl as well. The weak pointer is
    // on the stack and can still be asked after that.
    const std::weak_ptr<impl> alive = weak_from_this();
    try {
        event(owner, code);
    } catch (const std::exception& e) {
        if (alive.expired()) {
            return false;
        }
        if (!from_queue) {
            throw;
        }
        return background_exception(e);
    }
    return !alive.expired();
}

// The connection is closed unless OnBgException sets can_close to false; without such a handler it
// closes too. If OnSessionClosed throws during that close, this runs a second time, but the socket
// is closed by then and close_with_event() returns at once. The result means the same as that of
// fire().
bool TWSocket::impl::background_exception(const std::exception& e) {
    const std::weak_ptr<impl> alive = weak_from_this();
    bool can_close = true;
    if (owner.OnBgException) {
        try {
            owner.OnBgException(owner, e, can_close);
        } catch (...) {
            // An exception from the exception handler itself goes no further.
        }
        if (alive.expired()) {
            return false;
        }
    }
    if (can_close) {
        close_with_event(0, true);
    }
    return !alive.expired();
}

std::intptr_t TWSocket::impl::on_message(std::uint32_t msg, std::uintptr_t wparam,
                                         std::intptr_t lparam) {
    const auto gen = static_cast<std::uint32_t>(wparam);
    if (msg == msg_dns) {
        // Lookups have their own counter because they run apart from any connection: closing the
        // socket must not make their answer look stale.
        if (gen != dns_generation || !lookup) {
            return 0;
        }
        // The lookup and its pending result are cleared before the event, so the handler can start
        // the next lookup at once.
        lookup.reset();
        const auto code = static_cast<std::uint16_t>(lparam);
        if (code == 0) {
            dns_result = dns_pending_result.front();
        }
        dns_pending_result.clear();
        fire(owner.OnDnsLookupDone, code, true);
        return 0;
    }
    if (gen != generation) {
        return 0; // from a connection that has since been closed
    }
    switch (msg) {
    case msg_read:
        // The flag is cleared before any handler runs. Were it still set, data noticed during the
        // handler could not queue another msg_read and would be left lying.
        read_posted = false;
        if (tls_handshaking) {
            tls_handshake_step();
            break;
        }
        if (tls_lingering) {
            tls_linger_readable();
            break;
        }
        // A message with lparam 1 need not mean that data came. With nothing buffered and no sign
        // of an end, one byte is peeked first, so OnDataAvailable is not fired for nothing. An end
        // or a real error falls through to deliver_reads(), which handles the close.
        if (lparam == 1 && rx_available() == 0 && !eof_seen && !peer_hint && fd) {
            char peek;
            const ssize_t n = ::recv(fd.get(), &peek, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                kernel_readable = false;
                break; // nothing yet: the next edge brings a real notification
            }
        }
        deliver_reads();
        break;
    case msg_sent:
        sent_posted = false;
        // Output may have been queued again since the message was posted. Then nothing is reported
        // now, sent_pending stays set, and flush_tx() posts a new message once tx is empty.
        if (state == TSocketState::wsConnected && tx_begin == tx.size() && sent_pending &&
            !close_after_flush) {
            sent_pending = false;
            fire(owner.OnDataSent, 0, true);
        }
        break;
    case msg_connect:
        connect_posted = false;
        deliver_connect(static_cast<std::uint16_t>(lparam));
        break;
    case msg_accept:
        accept_posted = false;
        deliver_accept();
        break;
    case msg_close_delayed:
        // If the connection was closed in the meantime, the generation test above has already
        // dropped this message, so OnSessionClosed is not fired twice.
        close_with_event(0, true);
        break;
    default:
        break;
    }
    return 0;
}

// ---- readiness from the loop (poll phase: no user code here) ----

void TWSocket::impl::on_ready(std::uint32_t gen, message_loop::readiness r) {
    // gen is the value captured when the watch was set up in open_descriptor(). Readiness still
    // under way for a closed descriptor must not be taken for that of its successor.
    if (gen != generation || !fd) {
        return;
    }
    switch (state) {
    case TSocketState::wsConnecting: {
        if (!(r.writable || r.error || r.hang_up) || connect_posted) {
            return;
        }
        // The outcome of a non-blocking connect is kept in SO_ERROR, and reading it clears it. A
        // hang-up without writability counts as a failure even when the error is 0, and is then
        // reported as a refused connection.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0 && !(r.hang_up && !r.writable)) {
            // With a SOCKS server set, the connection just made leads to that server. Its dialogue
            // has to come first, so msg_connect is not posted yet.
            if (!socks_server.empty()) {
                socks_begin();
                return;
            }
            connect_posted = true;
            post(msg_connect, generation, 0);
            return;
        }
        connect_posted = true;
        post(msg_connect, generation, winsock_code_from_errno(err != 0 ? err : ECONNREFUSED));
        return;
    }
    case TSocketState::wsSocksConnected:
        if (r.readable || r.hang_up || r.error) {
            socks_readable();
        }
        return;
    case TSocketState::wsConnected:
        if (r.readable || r.hang_up || r.error) {
            // Readiness is told once per edge, so it has to be remembered here until a read finds
            // the kernel empty. A hang-up sets only a hint: bytes that came before it may still be
            // unread and are offered first.
            kernel_readable = true;
            if (r.hang_up || r.error) {
                peer_hint = true;
            }
            if (!read_posted) {
                read_posted = true;
                post(msg_read, generation);
            }
        }
        if (r.writable && tx_begin < tx.size()) {
            flush_tx();
        }
        return;
    case TSocketState::wsListening:
        if (r.readable && !accept_posted) {
            accept_posted = true;
            post(msg_accept, generation);
        }
        return;
    case TSocketState::wsClosed:
        return;
    }
}

// ---- opening and closing ----

void TWSocket::impl::open_descriptor(detail::unique_fd new_fd, TSocketState new_state) {
    // Watch first: if that fails the descriptor closes and the socket stays as it was.
    const std::uint32_t gen = generation + 1;
    // The callback gets the number the new connection will have. generation itself changes only
    // after watch() has succeeded, and from then on messages queued for the previous connection no
    // longer match.
    loop.watch(new_fd.get(), true, [this, gen](message_loop::readiness r) { on_ready(gen, r); });
    generation = gen;
    fd = std::move(new_fd);
    state = new_state;
    rx_begin = rx_end = 0;
    kernel_readable = peer_hint = eof_seen = false;
    eof_error = 0;
    read_posted = receive_called = false;
    tx.clear();
    tx_begin = 0;
    sent_pending = sent_posted = close_after_flush = shutdown_after_flush = send_shut = false;
    accept_posted = accepted_in_event = connect_posted = false;
    socks = socks_step::none;
    socks_in.clear();
    known_local.reset();
    known_peer.reset();
}

// Ends the connection without an event and brings the object back to its closed state. graceful
// decides whether the close may lose data: if false, unread input or a linger time of 0 can make
// it a reset.
void TWSocket::impl::release(bool graceful) {
    if (tls) {
        // Whatever TLS sent last (our close) must not be overtaken by a reset.
        graceful = true;
        tls_reset();
    }
    if (socks_lookup) {
        socks_lookup->cancel();
        socks_lookup.reset();
    }
    if (fd) {
        loop.unwatch(fd.get());
        if (graceful) {
            // Unread input makes the kernel answer the close with a reset, which can
            // destroy data still on its way to the peer: read it away first.
            char scratch[4096];
            while (::recv(fd.get(), scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
            }
            // Linger on with a time of 0, the default setting, makes close() throw unsent data
            // away and send a reset. For a graceful close it is therefore switched off on the
            // descriptor.
            if (linger_onoff == TSocketLingerOnOff::wsLingerOn && linger_timeout == 0) {
                linger off{0, 0};
                ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &off, sizeof off);
            }
        }
        fd.reset();
    }
    // Every message still queued for this connection becomes stale with this step, whether it was
    // a read, a send report or a delayed close.
    ++generation;
    state = TSocketState::wsClosed;
    known_local.reset();
    known_peer.reset();
    rx_begin = rx_end = 0;
    tx.clear();
    tx_begin = 0;
    socks = socks_step::none;
    // This has to stay behind the linger test above, which needs the settings of the connection
    // that is ending.
    reset_defaults();
}

// Does nothing on a closed socket, so repeated calls fire one event. The TLS close goes out while
// the descriptor is still open. The event comes last: the handler sees wsClosed and may connect
// again or destroy the object. Output still in tx is dropped by release().
void TWSocket::impl::close_with_event(std::uint16_t code, bool from_queue) {
    if (state == TSocketState::wsClosed && !fd) {
        return;
    }
    if (tls && fd && state == TSocketState::wsConnected && !send_shut) {
        tls_send_close();
    }
    release(close_after_flush);
    fire(owner.OnSessionClosed, code, from_queue);
}

void TWSocket::impl::apply_linger_to(int descriptor) const {
    if (linger_onoff == TSocketLingerOnOff::wsLingerNoSet) {
        return;
    }
    linger li{};
    // wsLingerNoSet returned above and leaves the system's own behaviour. A negative time is
    // raised to 0.
    li.l_onoff = linger_onoff == TSocketLingerOnOff::wsLingerOn ? 1 : 0;
    li.l_linger = std::max(0, linger_timeout);
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &li, sizeof li);
}

void TWSocket::impl::fail_connection(std::uint16_t code) {
    // The connection is broken: let the receive side end it, after handing out what
    // was already received, with this code.
    if (!eof_seen) {
        // The first end that was seen decides the code. After an orderly end by the peer it stays
        // 0, even if a later send fails.
        eof_seen = true;
        eof_error = code;
    }
    tx.clear();
    tx_begin = 0;
    if (!read_posted) {
        read_posted = true;
        post(msg_read, generation);
    }
}

// ---- receive ----

bool TWSocket::impl::fill_rx() {
    // The buffer is made at the first read that needs it and kept through later closes; release()
    // only resets the two positions.
    if (!rx) {
        rx = std::make_unique_for_overwrite<std::byte[]>(rx_capacity);
    }
    if (rx_begin == rx_end) {
        rx_begin = rx_end = 0;
    }
    // receive() calls this with an empty buffer, so the full capacity is on offer. That matters
    // because recv() with a length of 0 returns 0, which would be read as the peer's close.
    const ssize_t n = ::recv(fd.get(), rx.get() + rx_end, rx_capacity - rx_end, 0);
    if (n > 0) {
        rx_end += static_cast<std::size_t>(n);
        return true;
    }
    if (n == 0) {
        eof_seen = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The kernel is drained, and the next edge sets the flag again. After EINTR the flag stays
        // set, so deliver_reads() still knows there may be something to fetch.
        kernel_readable = false;
    } else if (errno != EINTR) {
        eof_seen = true;
        eof_error = winsock_code_from_errno(errno);
    }
    return false;
}

void TWSocket::impl::deliver_reads() {
    if (state != TSocketState::wsConnected) {
        return;
    }
    // The handler may close the socket and even open a new connection. The state could then be
    // wsConnected again, and only the generation shows that it is not the same one.
    const std::uint32_t gen = generation;
    bool took = false;
    // The receive loop gives way after a while; a new notification carries on, so other
    // sockets are served in between.
    for (int rounds = 64; rounds > 0; --rounds) {
        // receive() sets these two: whether the handler tried to read at all, and how many bytes
        // it got. Example: 10000 bytes wait and the handler reads 4096 per call. The rounds give
        // 4096, 4096 and 1808. The fourth finds the kernel empty and clears kernel_readable,
        // handed_out stays 0, and the loop ends without a new message.
        receive_called = false;
        handed_out = 0;
        if (!fire(owner.OnDataAvailable, 0, true)) {
            return;
        }
        if (gen != generation || state != TSocketState::wsConnected) {
            return; // closed or reused inside the handler
        }
        took = receive_called;
        if (handed_out == 0 || options.contains(TWSocketOption::wsoNoReceiveLoop)) {
            break;
        }
        if (rx_available() == 0 && (!kernel_readable || eof_seen)) {
            break;
        }
    }
    const bool peer_gone = eof_seen || peer_hint;
    if (peer_gone && (!took || (eof_seen && rx_available() == 0))) {
        // Everything received was offered (or the owner no longer reads): the close.
        if (!eof_seen) {
            // The owner stopped reading after the peer closed; what is left is dropped.
            while (fill_rx()) {
                rx_begin = rx_end = 0;
            }
        }
        // 0 stands for an orderly end; anything else is the code that a failed read or send left
        // behind.
        const std::uint16_t code = eof_error;
        close_with_event(code, true);
        return;
    }
    // A handler that did not call receive() gets no new message, otherwise one that ignores its
    // data would keep the queue busy for ever. Data left unread then waits for the next edge.
    if (took && (rx_available() > 0 || kernel_readable || peer_hint) && !read_posted) {
        read_posted = true;
        post(msg_read, generation);
    }
}

// ---- send ----

void TWSocket::impl::flush_tx() {
    // on_ready() calls this in the poll phase, where no handler may run. Everything that leads to
    // an event is therefore posted and not called.
    while (tx_begin < tx.size()) {
        const ssize_t n =
            ::send(fd.get(), tx.data() + tx_begin, tx.size() - tx_begin, MSG_NOSIGNAL);
        if (n > 0) {
            tx_begin += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return; // the next writable edge continues
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        fail_connection(winsock_code_from_errno(n < 0 ? errno : EPIPE));
        return;
    }
    tx.clear();
    tx_begin = 0;
    // shutdown(1) was asked for while output was waiting. The send side may be closed only now,
    // after the last byte has gone to the kernel.
    if (shutdown_after_flush) {
        shutdown_after_flush = false;
        ::shutdown(fd.get(), SHUT_WR);
    }
    if (close_after_flush) {
        if (tls) {
            tls_start_linger();
        } else {
            // A delayed close takes the place of the report: once close_after_flush is set,
            // OnDataSent is no longer fired.
            post(msg_close_delayed, generation);
        }
    } else if (sent_pending && !sent_posted) {
        sent_posted = true;
        post(msg_sent, generation);
    }
}

// ---- TWSocket ----

TWSocket::TWSocket() : impl_(std::make_shared<impl>(*this)) {}

// Dropping impl_ is what makes the weak pointers in fire() and ProcessMessages() expire, which is
// how they notice that a handler destroyed the socket.
TWSocket::~TWSocket() = default;

const std::string& TWSocket::Addr() const {
    return impl_->addr;
}
void TWSocket::SetAddr(std::string value) {
    impl_->addr = std::move(value);
}
const std::string& TWSocket::Port() const {
    return impl_->port;
}
void TWSocket::SetPort(std::string value) {
    impl_->port = std::move(value);
}
const std::string& TWSocket::Proto() const {
    return impl_->proto;
}
void TWSocket::SetProto(std::string value) {
    impl_->proto = std::move(value);
}
const std::string& TWSocket::LocalAddr() const {
    return impl_->local_addr;
}
void TWSocket::SetLocalAddr(std::string value) {
    impl_->local_addr = std::move(value);
}
TSocketLingerOnOff TWSocket::LingerOnOff() const {
    return impl_->linger_onoff;
}
// Only stores the value. apply_linger() puts it on a descriptor that is already open, and
// release() looks at it when closing.
void TWSocket::SetLingerOnOff(TSocketLingerOnOff value) {
    impl_->linger_onoff = value;
}
int TWSocket::LingerTimeout() const {
    return impl_->linger_timeout;
}
void TWSocket::SetLingerTimeout(int seconds) {
    impl_->linger_timeout = seconds;
}
TWSocketOptions TWSocket::ComponentOptions() const {
    return impl_->options;
}
void TWSocket::SetComponentOptions(TWSocketOptions value) {
    impl_->options = value;
}
ip_family TWSocket::family() const {
    return impl_->family;
}
void TWSocket::set_family(ip_family value) {
    impl_->family = value;
}

const std::string& TWSocket::SocksServer() const {
    return impl_->socks_server;
}
// A name that is not empty sends the next connection through the SOCKS dialogue. It may not change
// while the socket is open, since on_ready() reads it when the connect completes. Each close
// clears it, unlike the user code and password.
void TWSocket::SetSocksServer(std::string value) {
    if (impl_->state != TSocketState::wsClosed) {
        throw ESocketException("Can't change socks server if not closed");
    }
    impl_->socks_server = detail::trim(std::move(value));
}
const std::string& TWSocket::SocksPort() const {
    return impl_->socks_port;
}
void TWSocket::SetSocksPort(std::string value) {
    if (impl_->state != TSocketState::wsClosed) {
        throw ESocketException("Can't change socks port if not closed");
    }
    impl_->socks_port = detail::trim(std::move(value));
}
const std::string& TWSocket::SocksLevel() const {
    return impl_->socks_level;
}
void TWSocket::SetSocksLevel(std::string value) {
    if (impl_->state != TSocketState::wsClosed) {
        throw ESocketException("Can't change socks level if not closed");
    }
    // Both spellings are accepted but only "4A" is stored, so other code has a single form to
    // compare with.
    if (value == "4a") {
        value = "4A";
    }
    if (value != "4" && value != "4A" && value != "5") {
        throw ESocketException("Invalid socks level '" + value + "'");
    }
    impl_->socks_level = std::move(value);
}
const std::string& TWSocket::SocksUsercode() const {
    return impl_->socks_usercode;
}
void TWSocket::SetSocksUsercode(std::string value) {
    impl_->socks_usercode = std::move(value);
}
const std::string& TWSocket::SocksPassword() const {
    return impl_->socks_password;
}
void TWSocket::SetSocksPassword(std::string value) {
    impl_->socks_password = std::move(value);
}
TSocksAuthentication TWSocket::SocksAuthentication() const {
    return impl_->socks_auth;
}
void TWSocket::SetSocksAuthentication(TSocksAuthentication value) {
    impl_->socks_auth = value;
}

TSocketState TWSocket::State() const {
    return impl_->state;
}
// Worth reading only after a call has returned -1: a successful send() leaves the old code in
// place.
std::uint16_t TWSocket::LastError() const {
    return impl_->last_error;
}
bool TWSocket::Terminated() const {
    return impl_->terminated;
}
void TWSocket::SetTerminated(bool value) {
    impl_->terminated = value;
}
const std::string& TWSocket::DnsResult() const {
    return impl_->dns_result;
}

// Closes at once and drops output that is still waiting; close_delayed() sends it first. An
// exception from the OnSessionClosed handler reaches the caller.
void TWSocket::close() {
    impl_->close_with_event(0, false);
}

// From here on send() is refused with WSAESHUTDOWN. If output is waiting, flush_tx() finishes the
// close after the last byte; if not, it is started here. For a plain connection even that goes
// through the queue, so OnSessionClosed never runs inside this call. Calling it twice does no
// harm, as the second message is stale once the first has closed the socket.
void TWSocket::close_delayed() {
    impl& s = *impl_;
    if (s.state == TSocketState::wsClosed) {
        return;
    }
    if (s.tls && s.state == TSocketState::wsConnected && !s.send_shut) {
        s.tls_send_close();
        s.close_after_flush = true;
        if (s.tx_begin == s.tx.size() && !s.tls_lingering) {
            s.tls_start_linger();
        }
        return;
    }
    s.close_after_flush = true;
    if (s.state != TSocketState::wsConnected || s.tx_begin == s.tx.size()) {
        s.post(msg_close_delayed, s.generation);
    }
}

// how follows the system call: 0 ends receiving, 1 ends sending, other values end both. With 1,
// waiting output is still sent; when both ends are shut it is dropped.
void TWSocket::shutdown(int how) {
    impl& s = *impl_;
    if (s.state != TSocketState::wsConnected) {
        return;
    }
    if (how == 1) {
        s.send_shut = true;
        if (s.tx_begin < s.tx.size()) {
            s.shutdown_after_flush = true;
        } else {
            ::shutdown(s.fd.get(), SHUT_WR);
        }
        return;
    }
    ::shutdown(s.fd.get(), how == 0 ? SHUT_RD : SHUT_RDWR);
    if (how != 0) {
        s.send_shut = true;
        s.tx.clear();
        s.tx_begin = 0;
    }
    // Reads now end at once; let the receive side see it and close.
    s.kernel_readable = true;
    s.post_read_probe();
}

void TWSocket::apply_linger() {
    if (impl_->fd) {
        impl_->apply_linger_to(impl_->fd.get());
    }
}

// Returns the number of bytes, 0 at the peer's orderly end, or -1 with the reason in last_error.
// WSAEWOULDBLOCK means nothing is there yet. A size of 0 also returns 0, and it does not count as
// a read for deliver_reads().
int TWSocket::receive(void* buffer, std::size_t size) {
    impl& s = *impl_;
    if (s.state != TSocketState::wsConnected) {
        s.last_error = WSAENOTCONN;
        return -1;
    }
    if (size == 0) {
        return 0;
    }
    s.receive_called = true;
    // The count is returned as an int, so one call handles at most 0x7fffffff bytes; send() has
    // the same limit.
    size = std::min<std::size_t>(size, 0x7fffffff);
    if (s.tls) {
        return s.tls_receive(buffer, size);
    }
    if (s.rx_available() == 0 && !s.eof_seen) {
        // Reading past the buffer is allowed only because it is empty here. With bytes still in
        // rx, newer data would overtake them.
        if (size >= direct_read_size) {
            const ssize_t n = ::recv(s.fd.get(), buffer, size, 0);
            if (n > 0) {
                s.handed_out += static_cast<std::size_t>(n);
                return static_cast<int>(n);
            }
            if (n == 0) {
                s.eof_seen = true;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                s.kernel_readable = false;
                s.last_error = WSAEWOULDBLOCK;
                return -1;
            } else {
                s.eof_seen = true;
                s.eof_error = winsock_code_from_errno(errno);
            }
        } else if (!s.fill_rx() && !s.eof_seen) {
            s.last_error = WSAEWOULDBLOCK;
            return -1;
        }
    }
    // Buffered bytes go out before any end is reported. Only when they are used up do calls return
    // the stored error, or 0, and they do so each time until the socket closes.
    if (s.rx_available() > 0) {
        const std::size_t n = std::min(size, s.rx_available());
        std::memcpy(buffer, s.rx.get() + s.rx_begin, n);
        s.rx_begin += n;
        s.handed_out += n;
        return static_cast<int>(n);
    }
    if (s.eof_error != 0) {
        s.last_error = s.eof_error;
        return -1;
    }
    return 0;
}

// Takes all of the data or fails with -1; there is no partial count. The size returned says that
// the bytes were accepted, while some may still wait in tx. OnDataSent comes when tx has emptied.
int TWSocket::send(const void* data, std::size_t size) {
    impl& s = *impl_;
    if (s.state != TSocketState::wsConnected || s.eof_error != 0) {
        s.last_error = s.state != TSocketState::wsConnected ? WSAENOTCONN : s.eof_error;
        return -1;
    }
    if (s.send_shut || s.close_after_flush) {
        s.last_error = WSAESHUTDOWN;
        return -1;
    }
    size = std::min<std::size_t>(size, 0x7fffffff);
    if (s.tls) {
        if (s.tls_handshaking) {
            s.last_error = WSAEWOULDBLOCK;
            return -1;
        }
        // The records go to raw_send() as they are made (tls_link).
        if (s.tls->write(std::string_view(static_cast<const char*>(data), size)) !=
            vt::tls::tls_status::ok) {
            // If the connection failed while records were being written, raw_send() has already
            // stored the exact code. The general protocol error is set only when the channel
            // itself refused the data.
            if (!s.tls_link.failed) {
                s.last_error = static_cast<std::uint16_t>(tls_error::protocol);
            }
            return -1;
        }
        // Anything the channel still holds, then the report of the send.
        const std::string_view out = s.tls->pending_output();
        // out may be empty because the records have already gone through the link. The call is
        // still needed: with user set, even 0 bytes mark the send as pending and lead to
        // OnDataSent.
        const bool ok =
            s.raw_send(reinterpret_cast<const std::byte*>(out.data()), out.size(), true);
        // out is a view into the channel's own storage, so it may be released only after
        // raw_send() has sent or copied it. The value returned next counts the caller's bytes, not
        // the longer records.
        s.tls->consume_output(out.size());
        return ok ? static_cast<int>(size) : -1;
    }
    return s.raw_send(static_cast<const std::byte*>(data), size, true) ? static_cast<int>(size)
                                                                       : -1;
}

// Sends directly as far as the kernel takes it and queues the rest in tx, which flush_tx()
// empties. user is false for bytes that no send() call should be told about. more lets the kernel
// hold back a partial segment because further bytes follow.
bool TWSocket::impl::raw_send(const std::byte* bytes, std::size_t size, bool user, bool more) {
    std::size_t done = 0;
    // Direct sending is possible only with an empty queue; otherwise these bytes would overtake
    // those waiting.
    if (tx_begin == tx.size()) {
        // MSG_NOSIGNAL turns a write to a broken connection into EPIPE, where it would otherwise
        // raise SIGPIPE and by default end the process.
        const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
        while (done < size) {
            const ssize_t n = ::send(fd.get(), bytes + done, size - done, flags);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                const std::uint16_t code = winsock_code_from_errno(n < 0 ? errno : EPIPE);
                fail_connection(code);
                last_error = code;
                return false;
            }
        }
    }
    if (done < size) {
        if (tx_begin > 0 && tx_begin == tx.size()) {
            tx.clear();
            tx_begin = 0;
        } else if (tx_begin > tx.size() / 2) {
            // The sent front part is cut off only when it is more than half. With 100000 bytes in
            // tx and 60000 sent, 40000 are moved; with 40000 sent nothing is moved. Each byte
            // moved is thus paid for by more than one byte freed.
            tx.erase(tx.begin(), tx.begin() + static_cast<std::ptrdiff_t>(tx_begin));
            tx_begin = 0;
        }
        tx.insert(tx.end(), bytes + done, bytes + size);
    }
    if (!user) {
        return true;
    }
    sent_pending = true;
    // While bytes are waiting nothing is posted here, as flush_tx() does it later. Several sends
    // before the message is handled share one OnDataSent.
    if (tx_begin == tx.size() && !sent_posted) {
        sent_posted = true;
        post(msg_sent, generation);
    }
    return true;
}

std::size_t TWSocket::pending_send_bytes() const {
    return impl_->tx.size() - impl_->tx_begin;
}
// Counts only what has already been read into rx; bytes still in the kernel are not included.
std::size_t TWSocket::pending_receive_bytes() const {
    return impl_->rx_available();
}

socket_address TWSocket::local_address() const {
    impl& s = *impl_;
    if (!s.fd) {
        throw ESocketException("Can't get the local address: socket is closed");
    }
    if (s.known_local) {
        return *s.known_local;
    }
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(s.fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        throw ESocketException(detail::errno_message("getsockname", errno));
    }
    const socket_address local = detail::from_sockaddr(sa);
    // The address is kept only once it can no longer change. During a connect the system may still
    // be choosing it, so it is asked for anew each time.
    if (s.state == TSocketState::wsConnected || s.state == TSocketState::wsListening) {
        s.known_local = local;
    }
    return local;
}

socket_address TWSocket::peer_address() const {
    impl& s = *impl_;
    if (!s.fd || s.state == TSocketState::wsListening) {
        throw ESocketException("Can't get the peer address: socket is not connected");
    }
    if (s.known_peer) {
        return *s.known_peer;
    }
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(s.fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        throw ESocketException(detail::errno_message("getpeername", errno));
    }
    const socket_address peer = detail::from_sockaddr(sa);
    if (s.state == TSocketState::wsConnected) {
        s.known_peer = peer;
    }
    return peer;
}

// Returns -1 with last_error set when the socket is closed. Linux reports twice the size that was
// requested, as it counts its own bookkeeping.
int TWSocket::send_buffer_size() const {
    if (!impl_->fd) {
        impl_->last_error = WSAENOTCONN;
        return -1;
    }
    int size = 0;
    socklen_t len = sizeof size;
    if (::getsockopt(impl_->fd.get(), SOL_SOCKET, SO_SNDBUF, &size, &len) != 0) {
        impl_->last_error = winsock_code_from_errno(errno);
        return -1;
    }
    return size;
}

// Meant for waiting loops: true tells the caller to stop. An OnMessagePump handler replaces the
// built-in loop completely. Either way, handlers that run inside may destroy this socket; that
// also gives true, and the caller must then leave the object alone.
bool TWSocket::ProcessMessages() {
    const std::weak_ptr<impl> alive = impl_;
    if (OnMessagePump) {
        OnMessagePump(*this);
        if (auto self = alive.lock()) {
            return self->terminated;
        }
        return true;
    }
    const bool quit = impl_->loop.process_messages();
    if (auto self = alive.lock()) {
        if (quit) {
            // A request to quit is remembered, so later calls also return true until
            // SetTerminated(false).
            self->terminated = true;
        }
        return self->terminated;
    }
    return true;
}

} // namespace vt::platform
