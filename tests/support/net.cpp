// Socket helpers and the raw client.
#include "support/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace vt::test {

namespace {

// An IPv4 or IPv6 literal and a port as a socket address; throws on anything else.
struct any_addr {
    sockaddr_storage ss{};
    // The size of the sockaddr_in or sockaddr_in6 actually filled in, not of the whole storage;
    // bind and connect are given this length.
    socklen_t len = 0;
    int family() const { return ss.ss_family; }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&ss); }
};

any_addr make_addr(const std::string& address, std::uint16_t port) {
    any_addr out;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.ss);
    // IPv4 is tried first, then IPv6, both written into the same storage. Host names are not
    // resolved, so "localhost" throws.
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        out.len = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        out.len = sizeof *v6;
    } else {
        throw std::invalid_argument("not an IP address: " + address);
    }
    return out;
}

endpoint to_endpoint(const sockaddr_storage& ss) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET6) {
        const auto& sa = reinterpret_cast<const sockaddr_in6&>(ss);
        ::inet_ntop(AF_INET6, &sa.sin6_addr, text, sizeof text);
        return {text, ntohs(sa.sin6_port)};
    }
    const auto& sa = reinterpret_cast<const sockaddr_in&>(ss);
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return {text, ntohs(sa.sin_port)};
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped at 0 because poll takes a negative timeout as "wait forever", which would turn a
    // passed deadline into an endless wait.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

// Takes ownership of the new descriptor and closes the old one first, so the number already held
// must not be passed in.
void unique_fd::reset(int fd) {
    if (FFd >= 0) {
        ::close(FFd);
    }
    FFd = fd;
}

unique_fd listen_on(const std::string& address, std::uint16_t port, int backlog) {
    any_addr sa = make_addr(address, port);
    unique_fd fd(::socket(sa.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    }
    // SO_REUSEADDR lets a fixed port be bound again while connections of an earlier listener are
    // still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), sa.get(), sa.len) != 0 || ::listen(fd.get(), backlog) != 0) {
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    return fd;
}

endpoint local_endpoint(int fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return to_endpoint(sa);
}

endpoint peer_endpoint(int fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return to_endpoint(sa);
}

unique_fd connect_to(const std::string& address, std::uint16_t port,
                     std::chrono::milliseconds timeout, const std::string& from) {
    any_addr sa = make_addr(address, port);
    // Non-blocking only for the connect, so that poll can bound it by the timeout.
    unique_fd fd(::socket(sa.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return {};
    }
    if (!from.empty()) {
        // Port 0 fixes only the source address and leaves the source port to the kernel. The
        // address must be of the same family as the target, or bind fails and the result is empty.
        any_addr local = make_addr(from, 0);
        if (::bind(fd.get(), local.get(), local.len) != 0) {
            return {};
        }
    }
    if (::connect(fd.get(), sa.get(), sa.len) != 0) {
        if (errno != EINPROGRESS) {
            return {};
        }
        pollfd p{fd.get(), POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
            return {};
        }
        // A socket also turns writable when its connect has failed, so SO_ERROR has to tell
        // success from, say, a refused connection.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            return {};
        }
    }
    // Back to blocking mode: the send_all without a stop descriptor takes EAGAIN for a failure, so
    // a full send buffer would otherwise end a long send early.
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // Turns off Nagle's algorithm, so small writes such as single command lines leave at once
    // instead of waiting for an earlier acknowledgement.
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool has_ipv6_loopback() {
    unique_fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    // Creating an IPv6 socket can succeed on a host where ::1 is not configured; binding to it, on
    // any free port, is the real test.
    return fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    // True also on a hangup or socket error, so the recv that follows reports the end instead of
    // this wait. A signal restarts the poll with the full timeout.
    return r == 1;
}

// Returns the position in fds of the first ready descriptor, stop_requested or no_fd_ready. The
// stop descriptor wins when both are ready. poll skips negative descriptors, so an absent socket
// can be passed as -1 without shifting the other positions.
int wait_any(std::initializer_list<int> fds, int stop, std::chrono::milliseconds timeout) {
    pollfd p[8];
    std::size_t n = 0;
    for (int fd : fds) {
        // Seven slots at most, because the eighth is kept for the stop descriptor; further
        // descriptors are not watched.
        if (n < 7) {
            p[n++] = {fd, POLLIN, 0};
        }
    }
    p[n] = {stop, POLLIN, 0};
    const int ms = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
    int r;
    do {
        r = ::poll(p, static_cast<nfds_t>(n + 1), ms);
    } while (r < 0 && errno == EINTR);
    if (p[n].revents & POLLIN) {
        return stop_requested;
    }
    for (std::size_t i = 0; r > 0 && i < n; ++i) {
        // Any event counts, not just POLLIN, so a socket that was hung up or failed is reported
        // too.
        if (p[i].revents != 0) {
            return static_cast<int>(i);
        }
    }
    return no_fd_ready;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that would kill the test process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // send may take only part of the bytes: if it takes 4 of 10, the loop goes on with the
        // other 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool send_all(int fd, std::string_view bytes, int stop) {
    while (!bytes.empty()) {
        // MSG_DONTWAIT makes a full send buffer return here instead of blocking in send, where the
        // stop descriptor would go unnoticed.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return false;
            }
            // Waits without a time limit for buffer space or a stop. The stop descriptor is looked
            // at only here, so bytes that fit the buffer are sent even after a stop; on false,
            // part of the data may already be out.
            pollfd p[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) {
                return false;
            }
            if (p[1].revents & POLLIN) {
                return false;
            }
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void close_with_reset(unique_fd& fd) {
    if (!fd) {
        return;
    }
    // Lingering with a zero timeout makes close drop unsent data and send RST instead of FIN. It
    // must be set before the descriptor is closed.
    linger lg{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    fd.reset();
}

std::optional<endpoint> parse_227(std::string_view reply) {
    const auto open = reply.find('(');
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    int v[6] = {};
    const char* p = reply.data() + open + 1;
    const char* end = reply.data() + reply.size();
    for (int i = 0; i < 6; ++i) {
        auto r = std::from_chars(p, end, v[i]);
        const char want = i < 5 ? ',' : ')';
        // from_chars accepts a minus sign, hence the test for negative values; r.ptr is compared
        // with end before it is read, as the reply may stop after a number.
        if (r.ec != std::errc() || v[i] < 0 || v[i] > 255 || r.ptr == end || *r.ptr != want) {
            return std::nullopt;
        }
        p = r.ptr + 1;
    }
    return endpoint{std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) +
                        "." + std::to_string(v[3]),
                    static_cast<std::uint16_t>(v[4] * 256 + v[5])};
}

raw_client::raw_client(const std::string& address, std::uint16_t port,
                       std::chrono::milliseconds timeout)
    : FFd(connect_to(address, port, timeout)) {
    if (!FFd) {
        throw std::runtime_error("cannot connect to " + address + ":" + std::to_string(port));
    }
}

void raw_client::send(std::string_view bytes) {
    if (!send_all(FFd.get(), bytes)) {
        throw std::runtime_error("raw_client: send failed");
    }
}

// Bytes after the line feed stay in FPending, so several lines that arrive together are handed out
// one per call, the buffered ones even with a zero timeout. On nullopt an unfinished line stays
// there for the next call.
std::optional<std::string> raw_client::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto lf = FPending.find('\n');
        if (lf != std::string::npos) {
            std::string line = FPending.substr(0, lf);
            FPending.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line;
        }
        if (!FFd || !wait_readable(FFd.get(), std::chrono::milliseconds(remaining_ms(deadline)))) {
            return std::nullopt;
        }
        char buf[4096];
        ssize_t n = ::recv(FFd.get(), buf, sizeof buf, 0);
        if (n <= 0) {
            return std::nullopt;
        }
        FPending.append(buf, static_cast<std::size_t>(n));
    }
}

// A first line with '-' after its code opens a multi-line reply, which ends at the line with the
// same code and a space: "211-Features", " SIZE", "211 End". Lines are joined with '\n', and one
// deadline covers them all. Lines already read are lost when it returns nullopt.
std::optional<std::string> raw_client::read_reply(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string reply;
    std::string code;
    while (true) {
        auto line = read_line(std::chrono::milliseconds(remaining_ms(deadline)));
        if (!line) {
            return std::nullopt;
        }
        if (!reply.empty()) {
            reply += '\n';
        }
        reply += *line;
        if (code.empty()) {
            code = line->substr(0, 3);
            if (line->size() >= 4 && (*line)[3] == '-') {
                continue;
            }
            return reply;
        }
        if (line->size() >= 4 && line->compare(0, 3, code) == 0 && (*line)[3] == ' ') {
            return reply;
        }
    }
}

std::optional<std::string> raw_client::read_to_end(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Starts with what read_line had buffered, so nothing received earlier is missing from the
    // result.
    std::string out = std::exchange(FPending, {});
    while (true) {
        if (!wait_readable(FFd.get(), std::chrono::milliseconds(remaining_ms(deadline)))) {
            return std::nullopt;
        }
        char buf[65536];
        ssize_t n = ::recv(FFd.get(), buf, sizeof buf, 0);
        if (n == 0) {
            return out;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Another error, such as a connection reset, counts as the end just like FIN; only a
            // timeout gives nullopt, and then the bytes gathered are dropped.
            return out;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Reads and discards everything still to come, so no reply can be read afterwards. A reset counts
// as closed.
bool raw_client::wait_closed(std::chrono::milliseconds timeout) {
    return read_to_end(timeout).has_value();
}

} // namespace vt::test
