// The system engine's calls: check the arguments, find the handle, do the work, leave
// the code in the thread's last error. One lock makes the handle table safe to share
// between threads; the calls themselves are meant for one thread at a time.
#include "system_engine/wininet.hpp"

#include "ftp_protocol/reply_text.hpp"
#include "system_engine/find.hpp"
#include "system_engine/handle_table.hpp"

#include <cstring>
#include <mutex>
#include <new>
#include <optional>

namespace vt::platform::wininet {

namespace {

using namespace detail;

// What the calls share between them. The defaults are copied into a root handle when InternetOpenA
// makes it, and from there into each connection when InternetConnectA opens it, so a change at one
// level reaches what is made later, not what exists already.
struct engine_state {
    std::mutex mutex;
    handle_table handles;
    engine_timeouts defaults{default_connect_timeout_ms, default_send_timeout_ms,
                             default_receive_timeout_ms};
    DWORD default_family = VT_ADDRESS_FAMILY_ANY;
};

// Built on first use, which the language makes thread-safe for a local static. This does not take
// the lock itself: the helpers below use the table through it and rely on run() holding the mutex
// around them.
engine_state& engine() {
    static engine_state state;
    return state;
}

// Runs body under the engine's lock; its code becomes the thread's last error and the
// result is whether it was 0. No exception leaves.
template <class Body> BOOL run(Body&& body) noexcept {
    std::uint32_t r;
    try {
        // Inside the try, so that a failure to lock also becomes a code. The lock is held for the
        // whole body, network waits included, and std::mutex is not recursive: a body must never
        // call an entry point that goes through run() again.
        std::lock_guard lock(engine().mutex);
        r = body();
    } catch (const std::bad_alloc&) {
        r = ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        r = ERROR_INTERNET_INTERNAL_ERROR;
    }
    // Set after the guard has unlocked, as the last step, so nothing done for the call can
    // overwrite the code. A success stores 0 here; InternetCloseHandle undoes that.
    SetLastError(r);
    return r == 0 ? 1 : 0;
}

// Text that goes into a command line: present, and without CR or LF (which would let
// it carry commands of its own). An empty text is allowed only where it means something.
bool valid_text(const char* text, bool allow_empty) {
    if (text == nullptr) {
        return false;
    }
    if (text[0] == 0) {
        return allow_empty;
    }
    return std::strpbrk(text, "\r\n") == nullptr;
}

// For arguments the caller may leave out: null counts as "not given" and passes, where valid_text
// refuses it. CR and LF are still refused.
bool optional_text_ok(const char* text) {
    return text == nullptr || valid_text(text, true);
}

// A connection that can take a command now.
connection_object* idle_connection(HINTERNET h, std::uint32_t& error) {
    connection_object* c = engine().handles.get<connection_object>(h, error);
    if (c == nullptr) {
        return nullptr;
    }
    // Set by FtpOpenFileA and FtpFindFirstFileA, cleared by release_child. A find handle blocks
    // the connection as a file does, until it is closed.
    if (c->open_child != 0) {
        error = ERROR_FTP_TRANSFER_IN_PROGRESS;
        return nullptr;
    }
    // Whatever broke the control connection, later commands report it as aborted. The handle
    // itself stays in the table until the caller closes it.
    if (c->session->control().broken() != 0) {
        error = ERROR_INTERNET_CONNECTION_ABORTED;
        return nullptr;
    }
    return c;
}

// run() for a call on a connection that must be idle and usable.
template <class Body> BOOL run_on_connection(HINTERNET connection, Body&& body) noexcept {
    return run([&]() -> std::uint32_t {
        std::uint32_t error = 0;
        connection_object* c = idle_connection(connection, error);
        // The body can rely on c being non-null and idle, and runs with the lock held.
        return c == nullptr ? error : body(c);
    });
}

// A connection's single command on a name.
BOOL name_command(HINTERNET connection, const char* name, const char* verb,
                  bool allow_empty = false) noexcept {
    return run_on_connection(connection, [&](connection_object* c) -> std::uint32_t {
        // Checked after the connection, so a bad handle together with a bad name reports the
        // handle's error.
        if (!valid_text(name, allow_empty)) {
            return ERROR_INVALID_PARAMETER;
        }
        return c->session->simple(verb, name);
    });
}

// The transfer behind a file handle opened in the given direction, with a usable buffer
// and count; the count is zeroed first.
file_transfer* checked_transfer(HINTERNET file, bool writing, const void* buffer, DWORD size,
                                DWORD* count, std::uint32_t& error) {
    // Before the handle lookup, so that a call that fails on its handle, direction or buffer still
    // leaves the caller's count at 0 instead of an old value.
    if (count == nullptr) {
        error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    *count = 0;
    file_object* f = engine().handles.get<file_object>(file, error);
    if (f == nullptr) {
        return nullptr;
    }
    // The direction is fixed when FtpOpenFileA creates the transfer: reading from a handle opened
    // with GENERIC_WRITE, or writing to one opened with GENERIC_READ, ends here.
    if (f->transfer->writing() != writing) {
        error = ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
        return nullptr;
    }
    // A null buffer is accepted when size is 0, as there is nothing to copy.
    if (buffer == nullptr && size > 0) {
        error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return f->transfer.get();
}

// Ends h and everything opened from it, children first.
void destroy_tree(HINTERNET h) {
    // The entries have left the table by now and are ended one by one in the order remove_tree
    // gives. That order matters: a file_transfer is built on the session its connection owns, so
    // it has to go before the connection does.
    for (auto& entry : engine().handles.remove_tree(h)) {
        entry.reset();
    }
}

// A handle's parent connection no longer has a transfer in progress.
void release_child(HINTERNET parent, HINTERNET child) {
    std::uint32_t ignored = 0;
    if (connection_object* c = engine().handles.get<connection_object>(parent, ignored)) {
        // Compared first, so that closing a handle which is not the recorded child cannot mark a
        // busy connection as idle.
        if (c->open_child == child) {
            c->open_child = 0;
        }
    }
}

} // namespace

// Makes a root handle holding the proxy, timeouts and address family for later connections;
// nothing is connected here. The result of run() is not needed, because h stays 0 on every failure
// and the reason is in the last error.
HINTERNET InternetOpenA(const char* /*agent*/, DWORD access_type, const char* proxy,
                        const char* /*proxy_bypass*/, DWORD /*flags*/) noexcept {
    HINTERNET h = 0;
    run([&]() -> std::uint32_t {
        root_object root;
        switch (access_type) {
        case INTERNET_OPEN_TYPE_PRECONFIG:
        case 4: // preconfigured without automatic proxy discovery: the same for us
            root.proxy = system_ftp_proxy();
            break;
        case INTERNET_OPEN_TYPE_DIRECT:
            break;
        case INTERNET_OPEN_TYPE_PROXY: {
            if (proxy == nullptr) {
                return ERROR_INVALID_PARAMETER;
            }
            proxy_endpoint endpoint;
            // Three outcomes: a usable endpoint is stored, a text that names no proxy is accepted
            // and leaves the root as a direct one, and an unreadable text fails the call before
            // any handle exists.
            switch (parse_proxy_text(proxy, endpoint)) {
            case proxy_text_result::proxy:
                root.proxy = endpoint;
                break;
            case proxy_text_result::no_proxy:
                break;
            case proxy_text_result::invalid:
                return ERROR_INVALID_PARAMETER;
            }
            break;
        }
        default:
            return ERROR_INVALID_PARAMETER;
        }
        // Copies, taken now: setting an option on handle 0 later does not change this root.
        root.timeouts = engine().defaults;
        root.family = engine().default_family;
        // Parent 0 puts the handle at the top of its own tree; connections are added below it.
        h = engine().handles.add(0, std::move(root));
        return 0;
    });
    return h;
}

// Opens a session with the settings of the root handle and puts it in the table as that root's
// child. The session is fully open before it gets a handle, so a failed login or connect leaves
// nothing to close.
HINTERNET InternetConnectA(HINTERNET internet, const char* server, INTERNET_PORT port,
                           const char* user, const char* password, DWORD service, DWORD flags,
                           DWORD_PTR /*context*/) noexcept {
    HINTERNET h = 0;
    run([&]() -> std::uint32_t {
        std::uint32_t error = 0;
        root_object* root = engine().handles.get<root_object>(internet, error);
        if (root == nullptr) {
            return error;
        }
        // The server must be a non-empty text; user and password may be null or empty, which the
        // anonymous rules below then fill in.
        if (service != INTERNET_SERVICE_FTP || !valid_text(server, false) ||
            !optional_text_ok(user) || !optional_text_ok(password)) {
            return ERROR_INVALID_PARAMETER;
        }
        session_params params;
        params.server = server;
        // Port 0 means "not given" and becomes the usual FTP port, 21.
        params.port = port == INTERNET_INVALID_PORT_NUMBER ? INTERNET_DEFAULT_FTP_PORT : port;
        const bool anonymous = user == nullptr || user[0] == 0;
        params.user = anonymous ? "anonymous" : user;
        // A given password is used even for an anonymous login: no user with password "x" logs in
        // as anonymous with "x", and no user with no password as anonymous with "guest@". A named
        // user without a password gets no substitute, so "guest@" is never sent for a real
        // account.
        if (password != nullptr && password[0] != 0) {
            params.password = password;
        } else if (anonymous) {
            params.password = "guest@";
        }
        params.passive = (flags & INTERNET_FLAG_PASSIVE) != 0;
        params.proxy = root->proxy;
        params.timeouts = root->timeouts;
        params.family = static_cast<int>(root->family);
        params.tls = root->tls;
        auto session = std::make_unique<ftp_session>();
        // On failure the unique_ptr ends the session on the way out and h is still 0.
        if (const std::uint32_t r = session->open(params); r != 0) {
            return r;
        }
        // The 0 is open_child: a new connection has no transfer and can take a command.
        h = engine().handles.add(internet, connection_object{std::move(session), 0});
        return 0;
    });
    return h;
}

BOOL InternetCloseHandle(HINTERNET handle) noexcept {
    // Saved before run(), which would replace it with 0 on success.
    const DWORD previous = GetLastError();
    const BOOL ok = run([&]() -> std::uint32_t {
        handle_entry* entry = engine().handles.find(handle);
        if (entry == nullptr) {
            return ERROR_INVALID_HANDLE;
        }
        std::uint32_t r = 0;
        // Closing can fail and its code becomes the result, but the handle is removed all the
        // same, so a caller must not close it again after such a failure. This runs for the handle
        // passed in; files below a closed connection end through destroy_tree, so whoever needs a
        // transfer's result closes the file first.
        if (auto* file = std::get_if<file_object>(&entry->object)) {
            r = file->transfer->close();
        }
        // Read before destroy_tree, which removes the entry this pointer refers to.
        const HINTERNET parent = entry->parent;
        if (std::holds_alternative<file_object>(entry->object) ||
            std::holds_alternative<find_object>(entry->object)) {
            release_child(parent, handle);
        }
        destroy_tree(handle);
        return r;
    });
    if (ok) {
        // Closing is not an operation of its own: a success leaves the code as it was.
        SetLastError(previous);
    }
    return ok;
}

HINTERNET FtpOpenFileA(HINTERNET connection, const char* name, DWORD access, DWORD flags,
                       DWORD_PTR /*context*/) noexcept {
    HINTERNET h = 0;
    run_on_connection(connection, [&](connection_object* c) -> std::uint32_t {
        // Access must be exactly one of the two; both bits together are refused, since a transfer
        // runs in one direction.
        if (!valid_text(name, false) || (access != GENERIC_READ && access != GENERIC_WRITE)) {
            return ERROR_INVALID_PARAMETER;
        }
        const bool writing = access == GENERIC_WRITE;
        // The low two bits of flags hold the transfer type. ASCII gives 'A' and any other value
        // gives 'I', so flags of 0 means a binary transfer.
        const char type = (flags & 3) == FTP_TRANSFER_TYPE_ASCII ? 'A' : 'I';
        auto transfer = std::make_unique<file_transfer>(*c->session, writing);
        if (const std::uint32_t r = transfer->open(writing ? "STOR" : "RETR", name, type); r != 0) {
            return r;
        }
        h = engine().handles.add(connection, file_object{std::move(transfer)});
        // From here idle_connection refuses further commands on this connection until the handle
        // is closed.
        c->open_child = h;
        return 0;
    });
    return h;
}

BOOL InternetReadFile(HINTERNET file, void* buffer, DWORD size, DWORD* read) noexcept {
    return run([&]() -> std::uint32_t {
        std::uint32_t error = 0;
        file_transfer* t = checked_transfer(file, false, buffer, size, read, error);
        // *read is already 0 at this point, and the transfer fills in how much it delivered.
        return t == nullptr ? error : t->read(buffer, size, *read);
    });
}

BOOL InternetWriteFile(HINTERNET file, const void* buffer, DWORD size, DWORD* written) noexcept {
    return run([&]() -> std::uint32_t {
        std::uint32_t error = 0;
        file_transfer* t = checked_transfer(file, true, buffer, size, written, error);
        if (t == nullptr) {
            return error;
        }
        const std::uint32_t r = t->write(buffer, size);
        // All or nothing: the count becomes the full size on success and stays 0 on failure, even
        // if part of the data had gone out by then.
        if (r == 0) {
            *written = size;
        }
        return r;
    });
}

BOOL FtpDeleteFileA(HINTERNET connection, const char* name) noexcept {
    return name_command(connection, name, "DELE");
}

BOOL FtpRemoveDirectoryA(HINTERNET connection, const char* name) noexcept {
    return name_command(connection, name, "RMD");
}

BOOL FtpCreateDirectoryA(HINTERNET connection, const char* name) noexcept {
    return name_command(connection, name, "MKD");
}

BOOL FtpRenameFileA(HINTERNET connection, const char* existing, const char* new_name) noexcept {
    return run_on_connection(connection, [&](connection_object* c) -> std::uint32_t {
        // Both names are checked before anything is sent, so a bad new name cannot leave the
        // server with an RNFR that no RNTO follows.
        if (!valid_text(existing, false) || !valid_text(new_name, false)) {
            return ERROR_INVALID_PARAMETER;
        }
        // A server that accepts RNFR answers 350, an intermediate reply, hence the 3. Any other
        // outcome stops here and RNTO is not sent.
        if (const std::uint32_t r = c->session->simple("RNFR", existing, 3); r != 0) {
            return r;
        }
        return c->session->simple("RNTO", new_name);
    });
}

// Collects the whole result before the handle exists, so InternetFindNextFileA works from memory
// and sends nothing to the server.
HINTERNET FtpFindFirstFileA(HINTERNET connection, const char* search, WIN32_FIND_DATAA* data,
                            DWORD /*flags*/, DWORD_PTR /*context*/) noexcept {
    HINTERNET h = 0;
    run_on_connection(connection, [&](connection_object* c) -> std::uint32_t {
        if (!optional_text_ok(search)) {
            return ERROR_INVALID_PARAMETER;
        }
        find_object find;
        if (const std::uint32_t r =
                find_entries(*c->session, search == nullptr ? "" : search, find.entries);
            r != 0) {
            return r;
        }
        // Block 0 is taken without a size check, so this depends on find_entries reporting a
        // search without entries as an error.
        if (data != nullptr) {
            *data = find.entries.block(0);
        }
        // The first entry counts as delivered even when data is null, so the next call continues
        // with the second.
        find.next = 1;
        h = engine().handles.add(connection, std::move(find));
        c->open_child = h;
        return 0;
    });
    return h;
}

BOOL InternetFindNextFileA(HINTERNET find, void* data) noexcept {
    return run([&]() -> std::uint32_t {
        std::uint32_t error = 0;
        find_object* f = engine().handles.get<find_object>(find, error);
        if (f == nullptr) {
            return error;
        }
        if (data == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        // With three entries, FtpFindFirstFileA hands out 0 and sets next to 1, two calls here
        // hand out 1 and 2, and the following one finds next at 3 and stops. next does not move
        // then, so further calls give the same answer.
        if (f->next >= f->entries.size()) {
            return ERROR_NO_MORE_FILES;
        }
        const WIN32_FIND_DATAA block = f->entries.block(f->next++);
        // data is untyped, so the block is copied as bytes, which asks no alignment of it. It must
        // have room for a whole WIN32_FIND_DATAA.
        std::memcpy(data, &block, sizeof block);
        return 0;
    });
}

namespace {

// The entries of a search as find-data blocks, straight to the caller's sink.
class block_sink final : public entry_sink {
public:
    // Keeps a reference: the caller's sink has to outlive this object, which lives for one
    // VtFtpFindEachFileA call.
    explicit block_sink(find_data_sink& sink) : sink_(sink) {}
    bool add(const listing_entry& entry) override {
        // An entry that cannot be expressed as find data is refused and does not reach the sink,
        // nor does it count as taken.
        if (!to_find_data(entry, block_)) {
            return false;
        }
        sink_.take(block_);
        taken_ = true;
        return true;
    }
    // Passes the restart on, because entries already handed over cannot be taken back from here;
    // the sink has to drop them itself.
    void clear() override {
        sink_.restart();
        taken_ = false;
    }
    bool empty() const override { return !taken_; }

private:
    find_data_sink& sink_;
    // One block serves all entries and the next add overwrites it, so a sink that needs an entry
    // later keeps its own copy.
    WIN32_FIND_DATAA block_; // the entry being handed over
    bool taken_ = false;
};

} // namespace

// Like FtpFindFirstFileA, but without a handle: entries go to the sink during the call, and the
// connection is idle again afterwards. The sink runs while the engine's lock is held, so it must
// not call back into the engine. An exception from it that reaches run() becomes an error code.
BOOL VtFtpFindEachFileA(HINTERNET connection, const char* search, find_data_sink& sink) noexcept {
    return run_on_connection(connection, [&](connection_object* c) -> std::uint32_t {
        if (!optional_text_ok(search)) {
            return ERROR_INVALID_PARAMETER;
        }
        block_sink blocks(sink);
        return find_entries(*c->session, search == nullptr ? "" : search, blocks);
    });
}

BOOL FtpGetCurrentDirectoryA(HINTERNET connection, char* buffer, DWORD* length) noexcept {
    return run_on_connection(connection, [&](connection_object* c) -> std::uint32_t {
        if (buffer == nullptr || length == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        ftp_reply reply;
        if (const std::uint32_t r = c->session->exchange("PWD", "", reply); r != 0) {
            return r;
        }
        const std::optional<std::string> path = ftp_protocol::quoted_path(reply.text);
        // Both are needed: the 257 code and a quoted path in its text. A reply lacking either is
        // reported as an extended error, not as an empty path.
        if (reply.code != 257 || !path) {
            return ERROR_INTERNET_EXTENDED_ERROR;
        }
        // The length counts the terminator when the buffer is too small, but not on success. For
        // "/pub", a length of 4 fails and comes back as 5; a length of 5 copies five bytes and
        // comes back as 4. A retry asks the server again, as the path is not kept.
        if (path->size() + 1 > *length) {
            *length = static_cast<DWORD>(path->size() + 1);
            return ERROR_INSUFFICIENT_BUFFER;
        }
        std::memcpy(buffer, path->c_str(), path->size() + 1);
        *length = static_cast<DWORD>(path->size());
        return 0;
    });
}

BOOL FtpSetCurrentDirectoryA(HINTERNET connection, const char* path) noexcept {
    // An empty path goes to the server as a bare CWD; it decides what that means.
    return name_command(connection, path, "CWD", true);
}

// Works without run(): it needs no handle and no lock, since the last response belongs to the
// calling thread. It still replaces the thread's last error, so a caller reads the code of the
// failed call before coming here.
BOOL InternetGetLastResponseInfoA(DWORD* error, char* buffer, DWORD* length) noexcept {
    std::uint32_t r = 0;
    if (error == nullptr || length == nullptr) {
        r = ERROR_INVALID_PARAMETER;
    } else {
        const last_response& last = thread_last_response();
        *error = last.code;
        // Unlike FtpGetCurrentDirectoryA, a null buffer is a way to ask for the size: for a text
        // of 10 characters, length comes back as 11 with ERROR_INSUFFICIENT_BUFFER. The response
        // code is already stored by then.
        if (buffer == nullptr || last.text.size() + 1 > *length) {
            *length = static_cast<DWORD>(last.text.size() + 1);
            r = ERROR_INSUFFICIENT_BUFFER;
        } else {
            std::memcpy(buffer, last.text.c_str(), last.text.size() + 1);
            *length = static_cast<DWORD>(last.text.size());
        }
    }
    SetLastError(r);
    return r == 0 ? 1 : 0;
}

namespace {

// The value of an option that is one DWORD: 0, or why the buffer does not hold one.
std::uint32_t read_dword_option(const void* buffer, DWORD length, DWORD& value) {
    if (buffer == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // The size must match exactly; a larger buffer is refused too.
    if (length != sizeof(DWORD)) {
        return ERROR_INTERNET_BAD_OPTION_LENGTH;
    }
    std::memcpy(&value, buffer, sizeof value);
    return 0;
}

// VT_INTERNET_OPTION_ADDRESS_FAMILY: where it goes (handle 0 or a root handle) and which values it
// takes. A connection is already connected, so its family cannot change.
std::uint32_t set_address_family(HINTERNET internet, DWORD value) {
    if (value != VT_ADDRESS_FAMILY_ANY && value != VT_ADDRESS_FAMILY_IPV4 &&
        value != VT_ADDRESS_FAMILY_IPV6) {
        return ERROR_INVALID_PARAMETER;
    }
    if (internet == 0) {
        // Applies to roots opened from now on; existing ones keep the family they copied.
        engine().default_family = value;
        return 0;
    }
    handle_entry* entry = engine().handles.find(internet);
    if (entry == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    auto* root = std::get_if<root_object>(&entry->object);
    if (root == nullptr) {
        return ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
    }
    // Read by InternetConnectA, so it takes effect with the next connection opened from this root.
    root->family = value;
    return 0;
}

// Replaces the TLS settings of a root handle, for connections opened from it later. The new
// request is built completely and stored as the last step, so any refusal leaves the old settings
// in force. There is no engine-wide default for TLS, so handle 0 has no special meaning here.
std::uint32_t set_tls_option(HINTERNET internet, const void* buffer, DWORD length) {
    if (buffer == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (length != sizeof(VT_INTERNET_TLS_SETTINGS)) {
        return ERROR_INTERNET_BAD_OPTION_LENGTH;
    }
    VT_INTERNET_TLS_SETTINGS given{};
    // This copies the pointers, not the texts behind them, so the caller's strings must stay valid
    // until the call returns.
    std::memcpy(&given, buffer, sizeof given);
    std::uint32_t error = 0;
    root_object* root = engine().handles.get<root_object>(internet, error);
    if (root == nullptr) {
        return error;
    }
    tls_request request;
    switch (given.Mode) {
    case VT_TLS_MODE_NONE:
        request.use = tls_request::mode::none;
        break;
    case VT_TLS_MODE_EXPLICIT:
        request.use = tls_request::mode::explicit_tls;
        break;
    case VT_TLS_MODE_IMPLICIT:
        request.use = tls_request::mode::implicit_tls;
        break;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    request.protect_data = given.ProtectData != 0;
    request.settings.verify = given.Verify != 0;
    // Null and empty are both accepted and end up as an empty setting below; a text with CR or LF
    // is refused.
    for (const char* text : {given.CaFile, given.MinVersion, given.MaxVersion}) {
        if (text != nullptr && !valid_text(text, true)) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    request.settings.ca_file = given.CaFile != nullptr ? given.CaFile : "";
    request.settings.min_version = given.MinVersion != nullptr ? given.MinVersion : "";
    request.settings.max_version = given.MaxVersion != nullptr ? given.MaxVersion : "";
    root->tls = std::move(request);
    return 0;
}

} // namespace

BOOL InternetSetOptionA(HINTERNET internet, DWORD option, void* buffer, DWORD length) noexcept {
    return run([&]() -> std::uint32_t {
        if (option == VT_INTERNET_OPTION_ADDRESS_FAMILY) {
            DWORD value = 0;
            if (const std::uint32_t r = read_dword_option(buffer, length, value); r != 0) {
                return r;
            }
            return set_address_family(internet, value);
        }
        if (option == VT_INTERNET_OPTION_TLS) {
            return set_tls_option(internet, buffer, length);
        }
        // Unknown options are turned away before the buffer or the handle is looked at. The switch
        // at the end relies on this list.
        if (option != INTERNET_OPTION_CONNECT_TIMEOUT && option != INTERNET_OPTION_SEND_TIMEOUT &&
            option != INTERNET_OPTION_RECEIVE_TIMEOUT &&
            option != INTERNET_OPTION_DATA_SEND_TIMEOUT &&
            option != INTERNET_OPTION_DATA_RECEIVE_TIMEOUT) {
            return ERROR_INTERNET_INVALID_OPTION;
        }
        DWORD value = 0;
        if (const std::uint32_t r = read_dword_option(buffer, length, value); r != 0) {
            return r;
        }
        engine_timeouts* target = nullptr;
        if (internet == 0) {
            // Roots opened later start with the changed value; existing handles are not touched.
            target = &engine().defaults;
        } else {
            handle_entry* entry = engine().handles.find(internet);
            if (entry == nullptr) {
                return ERROR_INVALID_HANDLE;
            }
            if (auto* root = std::get_if<root_object>(&entry->object)) {
                target = &root->timeouts;
            } else if (auto* c = std::get_if<connection_object>(&entry->object)) {
                // A connection's own timeouts are changed in place, without affecting its root or
                // the root's other connections.
                target = &c->session->control().timeouts;
            } else {
                return ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
            }
        }
        switch (option) {
        case INTERNET_OPTION_CONNECT_TIMEOUT:
            target->connect_ms = value;
            break;
        case INTERNET_OPTION_SEND_TIMEOUT:
        // Control and data connections share one send timeout, so setting either option sets both,
        // and the later call wins. Receiving works the same way.
        case INTERNET_OPTION_DATA_SEND_TIMEOUT:
            target->send_ms = value;
            break;
        // Just the two receive options can get here, thanks to the check above. An option added to
        // that check needs its own case, or it would change the receive timeout.
        default:
            target->receive_ms = value;
            break;
        }
        return 0;
    });
}

} // namespace vt::platform::wininet
