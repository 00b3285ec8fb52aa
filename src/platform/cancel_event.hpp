// A cancel request that can be raised from any thread or from a signal handler and that
// wakes a blocked wait: the system engine's socket waits watch the calling thread's
// current event beside their socket, and the message loop can watch one too.
#pragma once

#include "platform/unique_fd.hpp"

#include <atomic>
#include <functional>

namespace vt::platform {

class cancel_event {
public:
    cancel_event();
    ~cancel_event();
    cancel_event(const cancel_event&) = delete;
    cancel_event& operator=(const cancel_event&) = delete;

    // Marks the event raised and wakes its watchers. Async-signal-safe.
    void raise() noexcept;
    // Forgets a raise (the next operation starts clean).
    void clear() noexcept;
    bool raised() const noexcept { return raised_.load(std::memory_order_acquire); }

    // Runs on_raise from the calling thread's message loop each time the event is raised
    // while watched (a reactor handler: it must only post messages or set flags).
    void watch_on_current_loop(std::function<void()> on_raise);
    void unwatch();

    // Platform-internal: the descriptor that becomes readable when raised.
    int descriptor() const noexcept { return fd_.get(); }

private:
    detail::unique_fd fd_;
    std::atomic<bool> raised_{false};
    bool watched_ = false;
};

// The cancel event that blocking socket waits of the calling thread also watch; null
// when none.
cancel_event* thread_cancel_event() noexcept;

// Makes `event` the calling thread's cancel event while the scope lives.
class cancel_scope {
public:
    explicit cancel_scope(cancel_event* event) noexcept;
    ~cancel_scope();
    cancel_scope(const cancel_scope&) = delete;
    cancel_scope& operator=(const cancel_scope&) = delete;

private:
    cancel_event* previous_;
};

} // namespace vt::platform
