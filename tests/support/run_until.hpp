// Runs the thread's message loop until a condition holds or a deadline passes, sleeping
// in the loop's wait in between. For tests that link vt_platform: the test support
// library itself builds on nothing in src/, this header only.
#pragma once

#include "platform/message_queue.hpp"

#include <chrono>
#include <cstdint>
#include <functional>

namespace vt::test {

// True as soon as done() holds (checked after each pass of the loop); false when the
// timeout passed first.
inline bool run_until(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto& loop = platform::message_loop::current();
    const std::uint64_t deadline =
        platform::GetTickCount64() + static_cast<std::uint64_t>(timeout.count());
    for (;;) {
        loop.process_messages();
        if (done()) {
            return true;
        }
        if (platform::GetTickCount64() >= deadline) {
            return false;
        }
        loop.wait_for_event(deadline);
    }
}

} // namespace vt::test
