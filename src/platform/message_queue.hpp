// The per-thread message loop: hidden windows that route posted messages to an object,
// the FIFO of posted messages, the epoll demultiplexer for socket readiness, timers, and
// the 64-bit tick count. Every thread that uses the library gets its own loop, created on
// first use; nothing here is shared between threads and nothing is locked.
//
// Order of one pass of process_messages():
//   1. Poll: epoll is asked, without sleeping, which watched descriptors are ready; their
//      reactor handlers run in the order epoll reports them, then every due timer runs in
//      deadline order. Reactor handlers and timers belong to the platform's own
//      components: they do internal work and post messages, they never run user code.
//   2. Dispatch: posted messages are taken from the front of the FIFO and handed to their
//      window's procedure one at a time. A message posted while a procedure runs goes to
//      the back, so it is dispatched after that procedure has returned. A quit message is
//      removed without being dispatched and sets the quit mark. Messages for a destroyed
//      window are dropped.
//   3. When the FIFO is empty, or after every 64 messages (so that one busy socket cannot
//      hide the readiness of the others), poll again; the call returns once a poll finds
//      nothing and the FIFO is empty.
// The thread sleeps in one place only: wait_for_event(), inside epoll_wait, until the
// nearest of a ready descriptor, a due timer or the caller's deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

namespace vt::platform {

// A hidden window: a process-wide unique number naming a procedure on one thread's loop.
// 0 is never a valid window.
using window_handle = std::uint32_t;

// The message numbers the library uses: the quit message, and the first number free for
// a window's own messages.
constexpr std::uint32_t WM_QUIT = 0x0012;
constexpr std::uint32_t WM_USER = 1024;

// A window procedure: receives the message number and its two parameters and returns the
// message's result (ignored for posted messages).
using window_procedure =
    std::function<std::intptr_t(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam)>;

// The default window procedure: handles nothing and returns 0.
std::intptr_t def_window_proc(window_handle window, std::uint32_t Msg, std::uintptr_t WParam,
                              std::intptr_t LParam);

// Milliseconds of a monotonic clock since an arbitrary start; 64 bits, so it never wraps.
std::uint64_t GetTickCount64();

// Posts a message to a window of the calling thread's loop. Returns false (and posts
// nothing) when the window does not exist on this thread.
bool PostMessage(window_handle window, std::uint32_t Msg, std::uintptr_t WParam,
                 std::intptr_t LParam);

// Posts the quit message to the calling thread's loop (it belongs to no window).
void PostQuitMessage(int exit_code);

class message_loop {
public:
    // What a watched descriptor is ready for; handed to its reactor handler.
    struct readiness {
        bool readable = false;
        bool writable = false;
        bool hang_up = false; // the peer closed its side or the connection broke
        bool error = false;   // a pending socket error (read it with SO_ERROR)
    };
    using reactor_handler = std::function<void(readiness)>;
    using timer_id = std::uint64_t;

    // The calling thread's loop, created on first use and destroyed when the thread ends.
    static message_loop& current();

    message_loop(const message_loop&) = delete;
    message_loop& operator=(const message_loop&) = delete;
    ~message_loop();

    // Creates a hidden window whose posted messages go to proc. Never returns 0.
    window_handle create_window(window_procedure proc);
    // Destroys a window of this loop; its waiting messages are dropped. Unknown: no-op.
    void destroy_window(window_handle window);
    // True while the window exists on this loop.
    bool window_exists(window_handle window) const;

    // Appends a message to the FIFO; false when the window is not one of this loop's.
    bool post(window_handle window, std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);
    // Appends the quit message.
    void post_quit(int exit_code);

    // Dispatches every waiting message and every ready notification, in the order told at
    // the top of this file, until nothing is waiting. Returns true when a quit message
    // was removed during this call. An exception escaping a window procedure leaves this
    // call; the message that raised it has already been removed.
    bool process_messages();

    // The quit mark: set when a quit message was removed, cleared only by clear_quit().
    bool quit_received() const { return quit_received_; }
    int quit_exit_code() const { return quit_exit_code_; }
    void clear_quit() { quit_received_ = false; }

    // Sleeps until something is ready to be processed (a descriptor, a due timer) or the
    // deadline (a GetTickCount64() value) has passed. Returns at once when messages are
    // waiting. Dispatches nothing: the ready work is queued for process_messages().
    // Returns true when something became ready, false when the deadline passed first.
    bool wait_for_event(std::uint64_t deadline_tick);

    // Platform-internal: descriptor watching for the platform's own components. The loop
    // does not own the descriptor. Notifications are edge-triggered: a handler runs when
    // the descriptor becomes readable or writable again, not while it stays so.
    // counts_as_socket marks descriptors reported by live_socket_count().
    void watch(int fd, bool counts_as_socket, reactor_handler handler);
    // Level-triggered watching of the chosen directions, for descriptors whose owner
    // does not read them dry (the resolver's). Calling it again changes the directions.
    void watch_level(int fd, bool readable, bool writable, reactor_handler handler);
    void unwatch(int fd);

    // Platform-internal: runs callback from the poll phase once the tick count reaches
    // due_tick. cancel_timer of a fired or unknown id is a no-op.
    timer_id add_timer(std::uint64_t due_tick, std::function<void()> callback);
    void cancel_timer(timer_id id);

    // Descriptors of sockets currently watched (tests check it is 0 at their end).
    std::size_t live_socket_count() const { return live_sockets_; }
    // Windows currently alive on this loop.
    std::size_t window_count() const { return windows_.size(); }

private:
    message_loop();

    struct message {
        window_handle window;
        std::uint32_t msg;
        std::uintptr_t wparam;
        std::intptr_t lparam;
    };
    struct watch_entry {
        reactor_handler handler;
        bool counts_as_socket;
        int fd;
    };

    // Runs ready reactor handlers and due timers; sleeps at most timeout_ms (0: no sleep,
    // -1: forever). Returns true when something was ready.
    bool poll(int timeout_ms);
    bool run_due_timers();

    int epoll_fd_ = -1;
    std::deque<message> queue_;
    std::unordered_map<window_handle, std::shared_ptr<window_procedure>> windows_;
    // Watches are keyed by a never-reused id, so a late event for a descriptor number
    // that was closed and reused reaches nobody.
    std::unordered_map<std::uint64_t, std::shared_ptr<watch_entry>> watches_;
    std::unordered_map<int, std::uint64_t> watch_ids_;
    std::uint64_t next_watch_id_ = 1;
    std::multimap<std::uint64_t, std::pair<timer_id, std::function<void()>>> timers_;
    timer_id next_timer_id_ = 1;
    std::size_t live_sockets_ = 0;
    bool quit_received_ = false;
    int quit_exit_code_ = 0;
};

} // namespace vt::platform
