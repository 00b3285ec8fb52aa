// The cancel event over an eventfd.
#include "platform/cancel_event.hpp"

#include "platform/message_queue.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vt::platform {

namespace {
thread_local cancel_event* thread_event = nullptr;
}

cancel_event::cancel_event() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

cancel_event::~cancel_event() {
    unwatch();
}

void cancel_event::raise() noexcept {
    raised_.store(true, std::memory_order_release);
    if (fd_) {
        const std::uint64_t one = 1;
        const int saved = errno; // a signal handler must leave errno as it found it
        [[maybe_unused]] const ssize_t n = ::write(fd_.get(), &one, sizeof one);
        errno = saved;
    }
}

void cancel_event::clear() noexcept {
    // Only a raise fills the descriptor, and it marks the event first: an event not
    // raised has nothing to drain (a clear starts every call, so the read would cost
    // each one a system call).
    if (!raised_.exchange(false, std::memory_order_acq_rel)) {
        return;
    }
    if (fd_) {
        std::uint64_t count = 0;
        while (::read(fd_.get(), &count, sizeof count) > 0) {
        }
    }
}

void cancel_event::watch_on_current_loop(std::function<void()> on_raise) {
    if (!fd_) {
        return;
    }
    unwatch();
    const int fd = fd_.get();
    message_loop::current().watch_level(fd, true, false,
                                        [fd, on_raise = std::move(on_raise)](auto) {
                                            std::uint64_t count = 0;
                                            while (::read(fd, &count, sizeof count) > 0) {
                                            }
                                            on_raise();
                                        });
    watched_ = true;
}

void cancel_event::unwatch() {
    if (watched_) {
        watched_ = false;
        message_loop::current().unwatch(fd_.get());
    }
}

cancel_event* thread_cancel_event() noexcept {
    return thread_event;
}

cancel_scope::cancel_scope(cancel_event* event) noexcept : previous_(thread_event) {
    thread_event = event;
}

cancel_scope::~cancel_scope() {
    thread_event = previous_;
}

} // namespace vt::platform
