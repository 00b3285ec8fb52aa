// The thread's asynchronous name resolver: one c-ares channel per thread, driven by that
// thread's message loop (its sockets and timeouts), so lookups need no thread of their
// own. Platform-internal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vt::platform::detail {

class resolver {
public:
    struct channel_state;

    // Called once per lookup with 0 and the addresses as text (dotted IPv4, IPv6), in
    // the order the resolver sorts them, or with a
    // WinSock code (11001 unknown name, 11002 no answer from a server, 11003 other
    // failures, 11004 no address). It runs from the loop's poll phase or inside start();
    // it must only record and post.
    using completion = std::function<void(std::uint16_t code, std::vector<std::string>)>;

    // A running lookup; cancel() guarantees the completion will not be called.
    class lookup {
    public:
        void cancel() { done_ = nullptr; }

    private:
        friend class resolver;
        completion done_;
        channel_state* owner_ = nullptr;
    };

    static resolver& current();
    ~resolver();
    resolver(const resolver&) = delete;
    resolver& operator=(const resolver&) = delete;

    // Starts resolving name for family: AF_INET (A records), AF_INET6 (AAAA) or
    // AF_UNSPEC (both). The completion may run before this returns (names under the
    // reserved domain "invalid" fail at once with 11001).
    std::shared_ptr<lookup> start(const std::string& name, int family, completion done);

private:
    resolver();
    std::unique_ptr<channel_state> state_;
};

} // namespace vt::platform::detail
