// The message loop: FIFO order, messages posted from a handler, the quit mark, windows
// that go away, timers, and a wait that sleeps instead of spinning.
#include "platform/message_queue.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {
namespace {

using platform::message_loop;
using platform::window_handle;

// Records "<window>:<message>" for every message a window gets.
struct recorder {
    // All windows made by one recorder write into this one list, so it shows the order across
    // windows and not just within each.
    std::vector<std::string> seen;
    // The procedure keeps a pointer to this recorder and its own copy of the name. The recorder
    // must therefore stay in place for as long as messages can reach the window.
    window_handle make(message_loop& loop, const std::string& name) {
        return loop.create_window([this, name](std::uint32_t msg, std::uintptr_t, std::intptr_t) {
            seen.push_back(name + ":" + std::to_string(msg));
            return 0;
        });
    }
};

// Counts user and system time of the calling thread only, so work in other threads cannot disturb
// the limits below.
double thread_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class MessageLoop : public ::testing::Test {
protected:
    // The loop belongs to the thread and outlives each test, so whatever a test leaves in it would
    // reach the next one.
    void TearDown() override {
        // Windows go first: the recorders their procedures point to were locals of the test body
        // and are gone by now. Messages still queued for a destroyed window are dropped, not
        // dispatched.
        for (auto w : windows) {
            loop.destroy_window(w);
        }
        loop.process_messages();
        // This follows the last pass because that pass may itself take a leftover quit message and
        // set the mark.
        loop.clear_quit();
        EXPECT_EQ(loop.window_count(), 0u) << "a window was left behind";
    }
    message_loop& loop = message_loop::current();
    // Lists the windows TearDown has to destroy. A test that destroys a window itself leaves it
    // out.
    std::vector<window_handle> windows;
};

TEST_F(MessageLoop, DispatchesInPostingOrderAcrossWindows) {
    recorder r;
    const auto a = r.make(loop, "a");
    const auto b = r.make(loop, "b");
    windows = {a, b};
    ASSERT_TRUE(platform::PostMessage(a, 1, 0, 0));
    ASSERT_TRUE(platform::PostMessage(b, 2, 0, 0));
    ASSERT_TRUE(platform::PostMessage(a, 3, 0, 0));
    EXPECT_TRUE(r.seen.empty()) << "posting must not dispatch";
    EXPECT_FALSE(loop.process_messages());
    EXPECT_EQ(r.seen, (std::vector<std::string>{"a:1", "b:2", "a:3"}));
}

// Message 3 is posted while 1 is being handled, when 2 is already waiting, so it lands behind 2.
// "leave 1" before "enter 2" shows that posting does not nest a dispatch, and one pass also
// handles what was posted during it.
TEST_F(MessageLoop, MessagePostedInsideAHandlerRunsAfterItAndAfterEarlierOnes) {
    std::vector<std::string> seen;
    // Declared before the procedure, which captures it by reference and reads the handle only once
    // a message arrives.
    window_handle self = 0;
    self = loop.create_window([&](std::uint32_t msg, std::uintptr_t, std::intptr_t) {
        seen.push_back("enter " + std::to_string(msg));
        if (msg == 1) {
            platform::PostMessage(self, 3, 0, 0);
        }
        seen.push_back("leave " + std::to_string(msg));
        return 0;
    });
    windows = {self};
    platform::PostMessage(self, 1, 0, 0);
    platform::PostMessage(self, 2, 0, 0);
    loop.process_messages();
    EXPECT_EQ(seen, (std::vector<std::string>{"enter 1", "leave 1", "enter 2", "leave 2", "enter 3",
                                              "leave 3"}));
}

// The quit message sits between 1 and 2, yet one pass delivers both: quitting does not cut the
// queue short. The pass returns true because it removed a quit, and the mark and exit code appear
// only then, not at posting.
TEST_F(MessageLoop, QuitIsRemovedWithoutDispatchAndSetsTheMark) {
    recorder r;
    const auto a = r.make(loop, "a");
    windows = {a};
    platform::PostMessage(a, 1, 0, 0);
    platform::PostQuitMessage(7);
    platform::PostMessage(a, 2, 0, 0);
    EXPECT_FALSE(loop.quit_received());
    EXPECT_TRUE(loop.process_messages());
    EXPECT_TRUE(loop.quit_received());
    EXPECT_EQ(loop.quit_exit_code(), 7);
    EXPECT_EQ(r.seen, (std::vector<std::string>{"a:1", "a:2"}));
    // The mark stays until cleared; a pass without a quit reports none.
    EXPECT_FALSE(loop.process_messages());
    EXPECT_TRUE(loop.quit_received());
    loop.clear_quit();
    EXPECT_FALSE(loop.quit_received());
}

TEST_F(MessageLoop, DestroyedWindowsGetNothingAndMayDestroyThemselves) {
    recorder r;
    const auto a = r.make(loop, "a");
    const auto b = r.make(loop, "b");
    windows = {b};
    platform::PostMessage(a, 1, 0, 0);
    platform::PostMessage(b, 2, 0, 0);
    // Message 1 is already queued for this window and must vanish with it, while b's message
    // stays.
    loop.destroy_window(a);
    EXPECT_FALSE(platform::PostMessage(a, 3, 0, 0));
    EXPECT_FALSE(platform::PostMessage(0, 3, 0, 0));

    int calls = 0;
    window_handle self = 0;
    self = loop.create_window([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
        ++calls;
        loop.destroy_window(self); // the procedure runs on after this returns nothing
        return 0;
    });
    platform::PostMessage(self, 4, 0, 0);
    platform::PostMessage(self, 5, 0, 0);
    loop.process_messages();
    EXPECT_EQ(r.seen, (std::vector<std::string>{"b:2"}));
    // Message 4 destroys the window, so message 5, queued before that, no longer has a receiver.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(loop.window_exists(self));
}

TEST_F(MessageLoop, AnExceptionFromAProcedureLeavesAndTheRestWaits) {
    recorder r;
    const auto ok = r.make(loop, "ok");
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // returning void.
    const auto bad =
        loop.create_window([](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
            throw std::runtime_error("x");
        });
    windows = {ok, bad};
    platform::PostMessage(bad, 1, 0, 0);
    platform::PostMessage(ok, 2, 0, 0);
    // The failing message has left the queue before the exception gets out. The next pass
    // therefore starts with ok's message instead of throwing again.
    EXPECT_THROW(loop.process_messages(), std::runtime_error);
    EXPECT_TRUE(r.seen.empty());
    loop.process_messages();
    EXPECT_EQ(r.seen, (std::vector<std::string>{"ok:2"}));
}

TEST_F(MessageLoop, WindowsOfAnotherThreadAreNotReachable) {
    window_handle foreign = 0;
    // The new thread gets its own loop from current(), and posting works there. Joining before
    // foreign is read makes the write visible and rules out a race.
    std::thread([&] {
        auto& other = message_loop::current();
        foreign = other.create_window(
            [](std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
        EXPECT_TRUE(platform::PostMessage(foreign, 1, 0, 0));
    }).join();
    EXPECT_NE(foreign, 0u);
    EXPECT_FALSE(platform::PostMessage(foreign, 1, 0, 0));
}

TEST_F(MessageLoop, IdleWaitSleepsUntilTheDeadlineUsingAlmostNoProcessor) {
    const double cpu_before = thread_cpu_seconds();
    const std::uint64_t start = platform::GetTickCount64();
    const std::uint64_t deadline = start + 500;
    bool woke = true;
    // A wait may end before the deadline, so it is repeated; woke keeps the result of the last
    // one, which is false when time ran out with nothing ready.
    while (platform::GetTickCount64() < deadline) {
        woke = loop.wait_for_event(deadline);
        loop.process_messages();
    }
    const double cpu = thread_cpu_seconds() - cpu_before;
    EXPECT_FALSE(woke) << "nothing was ready";
    EXPECT_GE(platform::GetTickCount64(), deadline);
    EXPECT_LT(cpu, 0.05) << "a half-second idle wait burned " << cpu << " s of processor";
}

TEST_F(MessageLoop, WaitWakesForADueTimerAndReturnsAtOnceWhenMessagesWait) {
    bool fired = false;
    const std::uint64_t start = platform::GetTickCount64();
    loop.add_timer(start + 30, [&] { fired = true; });
    // Due 20 ms before the other timer, so it would run first if cancelling had no effect.
    const auto cancelled = loop.add_timer(start + 10, [] { FAIL() << "cancelled timer ran"; });
    loop.cancel_timer(cancelled);
    EXPECT_TRUE(loop.wait_for_event(start + 10000));
    // The timer's function has run inside the wait itself; no message pass was needed.
    EXPECT_TRUE(fired);
    EXPECT_LT(platform::GetTickCount64(), start + 10000);

    recorder r;
    const auto a = r.make(loop, "a");
    windows = {a};
    platform::PostMessage(a, 1, 0, 0);
    const double cpu_before = thread_cpu_seconds();
    EXPECT_TRUE(loop.wait_for_event(platform::GetTickCount64() + 10000));
    EXPECT_LT(thread_cpu_seconds() - cpu_before, 0.05);
    EXPECT_TRUE(r.seen.empty()) << "the wait dispatches nothing";
}

} // namespace
} // namespace vt::test
