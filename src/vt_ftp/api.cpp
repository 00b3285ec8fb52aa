// The vt_ftp exports: check the handle, run the call with the handle's trace and cancel
// event in place, keep the texts for the caller. No exception leaves.
#include "vt_ftp/results.hpp"
#include "vt_ftp/session.hpp"

#include <new>

// Exported calls that work on a handle wrap their arguments in a lambda and pass it to run(),
// which brackets it with the engine's begin_call() and end_call() and turns exceptions into result
// codes. The code, reply and error that run() leaves in the handle are what the plain accessors
// return afterwards. Those accessors bypass run(), which would clear the error they are asked for.
// The constructor gives the socket engine for every kind but VT_FTP_ENGINE_SYSTEM, so vt_ftp_new()
// refuses unknown kinds before it gets here.
vt_ftp::vt_ftp(int kind) : engine_kind(kind) {
    engine = kind == VT_FTP_ENGINE_SYSTEM ? vt::handle_api::make_system_engine()
                                          : vt::handle_api::make_socket_engine();
}

namespace {

using namespace vt::handle_api;

// Runs one call on a handle: clears the error and a cancel left from before, then keeps
// the reply and the error for the caller.
template <class Body> int run(vt_ftp* s, Body&& body) noexcept {
    if (s == nullptr) {
        return VT_FTP_E_USAGE;
    }
    int rc;
    try {
        s->error.clear();
        // A cancel raised before this point is dropped; only one that arrives while the call runs
        // can end it.
        s->cancel.clear();
        const vt::platform::trace::thread_scope trace(&s->trace);
        s->engine->begin_call(s->cancel);
        try {
            rc = body(*s);
        } catch (...) {
            // Pairs with begin_call() when the body throws; the rethrow then lets the outer
            // handlers choose the result.
            s->engine->end_call();
            throw;
        }
        s->engine->end_call();
        // Skipped when the body throws, so the handle then still holds the reply of an earlier
        // call.
        s->last_reply_code = s->engine->reply_code();
        s->last_reply = s->engine->reply_text();
    } catch (const std::bad_alloc&) {
        rc = VT_FTP_E_NOMEM;
        s->error = "out of memory";
    } catch (...) {
        rc = VT_FTP_E_PROTOCOL;
        s->error = "internal error";
    }
    if (rc == VT_FTP_OK) {
        // A body may have written a reason on its way to success; after VT_FTP_OK the caller reads
        // an empty error.
        s->error.clear();
    } else if (s->error.empty()) {
        // Gives a failure that came without its own reason the general text for its code.
        s->error = result_text(rc);
    }
    return rc;
}

} // namespace

extern "C" {

VT_FTP_API const char* vt_ftp_strerror(int result) {
    return result_text(result);
}

VT_FTP_API vt_ftp* vt_ftp_new(int engine) {
    if (engine != VT_FTP_ENGINE_SYSTEM && engine != VT_FTP_ENGINE_SOCKET) {
        return nullptr;
    }
    try {
        // The constructor allocates an engine and may throw; the caller sees nullptr, as for an
        // unknown kind.
        return new vt_ftp(engine);
    } catch (...) {
        return nullptr;
    }
}

VT_FTP_API void vt_ftp_free(vt_ftp* s) {
    if (s == nullptr) {
        return;
    }
    if (s->connected) {
        // The result is ignored, since the handle goes away whether or not the server answers.
        run(s, [](vt_ftp& h) { return quit(h); });
    }
    try {
        delete s;
    } catch (...) {
    }
}

VT_FTP_API int vt_ftp_set(vt_ftp* s, const char* name, const char* value) {
    return run(s, [&](vt_ftp& h) { return set_option(h, name, value); });
}

VT_FTP_API int vt_ftp_connect(vt_ftp* s, const char* host, int port, const char* user,
                              const char* password) {
    return run(s, [&](vt_ftp& h) { return connect(h, host, port, user, password); });
}

VT_FTP_API int vt_ftp_quit(vt_ftp* s) {
    return run(s, [](vt_ftp& h) { return quit(h); });
}

VT_FTP_API int vt_ftp_list(vt_ftp* s, const char* dir, vt_ftp_entry_fn fn, void* user) {
    return run(s, [&](vt_ftp& h) { return list(h, dir, fn, user); });
}

VT_FTP_API int vt_ftp_list_raw(vt_ftp* s, const char* dir, vt_ftp_data_fn fn, void* user) {
    return run(s, [&](vt_ftp& h) { return list_raw(h, dir, fn, user); });
}

VT_FTP_API int vt_ftp_get(vt_ftp* s, const char* remote, const char* local, int flags,
                          vt_ftp_progress_fn fn, void* user) {
    return run(s, [&](vt_ftp& h) { return get(h, remote, local, flags, fn, user); });
}

VT_FTP_API int vt_ftp_get_to(vt_ftp* s, const char* remote, uint64_t offset, vt_ftp_data_fn sink,
                             void* user) {
    return run(s, [&](vt_ftp& h) { return get_to(h, remote, offset, sink, user); });
}

VT_FTP_API int vt_ftp_put(vt_ftp* s, const char* local, const char* remote, int flags,
                          vt_ftp_progress_fn fn, void* user) {
    return run(s, [&](vt_ftp& h) { return put(h, local, remote, flags, fn, user); });
}

VT_FTP_API int vt_ftp_delete(vt_ftp* s, const char* path) {
    // The 0 accepts any 2xx reply, so 200 and 250 both count as done.
    return run(s, [&](vt_ftp& h) { return simple_command(h, "DELE", path, 0); });
}

VT_FTP_API int vt_ftp_mkdir(vt_ftp* s, const char* path) {
    return run(s, [&](vt_ftp& h) { return simple_command(h, "MKD", path, 0); });
}

VT_FTP_API int vt_ftp_rmdir(vt_ftp* s, const char* path) {
    return run(s, [&](vt_ftp& h) { return simple_command(h, "RMD", path, 0); });
}

VT_FTP_API int vt_ftp_rename(vt_ftp* s, const char* from, const char* to) {
    return run(s, [&](vt_ftp& h) { return rename(h, from, to); });
}

VT_FTP_API int vt_ftp_cwd(vt_ftp* s, const char* dir) {
    return run(s, [&](vt_ftp& h) { return simple_command(h, "CWD", dir, 0); });
}

VT_FTP_API int vt_ftp_pwd(vt_ftp* s, const char** dir) {
    return run(s, [&](vt_ftp& h) { return pwd(h, dir); });
}

VT_FTP_API int vt_ftp_size(vt_ftp* s, const char* path, uint64_t* size_out) {
    return run(s, [&](vt_ftp& h) { return size(h, path, size_out); });
}

VT_FTP_API int vt_ftp_mtime(vt_ftp* s, const char* path, int64_t* mtime_out) {
    return run(s, [&](vt_ftp& h) { return mtime(h, path, mtime_out); });
}

VT_FTP_API int vt_ftp_quote(vt_ftp* s, const char* command) {
    return run(s, [&](vt_ftp& h) { return quote(h, command); });
}

VT_FTP_API int vt_ftp_reply_code(const vt_ftp* s) {
    return s == nullptr ? 0 : s->last_reply_code;
}

VT_FTP_API const char* vt_ftp_reply(const vt_ftp* s) {
    // The pointer leads into the handle's own string, which the next call through run() replaces;
    // copy the text to keep it longer.
    return s == nullptr ? "" : s->last_reply.c_str();
}

VT_FTP_API const char* vt_ftp_error(const vt_ftp* s) {
    return s == nullptr ? "" : s->error.c_str();
}

VT_FTP_API void vt_ftp_cancel(vt_ftp* s) {
    // Only an atomic store and a write(): safe from another thread and a signal handler.
    if (s != nullptr) {
        // Must not go through run(), which would clear the very cancel being raised and enter the
        // engine during another call.
        s->cancel.raise();
    }
}

} // extern "C"
