// The session object: entering a call, opening and releasing backends, and the hook that
// releases a socket session when the thread that opened it ends.
#include "vt_ftplib/library/session.hpp"

#include "vt_ftplib/library/tls_settings.hpp"

#include "platform/kernel32.hpp"
#include "platform/message_queue.hpp"

#include <new>
#include <utility>

namespace vt::session {

// Holds a T that is constructed on first use and whose destructor never runs.
template <class T> class never_destroyed {
public:
    never_destroyed() { new (&storage_.value) T(); }
    ~never_destroyed() {}
    T& get() noexcept { return storage_.value; }

private:
    union holder {
        holder() {}
        ~holder() {}
        T value;
    } storage_;
};

namespace {

// Code exports that have no backend for the session's selector answer this.
constexpr std::int32_t no_backend_result = 1;

thread_local std::string last_error_text;
thread_local bool transfer_in_progress = false;

} // namespace

session& session::instance() {
    static never_destroyed<session> the_session;
    return the_session.get();
}

const std::string& session::last_error_message() noexcept {
    return last_error_text;
}
void session::set_last_error_message(std::string message) {
    last_error_text = std::move(message);
}
void session::clear_last_error_message() noexcept {
    last_error_text.clear();
}

session::transfer_scope::transfer_scope() noexcept {
    transfer_in_progress = true;
}
session::transfer_scope::~transfer_scope() {
    transfer_in_progress = false;
}

session::call session::enter() {
    if (transfer_in_progress)
        throw library_error("The FTP library cannot be called from a progress callback.");
    const std::thread::id owner = socket_owner_.load();
    if (owner != std::thread::id{} && owner != std::this_thread::get_id())
        throw library_error("The FTP session belongs to the thread that opened it; no other "
                            "thread can use it while it is open.");
    call lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock())
        throw library_error("The FTP library is busy with a call from another thread.");
    // The owner may have changed while this thread waited for nothing: look again.
    const std::thread::id now = socket_owner_.load();
    if (now != std::thread::id{} && now != std::this_thread::get_id())
        throw library_error("The FTP session belongs to the thread that opened it; no other "
                            "thread can use it while it is open.");
    return lock;
}

void session::require_session() const {
    if (settings_.SessionMode == 0)
        throw library_error("FTP Session wasn't initialized!");
}

backend* session::selected() {
    switch (settings_.SessionMode) {
    case VT_FTP_SESSION_SYSTEM:
        return &engine_;
    case VT_FTP_SESSION_SOCKET:
        if (socket_gone_)
            throw library_error("The socket FTP session ended with the thread that opened it.");
        return socket_.get();
    default:
        return nullptr;
    }
}

void session::release_socket() noexcept {
    socket_.reset();
    socket_owner_.store(std::thread::id{});
    socket_gone_ = false;
}

std::int32_t session::initialize(const session_settings& settings,
                                 const open_arguments& arguments) {
    // Reopening without FinalizeFTPSession: a socket session is released here whatever
    // follows it, so its client and sockets never outlive their session. The system
    // connection stays: the engine-only exports use it whatever the selector, until the
    // next system session or its FinalizeFTPSession.
    release_socket();
    settings_ = settings;
    read_tls_settings(settings_);
    switch (settings.SessionMode) {
    case VT_FTP_SESSION_SYSTEM:
        return engine_.open_session(settings_, arguments);
    case VT_FTP_SESSION_SOCKET: {
        // The loop first, then the hook: thread-local objects die in the reverse order
        // of their construction, so the hook releases the client while the loop lives.
        vt::platform::message_loop::current();
        socket_ = std::make_unique<vt::socket_backend::sockftp_backend>();
        socket_owner_.store(std::this_thread::get_id());
        // Armed after the login too, so that what the login created for this thread
        // (the resolver) is still there when the hook runs.
        struct arm_after {
            ~arm_after() { arm_thread_exit_hook(); }
        } arm;
        return socket_->open_session(settings_, arguments);
    }
    default:
        return no_backend_result;
    }
}

std::int32_t session::finalize() {
    struct settings_reset {
        session_settings& settings;
        ~settings_reset() { settings = {}; }
    } reset{settings_};
    switch (settings_.SessionMode) {
    case VT_FTP_SESSION_SYSTEM:
        return engine_.close_session();
    case VT_FTP_SESSION_SOCKET: {
        const std::int32_t result = socket_ ? socket_->close_session() : 0;
        release_socket();
        return result;
    }
    default:
        return 0;
    }
}

std::int32_t session::list_directory(const char* Directory) {
    listing_text_.clear();
    if (backend* b = selected())
        return b->list_directory(Directory, listing_text_);
    return static_cast<std::int32_t>(vt::platform::GetLastError());
}

struct session::thread_exit_hook {
    ~thread_exit_hook() { session::instance().release_socket_at_thread_exit(); }
};

void session::arm_thread_exit_hook() {
    // Constructed once per thread, on the first socket session the thread opens.
    static thread_local thread_exit_hook hook;
    (void)hook;
}

void session::release_socket_at_thread_exit() noexcept {
    if (socket_owner_.load() != std::this_thread::get_id())
        return;
    // No other thread gets past enter() while this one owns the socket session, so the
    // lock is free, or held by this thread (exit() from inside a call).
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    socket_.reset();
    socket_owner_.store(std::thread::id{});
    socket_gone_ = true;
}

} // namespace vt::session
