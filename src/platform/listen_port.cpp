// Drawing a listener's port ourselves instead of binding port 0: once thousands of
// connections sit in TIME_WAIT, the kernel's search for a free port costs 0.3-1.5 ms a
// bind, while a random draw needs one or two binds of a microsecond each.
#include "platform/listen_port.hpp"

#include <netinet/in.h>

#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>

namespace vt::platform {
namespace {

constexpr int draws = 16;
constexpr std::size_t port_count = 65536;
// Four generations of a minute each: a port bound in the current or one of the three
// before is left out, so it rests at least three minutes, longer than any server's
// TIME_WAIT (Linux keeps one for 60 s, other systems up to 4 minutes).
constexpr int generations = 4;
constexpr auto generation_length = std::chrono::seconds(60);

class port_picker {
public:
    port_picker() : random_(std::random_device{}()) {
        read_range();
        read_reserved();
    }

    // A port to try, or 0 when the range has none to offer.
    std::uint16_t draw() {
        std::lock_guard lock(mutex_);
        age();
        if (low_ > high_) {
            return 0;
        }
        std::uniform_int_distribution<unsigned> pick(low_, high_);
        for (int i = 0; i < draws; ++i) {
            const unsigned port = pick(random_);
            if (!reserved_[port] && !recent(port)) {
                used_[current_][port] = true;
                return static_cast<std::uint16_t>(port);
            }
        }
        return 0;
    }

    // Records a port the system chose, so that no draw hands it out again soon.
    void mark(std::uint16_t port) {
        std::lock_guard lock(mutex_);
        age();
        used_[current_][port] = true;
    }

private:
    bool recent(unsigned port) const {
        for (const auto& generation : used_) {
            if (generation[port]) {
                return true;
            }
        }
        return false;
    }

    void age() {
        const auto now = std::chrono::steady_clock::now();
        if (started_ == std::chrono::steady_clock::time_point{} ||
            now - started_ >= generations * generation_length) {
            // The first draw, or one after a long pause: nothing bound is recent.
            for (auto& generation : used_) {
                generation.reset();
            }
            started_ = now;
        }
        while (now - started_ >= generation_length) {
            started_ += generation_length;
            current_ = (current_ + 1) % generations;
            used_[current_].reset();
        }
    }

    void read_range() {
        std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
        unsigned low = 0, high = 0;
        if (in >> low >> high && low >= 1024 && low <= high && high < port_count) {
            low_ = low;
            high_ = high;
        }
    }

    // ip_local_reserved_ports: "8080,9000-9100", ports the system's own choice avoids.
    void read_reserved() {
        std::ifstream in("/proc/sys/net/ipv4/ip_local_reserved_ports");
        std::string list;
        std::getline(in, list);
        std::stringstream items(list);
        std::string item;
        while (std::getline(items, item, ',')) {
            unsigned first = 0, last = 0;
            const char* text = item.c_str();
            char* end = nullptr;
            first = static_cast<unsigned>(std::strtoul(text, &end, 10));
            last = *end == '-' ? static_cast<unsigned>(std::strtoul(end + 1, nullptr, 10)) : first;
            for (unsigned port = first; port <= last && port < port_count; ++port) {
                reserved_[port] = true;
            }
        }
    }

    std::mutex mutex_;
    std::minstd_rand random_;
    unsigned low_ = 32768;
    unsigned high_ = 60999;
    std::bitset<port_count> reserved_;
    std::bitset<port_count> used_[generations];
    int current_ = 0;
    std::chrono::steady_clock::time_point started_{};
};

port_picker& picker() {
    static port_picker one;
    return one;
}

std::uint16_t port_of(const sockaddr_storage& address) {
    return ntohs(address.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                     : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

void set_port(sockaddr_storage& address, std::uint16_t port) {
    if (address.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
    }
}

} // namespace

int bind_fresh_port(int fd, const sockaddr* address, socklen_t length, bool reuse_address) {
    const int one = 1;
    const auto reuse = [&] {
        if (reuse_address) {
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        }
    };
    if ((address->sa_family != AF_INET && address->sa_family != AF_INET6) ||
        length > sizeof(sockaddr_storage)) {
        reuse();
        return ::bind(fd, address, length);
    }
    sockaddr_storage where{};
    std::memcpy(&where, address, length);
    if (port_of(where) != 0) {
        reuse();
        return ::bind(fd, address, length);
    }
    int result = -1;
    for (int i = 0; i < draws && result != 0; ++i) {
        const std::uint16_t port = picker().draw();
        if (port == 0) {
            break;
        }
        set_port(where, port);
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&where), length);
        if (result != 0 && errno != EADDRINUSE) {
            break;
        }
    }
    reuse();
    if (result == 0) {
        return 0;
    }
    set_port(where, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), length) != 0) {
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) == 0) {
        picker().mark(port_of(bound));
    }
    return 0;
}

} // namespace vt::platform
