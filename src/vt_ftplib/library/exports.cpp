// The dispatching exports: each clears the thread's error message, checks the session
// where due, hands its arguments unchanged to the backend the selector names and
// returns the backend's result, or the selector's fallback result when none serves it.
// Errors never cross the C boundary: `guarded` turns them into the failure results
// listed in the public header and keeps the message for GetLastFTPError.
#include "platform/kernel32.hpp"
#include "vt_ftplib.h"
#include "vt_ftplib/export_guard.hpp"
#include "vt_ftplib/library/session_backends.hpp"
#include "vt_ftplib/session_settings.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

using vt::session::backend;
using vt::session::backend_for;
using vt::session::guarded;
using vt::session::RequireSession;
using vt::session::SessionMode;

namespace {

// Code exports that have no backend for the session's selector answer this.
constexpr std::int32_t no_backend_result = 1;

// The callbacks below this value are never called (null included).
constexpr std::uintptr_t lowest_callback_address = 65536;

// The last listing handed out by GetFTPDirectory; kept until the next listing.
std::string listing_text;

backend* session_backend() {
    return backend_for(SessionMode());
}

ProgressCallback usable_callback(ProgressCallback Callback) {
    if (reinterpret_cast<std::uintptr_t>(Callback) < lowest_callback_address)
        return nullptr;
    return Callback;
}

template <class Operation> std::int32_t dispatch_code(Operation&& operation) {
    return guarded<std::int32_t>(VT_FTP_ERROR_RAISED, [&] {
        RequireSession();
        backend* b = session_backend();
        return b ? operation(*b) : no_backend_result;
    });
}

// The transfers answer 1 for every error, the session check's included. While one
// runs, the host's callback may run, and every export it calls is refused.
template <class Operation> std::int32_t dispatch_transfer(Operation&& operation) {
    return guarded<std::int32_t>(1, [&] {
        RequireSession();
        backend* b = session_backend();
        if (!b)
            return no_backend_result;
        const vt::session::transfer_scope running;
        return operation(*b);
    });
}

} // namespace

extern "C" {

VT_EXPORT std::int32_t VT_STDCALL InitializeFTPSession(
    std::uint8_t SessionMode, std::uint8_t ProxyMode, const char* Server, const char* User,
    const char* Password, const char* ServerPort, const char* ProxyHost, const char* ProxyPort,
    std::int32_t /*Reserved1*/, std::int32_t /*Reserved2*/, std::uint8_t PassiveMode) {
    return guarded<std::int32_t>(VT_FTP_ERROR_RAISED, [&] {
        // Reopening without FinalizeFTPSession: each backend's open releases what its
        // own earlier session left. A socket session is released here too when another
        // selector follows it, so its client and sockets never outlive their session.
        // The system connection stays: the system-only exports use it whatever the
        // selector, until the next system session or its FinalizeFTPSession.
        if (vt::session::SessionMode() == VT_FTP_SESSION_SOCKET &&
            SessionMode != VT_FTP_SESSION_SOCKET)
            backend_for(VT_FTP_SESSION_SOCKET)->close_session();
        vt::session::store_settings(SessionMode, ProxyMode, PassiveMode);
        backend* b = backend_for(SessionMode);
        if (!b)
            return no_backend_result;
        return b->open_session(Server, User, Password, ServerPort, ProxyHost, ProxyPort);
    });
}

VT_EXPORT std::int32_t VT_STDCALL FinalizeFTPSession(void) {
    return guarded<std::int32_t>(VT_FTP_ERROR_RAISED, [] {
        struct settings_reset {
            ~settings_reset() { vt::session::clear_settings(); }
        } reset;
        backend* b = session_backend();
        return b ? b->close_session() : 0;
    });
}

VT_EXPORT std::int32_t VT_STDCALL GetFTPDirectory(const char* Directory, char** Listing,
                                                  std::int32_t* ListingLength) {
    bool completed = false;
    const std::int32_t result = guarded<std::int32_t>(VT_FTP_ERROR_RAISED, [&] {
        listing_text.clear();
        RequireSession();
        if (!Listing || !ListingLength)
            throw vt::session::library_error("GetFTPDirectory needs the addresses of "
                                             "Listing and ListingLength");
        if (backend* b = session_backend())
            b->list_directory(Directory, listing_text);
        // The result is the system error code the backend left, not a status of ours.
        const auto code = static_cast<std::int32_t>(vt::platform::GetLastError());
        completed = true;
        return code;
    });
    if (!completed)
        listing_text.clear();
    if (Listing)
        *Listing = listing_text.data();
    if (ListingLength) {
        constexpr auto longest = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
        *ListingLength = static_cast<std::int32_t>(std::min(listing_text.size(), longest));
    }
    return result;
}

VT_EXPORT std::int32_t VT_STDCALL UploadFTPFile(const char* LocalFile, const char* RemoteFile,
                                                ProgressCallback Callback, std::int32_t UserData) {
    return dispatch_transfer([&](backend& b) {
        return b.upload(LocalFile, RemoteFile, usable_callback(Callback), UserData);
    });
}

VT_EXPORT std::int32_t VT_STDCALL DownloadFTPFile(const char* LocalFile, const char* RemoteFile,
                                                  ProgressCallback Callback,
                                                  std::int32_t UserData) {
    return dispatch_transfer([&](backend& b) {
        return b.download(LocalFile, RemoteFile, usable_callback(Callback), UserData);
    });
}

VT_EXPORT std::int32_t VT_STDCALL DeleteFTPFile(const char* RemoteFile) {
    return dispatch_code([&](backend& b) { return b.delete_file(RemoteFile); });
}

VT_EXPORT std::int32_t VT_STDCALL DeleteFTPFolder(const char* RemoteFolder) {
    return dispatch_code([&](backend& b) { return b.delete_folder(RemoteFolder); });
}

VT_EXPORT std::int32_t VT_STDCALL RenameFTPFile(const char* OldName, const char* NewName) {
    return dispatch_code([&](backend& b) { return b.rename(OldName, NewName); });
}

VT_EXPORT std::int32_t VT_STDCALL CreateFTPFolder(const char* RemoteFolder) {
    return dispatch_code([&](backend& b) { return b.create_folder(RemoteFolder); });
}

VT_EXPORT std::int32_t VT_STDCALL ExistsFTPFile(const char* RemoteFile) {
    return guarded<std::int32_t>(0, [&] {
        RequireSession();
        return vt::session::probe_file(RemoteFile);
    });
}

VT_EXPORT const char* VT_STDCALL GetLastFTPResponse(void) {
    return guarded<const char*>(nullptr, [] {
        RequireSession();
        backend* b = session_backend();
        return b ? b->last_response() : nullptr;
    });
}

VT_EXPORT const char* VT_STDCALL GetLastFTPError(void) {
    const std::string& message = vt::session::last_error_message();
    return message.empty() ? nullptr : message.c_str();
}

} // extern "C"
