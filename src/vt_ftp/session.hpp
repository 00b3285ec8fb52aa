// A vt_ftp handle: its options, its engine, the texts it hands out, and the calls of the
// interface built on the engine's connect, command and transfers.
#pragma once

#include "platform/cancel_event.hpp"
#include "platform/protocol_trace.hpp"
#include "vt_ftp.h"
#include "vt_ftp/engine.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vt::handle_api {

struct session_options {
    bool passive = true;
    int ip = 0;
    std::uint32_t timeout_s = 30;
    std::uint32_t connect_timeout_s = 30;
    proxy_spec proxy;
    std::string trace;
    std::uint64_t max_listing = 268435456;
    bool trust_pasv_address = false;
    bool check_data_peer = true;
    bool utf8 = true;
    std::string tls; // "" (none), "explicit" or "implicit"
    bool tls_verify = true;
    std::string tls_ca_file; // "": the system's CA store
    bool tls_clear_data = false;
};

// What the server said it offers in its FEAT reply.
struct server_features {
    bool mlsd = false;
    bool utf8 = false;
};

} // namespace vt::handle_api

struct vt_ftp {
    explicit vt_ftp(int engine_kind);

    int engine_kind;
    std::unique_ptr<vt::handle_api::engine> engine;
    vt::handle_api::session_options options;
    vt::handle_api::server_features features;
    vt::platform::trace_sink trace;
    vt::platform::cancel_event cancel;
    bool connected = false;
    // The stdio buffer lent to the local file of each transfer, made at the first one:
    // one per file would cost an allocation and fresh pages per small file.
    std::unique_ptr<char[]> file_buffer;

    // The texts handed out, valid until the next call.
    int last_reply_code = 0;
    std::string last_reply;
    std::string error;
    std::string pwd;
};

namespace vt::handle_api {

// The calls, with their arguments checked by the caller for null handles only. Each
// returns a vt_ftp result and leaves the reason in s.error on failure.
int set_option(vt_ftp& s, const char* name, const char* value);
int connect(vt_ftp& s, const char* host, int port, const char* user, const char* password);
int quit(vt_ftp& s);
int list(vt_ftp& s, const char* dir, vt_ftp_entry_fn fn, void* user);
int list_raw(vt_ftp& s, const char* dir, vt_ftp_data_fn fn, void* user);
int get(vt_ftp& s, const char* remote, const char* local, int flags, vt_ftp_progress_fn fn,
        void* user);
int get_to(vt_ftp& s, const char* remote, std::uint64_t offset, vt_ftp_data_fn sink, void* user);
int put(vt_ftp& s, const char* local, const char* remote, int flags, vt_ftp_progress_fn fn,
        void* user);
int simple_command(vt_ftp& s, std::string_view verb, const char* path, int want_code);
int rename(vt_ftp& s, const char* from, const char* to);
int pwd(vt_ftp& s, const char** dir);
int size(vt_ftp& s, const char* path, std::uint64_t* size);
int mtime(vt_ftp& s, const char* path, std::int64_t* mtime);
int quote(vt_ftp& s, const char* command);

// A text that may go into a command line: present and free of CR and LF. On failure
// s.error names `what`.
bool command_text_ok(vt_ftp& s, const char* text, std::string_view what, bool allow_empty);
// VT_FTP_OK when connected, else VT_FTP_E_USAGE with the reason.
int require_connection(vt_ftp& s);

} // namespace vt::handle_api
