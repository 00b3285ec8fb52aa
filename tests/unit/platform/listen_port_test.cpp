// A data listener's port: drawn fresh for every listener, from the system's ephemeral
// range; a port asked for is bound as it is. (That no drawn port is one another socket
// holds is checked on TWSocket's listeners, which set SO_REUSEADDR.)
#include "platform/listen_port.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <utility>

namespace vt::platform {
namespace {

struct fd_owner {
    int fd;
    explicit fd_owner(int f) : fd(f) {}
    fd_owner(fd_owner&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    fd_owner(const fd_owner&) = delete;
    ~fd_owner() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    return ntohs(a.sin_port);
}

fd_owner tcp_socket() {
    return fd_owner(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

std::pair<unsigned, unsigned> ephemeral_range() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 32768, high = 60999;
    in >> low >> high;
    return {low, high};
}

TEST(ListenPort, EveryListenerGetsAPortOfItsOwnInTheEphemeralRange) {
    const auto [low, high] = ephemeral_range();
    std::set<std::uint16_t> seen;
    for (int i = 0; i < 2000; ++i) {
        fd_owner s = tcp_socket();
        const sockaddr_in any = loopback(0);
        ASSERT_EQ(bind_fresh_port(s.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any, false),
                  0);
        ASSERT_EQ(::listen(s.fd, 1), 0);
        const std::uint16_t port = port_of(s.fd);
        EXPECT_GE(port, low);
        EXPECT_LE(port, high);
        EXPECT_TRUE(seen.insert(port).second) << "port " << port << " handed out twice";
    }
}

TEST(ListenPort, AnAskedForPortIsBoundAsItIs) {
    fd_owner first = tcp_socket();
    const sockaddr_in any = loopback(0);
    ASSERT_EQ(::bind(first.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(first.fd, 1), 0);
    const sockaddr_in taken = loopback(port_of(first.fd));
    fd_owner second = tcp_socket();
    EXPECT_NE(
        bind_fresh_port(second.fd, reinterpret_cast<const sockaddr*>(&taken), sizeof taken, false),
        0);
    EXPECT_EQ(errno, EADDRINUSE);
}

} // namespace
} // namespace vt::platform
