// The process's one FTP session: everything a session has, in one object. The exports
// (exports.cpp) enter it, check it and call it; nothing else of a session lives in a
// global.
//
// Lifetimes, longest first:
//   - The session object is created by the first call into the library and is never
//     destroyed. No exit order can reach a destroyed part of it: returning from main,
//     exit() anywhere (from inside a progress callback too), or a thread ending.
//     Whatever it still holds when the process ends is reclaimed by the system; the
//     library's unload releases no open session.
//   - The system backend (the engine connection) is a member: it lives as long as the
//     session object. FinalizeFTPSession of a system session, or the next system
//     session, closes its handles; the six engine-only exports use it whatever the
//     selector.
//   - The socket backend lives from InitializeFTPSession with selector 2 until
//     FinalizeFTPSession, the next InitializeFTPSession, or the end of the thread that
//     opened it, whichever comes first. Its sockets belong to that thread's message
//     loop, so it is destroyed on that thread while the loop lives: a thread-exit hook
//     of the session, constructed after the loop (so destroyed before it), releases it
//     when that thread ends. Only the opening thread may call the library while it
//     exists.
//   - The message module of the system backend belongs to the library's load.
//   - Per thread: GetLastFTPError's message and the mark of a running transfer. They
//     die with their thread and nothing outside it reads them.
#pragma once

#include "socket_backend/sockftp.hpp"
#include "system_backend/winftp.hpp"
#include "vt_ftplib/backend.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vt::session {

class session {
public:
    // The session, created on first use.
    static session& instance();

    // The calling thread's GetLastFTPError message; empty when the last export raised
    // none.
    static const std::string& last_error_message() noexcept;
    static void set_last_error_message(std::string message);
    static void clear_last_error_message() noexcept;

    // Held by an export for the whole call.
    using call = std::unique_lock<std::recursive_mutex>;
    // Every export but GetLastFTPError enters before doing anything else. Raises
    // library_error, with nothing sent, for a call from a progress callback, a call from
    // a thread other than the one that opened a socket session, and a call while another
    // thread is inside the library.
    call enter();

    // Raises library_error("FTP Session wasn't initialized!") when no session is open.
    void require_session() const;
    const session_settings& settings() const noexcept { return settings_; }

    // The backend of the selector in use; null for a selector that no backend serves.
    // Raises library_error when the socket session's thread has ended.
    backend* selected();
    // The engine connection that the engine-only exports use whatever the selector.
    vt::system_backend::winftp_backend& engine() noexcept { return engine_; }

    // Stores the settings and opens the selector's backend: 0 when connected and logged
    // in, else the backend's code, 1 for a selector that no backend serves. A socket
    // session left open is released first; the engine connection stays until the next
    // system session.
    std::int32_t initialize(const session_settings& settings, const open_arguments& arguments);
    // Releases the selector's backend and clears the settings; the backend's result.
    std::int32_t finalize();

    // Lists Directory into the session's listing text (empty for a selector that no
    // backend serves); the result is GetFTPDirectory's.
    std::int32_t list_directory(const char* Directory);
    // The last listing; valid until the next GetFTPDirectory.
    std::string& listing() noexcept { return listing_text_; }

    // Marks a transfer as running on this thread for its lifetime. The only host code
    // that runs then is its progress callback, and a call into the library from there
    // could release or reuse the very session the transfer is running on.
    class transfer_scope {
    public:
        transfer_scope() noexcept;
        ~transfer_scope();
        transfer_scope(const transfer_scope&) = delete;
        transfer_scope& operator=(const transfer_scope&) = delete;
    };

private:
    session() = default;
    template <class T> friend class never_destroyed;

    // Run when a thread that opened a socket session ends without releasing it.
    void release_socket_at_thread_exit() noexcept;
    static void arm_thread_exit_hook();
    struct thread_exit_hook;

    void release_socket() noexcept;

    // Serialises calls; a call from another thread while one runs fails at once. A
    // thread re-entering from inside its own call (a host window procedure run by a
    // socket wait) gets through, as it always did.
    std::recursive_mutex mutex_;
    session_settings settings_;
    vt::system_backend::winftp_backend engine_;
    std::unique_ptr<vt::socket_backend::sockftp_backend> socket_;
    // The thread that opened the socket session; no thread when there is none. Read
    // without the mutex by a thread that ends.
    std::atomic<std::thread::id> socket_owner_{};
    // The socket session's thread ended and took its objects with it.
    bool socket_gone_ = false;
    std::string listing_text_;
};

} // namespace vt::session
