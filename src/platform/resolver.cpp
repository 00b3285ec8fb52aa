// c-ares on the message loop: the channel's sockets are watched by the loop and its
// timeouts are loop timers, so lookups progress whenever the thread processes messages.
#include "platform/resolver.hpp"

#include "platform/message_queue.hpp"
#include "platform/socket_errors.hpp"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace vt::platform::detail {

namespace {

// Filled by the thread's first resolver::current() call and destroyed when the thread ends. Each
// thread needs its own because a resolver is bound to the message loop of the thread that
// constructs it.
thread_local std::unique_ptr<resolver> this_thread_resolver;

std::uint16_t winsock_code_from_ares(int status) {
    switch (status) {
    case ARES_SUCCESS:
        return 0;
    case ARES_ENOTFOUND:
    case ARES_EBADNAME:
        return WSAHOST_NOT_FOUND;
    case ARES_ENODATA:
        return WSANO_DATA;
    case ARES_ESERVFAIL:
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
        return WSATRY_AGAIN;
    case ARES_ECANCELLED:
    case ARES_EDESTRUCTION:
        return WSAEINTR;
    default:
        return WSANO_RECOVERY;
    }
}

// Names under the reserved top-level domain "invalid" never resolve (RFC 6761, 6.4):
// answer at once instead of asking a name server.
bool is_reserved_invalid(const std::string& name) {
    // Only ASCII letters are folded, whatever the locale. One trailing dot is dropped, so
    // "Host.INVALID." is compared as "host.invalid".
    std::string lower;
    lower.reserve(name.size());
    for (char c : name) {
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (!lower.empty() && lower.back() == '.') {
        lower.pop_back();
    }
    constexpr std::string_view suffix = ".invalid";
    // The suffix includes its dot, so "notinvalid" does not match. The size test leaves out
    // ".invalid" itself, which has no label before the dot.
    return lower == "invalid" || (lower.size() > suffix.size() && lower.ends_with(suffix));
}

struct ares_channel_deleter {
    void operator()(ares_channel channel) const { ares_destroy(channel); }
};

} // namespace

// c-ares, the timer and the socket watches all hold this object's address, so it must not move
// while the channel exists.
struct resolver::channel_state {
    std::unique_ptr<std::remove_pointer_t<ares_channel>, ares_channel_deleter> channel;
    message_loop* loop = nullptr;
    // 0 means that no timer is armed.
    message_loop::timer_id timer = 0;
    // Lookups in flight, keyed by the address handed to c-ares as the callback argument.
    std::unordered_map<const lookup*, std::shared_ptr<lookup>> pending;

    void on_socket_state(int fd, bool readable, bool writable);
    void process(int read_fd, int write_fd);
    void reschedule();
};

void resolver::channel_state::process(int read_fd, int write_fd) {
    ares_process_fd(channel.get(), read_fd, write_fd);
    reschedule();
}

// Replaces the single timer with one for the channel's next deadline. It runs after each start()
// and process(), since both can change that deadline; with nothing pending, no timer stays armed.
void resolver::channel_state::reschedule() {
    if (timer != 0) {
        loop->cancel_timer(timer);
        timer = 0;
    }
    if (pending.empty()) {
        return;
    }
    timeval tv{};
    if (ares_timeout(channel.get(), nullptr, &tv) == nullptr) {
        return;
    }
    // Rounded up, so the timer does not fire before the deadline: 1 s and 500 us give 1000 + (500
    // + 999) / 1000 = 1001 ms.
    const std::uint64_t ms = static_cast<std::uint64_t>(tv.tv_sec) * 1000u +
                             (static_cast<std::uint64_t>(tv.tv_usec) + 999u) / 1000u;
    timer = loop->add_timer(GetTickCount64() + ms, [this] {
        // Cleared first, so that the reschedule() inside process() does not cancel the timer that
        // is just firing. Passing no socket makes c-ares handle expired timeouts only.
        timer = 0;
        process(ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    });
}

void resolver::channel_state::on_socket_state(int fd, bool readable, bool writable) {
    // c-ares reports neither direction once it is done with a socket.
    if (!readable && !writable) {
        loop->unwatch(fd);
        return;
    }
    loop->watch_level(fd, readable, writable, [this, fd](message_loop::readiness r) {
        // A hang-up or error is passed on as readable, so that c-ares reads the socket and finds
        // the failure itself.
        const bool in = r.readable || r.hang_up || r.error;
        process(in ? fd : ARES_SOCKET_BAD, r.writable ? fd : ARES_SOCKET_BAD);
    });
}

resolver& resolver::current() {
    if (!this_thread_resolver) {
        this_thread_resolver.reset(new resolver());
    }
    return *this_thread_resolver;
}

resolver::resolver() : state_(std::make_unique<channel_state>()) {
    static std::once_flag library_once;
    // The library is initialised once per process, however many threads create resolvers.
    std::call_once(library_once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    state_->loop = &message_loop::current();

    ares_options options{};
    options.sock_state_cb = [](void* data, ares_socket_t fd, int readable, int writable) {
        static_cast<channel_state*>(data)->on_socket_state(fd, readable != 0, writable != 0);
    };
    options.sock_state_cb_data = state_.get();
    ares_channel channel = nullptr;
    const int status = ares_init_options(&channel, &options, ARES_OPT_SOCK_STATE_CB);
    if (status != ARES_SUCCESS) {
        // When this throws, this_thread_resolver stays empty, so the next current() tries again.
        throw std::runtime_error(std::string("DNS resolver: ") + ares_strerror(status));
    }
    state_->channel.reset(channel);
}

resolver::~resolver() {
    // Lookups still running end here; their completions must not run any more.
    for (auto& [id, pending] : state_->pending) {
        // This only empties the completion; the entry stays in the map, so the iteration remains
        // valid.
        pending->cancel();
    }
    if (state_->timer != 0) {
        state_->loop->cancel_timer(state_->timer);
    }
    // Destroying the channel calls on_done with ARES_EDESTRUCTION for lookups still running, and
    // that uses the pending map. Left to the members' own destruction, the map would go before the
    // channel.
    state_->channel.reset();
}

std::shared_ptr<resolver::lookup> resolver::start(const std::string& name, int family,
                                                  completion done) {
    auto request = std::make_shared<lookup>();
    if (is_reserved_invalid(name)) {
        done(WSAHOST_NOT_FOUND, {});
        return request;
    }
    request->done_ = std::move(done);
    request->owner_ = state_.get();
    // Must come before ares_getaddrinfo, which may call on_done before it returns; on_done drops a
    // result whose key is not in the map. The entry also keeps the lookup alive if the caller
    // discards its handle.
    state_->pending.emplace(request.get(), request);

    ares_addrinfo_hints hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    auto on_done = [](void* arg, int status, int, ares_addrinfo* result) {
        const auto* key = static_cast<const lookup*>(arg);
        auto& state = *key->owner_;
        std::vector<std::string> addresses;
        if (status == ARES_SUCCESS && result != nullptr) {
            for (auto* node = result->nodes; node != nullptr; node = node->ai_next) {
                char text[INET6_ADDRSTRLEN] = {};
                if (node->ai_family == AF_INET) {
                    const auto* sin = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
                    ::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
                } else if (node->ai_family == AF_INET6) {
                    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
                    ::inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
                } else {
                    continue;
                }
                addresses.emplace_back(text);
            }
        }
        if (result != nullptr) {
            ares_freeaddrinfo(result);
        }
        auto it = state.pending.find(key);
        if (it == state.pending.end()) {
            return;
        }
        // This copy keeps the lookup alive after the erase, as the map may hold the last
        // reference.
        const std::shared_ptr<lookup> request = it->second;
        state.pending.erase(it);
        std::uint16_t code = winsock_code_from_ares(status);
        // A successful answer without an IPv4 or IPv6 address is reported as 11004, so code 0
        // always comes with at least one address.
        if (code == 0 && addresses.empty()) {
            code = WSANO_DATA;
        }
        // Empty after cancel(); the lookup then ends without a call.
        if (request->done_) {
            auto callback = std::move(request->done_);
            try {
                callback(code, std::move(addresses));
            } catch (...) {
                // Nothing may unwind through c-ares; a completion only records and posts.
            }
        }
    };
    ares_getaddrinfo(state_->channel.get(), name.c_str(), nullptr, &hints, on_done, request.get());
    // The new query may be due before the armed timer. If it has already finished and nothing else
    // is pending, this just clears the timer.
    state_->reschedule();
    return request;
}

} // namespace vt::platform::detail
