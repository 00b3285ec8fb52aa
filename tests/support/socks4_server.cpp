// SOCKS 4/4A CONNECT server: request parsing, the reply, and the byte relay.
#include "support/socks4_server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace vt::test {

namespace {

// Serves SOCKS 4 and 4A clients: one thread accepts connections and each client gets a worker
// thread that parses its request, records it, answers it and, once a target is connected, copies
// bytes both ways. The socket waits are handed the FWake eventfd, so a single write from the
// destructor ends the accept loop and the relays. FMutex guards the request list and the refuse
// flag, which workers share with the test's thread.
constexpr std::size_t max_field = 255;

// Reads exactly n bytes unless the peer closes, the server stops or 5 s pass.
bool read_exact(int fd, int wake, void* out, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (n > 0) {
        // The 5 s start afresh on each pass, so they bound the gap between arrivals and not the
        // whole read.
        if (wait_any({fd}, wake, 5s) != 0) {
            return false;
        }
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) {
            return false;
        }
        // A stream socket may deliver less than asked: an 8-byte head can come as 3 bytes and then
        // 5.
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// A NUL-terminated field of at most max_field bytes.
bool read_field(int fd, int wake, std::string& out) {
    char c = 0;
    while (true) {
        // Reading byte by byte takes nothing beyond the NUL. What follows is the next field or
        // early client data, which relay() must still find in the socket.
        if (!read_exact(fd, wake, &c, 1)) {
            return false;
        }
        if (c == '\0') {
            return true;
        }
        // Tested before the append, so 255 bytes and a NUL pass, while a 256th byte that is not
        // NUL fails the request.
        if (out.size() >= max_field) {
            return false;
        }
        out += c;
    }
}

// Copies bytes both ways until either side closes or the server stops.
void relay(int a, int b, int wake) {
    std::array<char, 65536> buf;
    while (true) {
        const int i = wait_any({a, b}, wake, std::chrono::milliseconds(-1));
        if (i < 0) {
            return;
        }
        const int from = i == 0 ? a : b;
        const int to = i == 0 ? b : a;
        ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
        if (n <= 0) {
            // Pass the half-close on so the other side sees the end of data.
            ::shutdown(to, SHUT_WR);
            return;
        }
        if (!send_all(to, std::string_view(buf.data(), n), wake)) {
            return;
        }
    }
}

} // namespace

socks4_server::socks4_server(const std::string& address, std::uint16_t port)
    : FAddress(address), FListen(listen_on(address, port, 64)),
      FWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Port 0 lets the system choose, so the real port is read back from the socket.
    FPort = local_endpoint(FListen.get()).port;
    // Started last, because the thread uses FListen and FWake at once.
    FAcceptor = std::thread([this] { accept_loop(); });
}

socks4_server::~socks4_server() {
    std::uint64_t one = 1;
    // The count is not read back here, so the eventfd stays readable for all waiting threads and
    // not just the first.
    [[maybe_unused]] auto r = ::write(FWake.get(), &one, sizeof one);
    // The acceptor alone appends to FWorkers, so it must have ended before the loop below walks
    // the vector without a lock.
    FAcceptor.join();
    for (auto& w : FWorkers) {
        w.join();
    }
}

void socks4_server::set_refuse(bool refuse) {
    std::lock_guard lock(FMutex);
    FRefuse = refuse;
}

std::vector<socks4_request> socks4_server::requests() const {
    std::lock_guard lock(FMutex);
    return FRequests;
}

bool socks4_server::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FMutex);
    // The count is tested before any waiting, so requests that came earlier are included. A
    // request is recorded before its reply is sent, so true does not mean the client has its
    // answer.
    return FChanged.wait_for(lock, timeout, [&] { return FRequests.size() >= count; });
}

void socks4_server::accept_loop() {
    while (true) {
        if (wait_any({FListen.get()}, FWake.get(), std::chrono::milliseconds(-1)) != 0) {
            return;
        }
        unique_fd client(::accept4(FListen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client) {
            // The descriptor moves into the thread, which closes it when serve() returns; the
            // lambda is mutable so that it can be moved on.
            FWorkers.emplace_back([this, c = std::move(client)]() mutable { serve(std::move(c)); });
        }
    }
}

void socks4_server::serve(unique_fd client) {
    const int fd = client.get();
    const int wake = FWake.get();
    std::uint8_t head[8];
    if (!read_exact(fd, wake, head, sizeof head) || head[0] != 4) {
        return;
    }
    socks4_request req;
    req.command = head[1];
    // The port is big-endian: 0x1F 0x90 gives 31 * 256 + 144 = 8080.
    req.port = static_cast<std::uint16_t>(head[2] << 8 | head[3]);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, head + 4, text, sizeof text);
    req.address = text;
    if (!read_field(fd, wake, req.user_id)) {
        return;
    }
    req.socks4a = head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] != 0;
    if (req.socks4a && !read_field(fd, wake, req.host)) {
        return;
    }
    bool refuse;
    {
        std::lock_guard lock(FMutex);
        FRequests.push_back(req);
        // Read under the same lock as the recording, so set_refuse() affects requests recorded
        // after it and leaves running relays alone.
        refuse = FRefuse;
    }
    FChanged.notify_all();

    unique_fd target;
    // A refused request, a command other than CONNECT and a failed lookup all leave target empty,
    // which selects 0x5B below.
    if (!refuse && req.command == 1) {
        std::string dest = req.address;
        if (req.socks4a) {
            addrinfo hints{};
            // The result is read as a sockaddr_in, so IPv6 answers must be kept out.
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* res = nullptr;
            if (::getaddrinfo(req.host.c_str(), nullptr, &hints, &res) == 0 && res) {
                char buf[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf,
                            sizeof buf);
                dest = buf;
                ::freeaddrinfo(res);
            } else {
                dest.clear();
            }
        }
        if (!dest.empty()) {
            target = connect_to(dest, req.port, 5s);
        }
    }
    // Reply: VN 0, CD 0x5A granted or 0x5B rejected, then port and address (ignored).
    std::uint8_t reply[8] = {0,       static_cast<std::uint8_t>(target ? 0x5A : 0x5B),
                             head[2], head[3],
                             head[4], head[5],
                             head[6], head[7]};
    if (!send_all(fd, std::string_view(reinterpret_cast<char*>(reply), sizeof reply), wake) ||
        !target) {
        return;
    }
    relay(fd, target.get(), wake);
}

} // namespace vt::test
