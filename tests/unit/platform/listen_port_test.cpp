// A data listener's port: drawn fresh for every listener, from the system's ephemeral
// range; a port asked for is bound as it is. (That no drawn port is one another socket
// holds is checked on TWSocket's listeners, which set SO_REUSEADDR.)
#include "platform/listen_port.hpp"
#include "support/net.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <set>
#include <utility>

namespace vt::platform {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint16_t port_of(const test::unique_fd& s) {
    return test::local_endpoint(s.get()).port;
}

test::unique_fd tcp_socket() {
    return test::unique_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
        test::unique_fd s = tcp_socket();
        const sockaddr_in any = loopback(0);
        ASSERT_EQ(
            bind_fresh_port(s.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any, false),
            0);
        ASSERT_EQ(::listen(s.get(), 1), 0);
        const std::uint16_t port = port_of(s);
        EXPECT_GE(port, low);
        EXPECT_LE(port, high);
        EXPECT_TRUE(seen.insert(port).second) << "port " << port << " handed out twice";
    }
}

TEST(ListenPort, AnAskedForPortIsBoundAsItIs) {
    test::unique_fd first = tcp_socket();
    const sockaddr_in any = loopback(0);
    ASSERT_EQ(::bind(first.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(first.get(), 1), 0);
    const sockaddr_in taken = loopback(port_of(first));
    test::unique_fd second = tcp_socket();
    EXPECT_NE(bind_fresh_port(second.get(), reinterpret_cast<const sockaddr*>(&taken), sizeof taken,
                              false),
              0);
    EXPECT_EQ(errno, EADDRINUSE);
}

} // namespace
} // namespace vt::platform
