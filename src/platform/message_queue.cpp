// The per-thread message loop: the FIFO of posted messages, the window table, the epoll
// demultiplexer and the timers. See message_queue.hpp for the order of a pass.
#include "platform/message_queue.hpp"

#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <limits>
#include <system_error>

namespace vt::platform {

namespace {

// Window numbers are unique in the process, so a handle of another thread never names a
// window of this one by accident.
std::atomic<window_handle> next_window{1};

// Created by the first call to current() on a thread and destroyed when that thread ends.
thread_local std::unique_ptr<message_loop> this_thread_loop;

// Turns an absolute tick into an epoll_wait timeout. A tick already past gives 0 rather than a
// negative number, which would mean waiting without limit. A span too long for an int is cut to
// the largest int, so a wait can end before a very distant deadline.
int timeout_until(std::uint64_t due, std::uint64_t now) {
    if (due <= now) {
        return 0;
    }
    const std::uint64_t span = due - now;
    return span > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(span);
}

} // namespace

std::intptr_t def_window_proc(window_handle, std::uint32_t, std::uintptr_t, std::intptr_t) {
    return 0;
}

// The monotonic clock is unaffected by changes to the wall clock. Timer due times and wait
// deadlines must be given on this same millisecond scale.
std::uint64_t GetTickCount64() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Posts to the calling thread's own loop, so a window created on another thread is not found and
// the call returns false.
bool PostMessage(window_handle window, std::uint32_t Msg, std::uintptr_t WParam,
                 std::intptr_t LParam) {
    return message_loop::current().post(window, Msg, WParam, LParam);
}

void PostQuitMessage(int exit_code) {
    message_loop::current().post_quit(exit_code);
}

message_loop& message_loop::current() {
    if (!this_thread_loop) {
        this_thread_loop.reset(new message_loop());
    }
    return *this_thread_loop;
}

message_loop::message_loop() {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    }
}

message_loop::~message_loop() {
    ::close(epoll_fd_);
}

window_handle message_loop::create_window(window_procedure proc) {
    window_handle handle = next_window.fetch_add(1);
    // The counter can wrap to 0, which is reserved for quit messages and must not name a window.
    if (handle == 0) {
        handle = next_window.fetch_add(1);
    }
    windows_.emplace(handle, std::make_shared<window_procedure>(std::move(proc)));
    return handle;
}

// Messages already queued for the window stay in the queue; process_messages drops them when it
// finds no such window.
void message_loop::destroy_window(window_handle window) {
    windows_.erase(window);
}

bool message_loop::window_exists(window_handle window) const {
    return windows_.find(window) != windows_.end();
}

bool message_loop::post(window_handle window, std::uint32_t Msg, std::uintptr_t WParam,
                        std::intptr_t LParam) {
    if (!window_exists(window)) {
        return false;
    }
    queue_.push_back({window, Msg, WParam, LParam});
    return true;
}

// Goes straight to the queue, since post() would refuse window 0.
void message_loop::post_quit(int exit_code) {
    queue_.push_back({0, WM_QUIT, static_cast<std::uintptr_t>(exit_code), 0});
}

// Alternates a non-waiting poll with batches of at most 64 messages, and returns once a poll
// leaves the queue empty. Handlers and timers run inside poll(), so whatever they post is
// dispatched before the return.
bool message_loop::process_messages() {
    bool got_quit = false;
    for (;;) {
        poll(0);
        if (queue_.empty()) {
            return got_quit;
        }
        // Poll again every so many messages, so a socket that keeps re-posting (a fast
        // stream) cannot hide the readiness of the others.
        for (int budget = 64; budget > 0 && !queue_.empty(); --budget) {
            const message m = queue_.front();
            // Removed before dispatch, because the procedure may post more messages or run the
            // loop again.
            queue_.pop_front();
            if (m.window == 0 && m.msg == WM_QUIT) {
                quit_received_ = true;
                quit_exit_code_ = static_cast<int>(m.wparam);
                got_quit = true;
                // Quit does not end the pass: messages queued behind it are still dispatched, and
                // the caller learns of it from the return value.
                continue;
            }
            auto it = windows_.find(m.window);
            if (it == windows_.end()) {
                continue; // destroyed after the message was posted
            }
            // The procedure may destroy its own window; keep it alive until it returns.
            const std::shared_ptr<window_procedure> proc = it->second;
            if (*proc) {
                (*proc)(m.msg, m.wparam, m.lparam);
            }
        }
    }
}

// Waits for a handler, a timer or the absolute deadline, whichever comes first. It dispatches no
// messages itself; process_messages has to follow. A false return means nothing was ready, which
// can also happen before the deadline when a signal interrupts the wait.
bool message_loop::wait_for_event(std::uint64_t deadline_tick) {
    if (!queue_.empty()) {
        return true;
    }
    const std::uint64_t now = GetTickCount64();
    std::uint64_t due = deadline_tick;
    if (!timers_.empty()) {
        // The first entry has the earliest due time, so the wait never sleeps past a timer.
        due = std::min(due, timers_.begin()->first);
    }
    const bool ready = poll(timeout_until(due, now));
    return ready || !queue_.empty();
}

void message_loop::watch(int fd, bool counts_as_socket, reactor_handler handler) {
    epoll_event ev{};
    // Edge-triggered: readiness is reported when it changes, not for as long as it lasts. A
    // handler that leaves data unread may hear nothing more about it, so reading or writing must
    // go on until the call would block.
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    // Events carry this id instead of the descriptor, because the system reuses descriptor numbers
    // after a close and an old event could otherwise reach a new watch.
    const std::uint64_t id = next_watch_id_++;
    ev.data.u64 = id;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
    // The tables are filled only after epoll has accepted the descriptor, so a refusal leaves them
    // unchanged.
    watches_.emplace(
        id, std::make_shared<watch_entry>(watch_entry{std::move(handler), counts_as_socket, fd}));
    watch_ids_[fd] = id;
    if (counts_as_socket) {
        ++live_sockets_;
    }
}

// Level-triggered: readiness is reported again on each poll while it lasts. Calling this for a
// descriptor already watched changes its interest and handler but keeps its id and its socket
// count.
void message_loop::watch_level(int fd, bool readable, bool writable, reactor_handler handler) {
    epoll_event ev{};
    // With both flags false, epoll still reports errors and hang-ups.
    ev.events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
    auto id_it = watch_ids_.find(fd);
    if (id_it != watch_ids_.end()) {
        ev.data.u64 = id_it->second;
        if (::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev) != 0) {
            throw std::system_error(errno, std::generic_category(), "epoll_ctl");
        }
        watches_[id_it->second]->handler = std::move(handler);
        return;
    }
    const std::uint64_t id = next_watch_id_++;
    ev.data.u64 = id;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
    watches_.emplace(id, std::make_shared<watch_entry>(watch_entry{std::move(handler), false, fd}));
    watch_ids_[fd] = id;
}

// Erasing the entry also silences events that the current poll has fetched but not yet delivered,
// since their id is no longer found. An unknown descriptor is ignored, so a repeated call does not
// lower the socket count twice.
void message_loop::unwatch(int fd) {
    auto id_it = watch_ids_.find(fd);
    if (id_it == watch_ids_.end()) {
        return;
    }
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    auto it = watches_.find(id_it->second);
    if (it != watches_.end()) {
        if (it->second->counts_as_socket) {
            --live_sockets_;
        }
        watches_.erase(it);
    }
    watch_ids_.erase(id_it);
}

message_loop::timer_id message_loop::add_timer(std::uint64_t due_tick,
                                               std::function<void()> callback) {
    const timer_id id = next_timer_id_++;
    timers_.emplace(due_tick, std::make_pair(id, std::move(callback)));
    return id;
}

// Timers are keyed by due time, so finding one by id takes a linear search. The id of a timer that
// has already run matches nothing.
void message_loop::cancel_timer(timer_id id) {
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [id](const auto& entry) { return entry.second.first == id; });
    if (it != timers_.end()) {
        timers_.erase(it);
    }
}

bool message_loop::poll(int timeout_ms) {
    std::array<epoll_event, 64> events{};
    // At most 64 events are taken per call; others that are ready are left for the next poll.
    int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout_ms);
    if (n < 0) {
        n = 0; // EINTR: treat as a wake-up with nothing ready
    }
    for (int i = 0; i < n; ++i) {
        // Look each one up again: an earlier handler may have removed a later watch.
        auto it = watches_.find(events[i].data.u64);
        if (it == watches_.end()) {
            continue;
        }
        // This copy keeps the handler alive if it unwatches its own descriptor while running.
        const std::shared_ptr<watch_entry> entry = it->second;
        const std::uint32_t flags = events[i].events;
        readiness r;
        r.readable = (flags & EPOLLIN) != 0;
        r.writable = (flags & EPOLLOUT) != 0;
        r.hang_up = (flags & (EPOLLRDHUP | EPOLLHUP)) != 0;
        r.error = (flags & EPOLLERR) != 0;
        if (entry->handler) {
            entry->handler(r);
        }
    }
    // Timers run after the handlers and on every poll, even when no descriptor was ready.
    const bool timers_ran = run_due_timers();
    return n > 0 || timers_ran;
}

bool message_loop::run_due_timers() {
    bool ran = false;
    // Read once for the whole pass, so a callback that re-arms itself for a later tick waits for
    // the next poll and cannot hold the loop here.
    const std::uint64_t now = GetTickCount64();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        auto callback = std::move(timers_.begin()->second.second);
        // Moved out and erased before the call, so the callback may add or cancel timers without
        // disturbing this loop.
        timers_.erase(timers_.begin());
        ran = true;
        if (callback) {
            callback();
        }
    }
    return ran;
}

} // namespace vt::platform
