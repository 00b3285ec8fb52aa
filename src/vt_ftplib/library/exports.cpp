// The seventeen exports and GetLastFTPError. Each one validates what it must, hands its
// arguments unchanged to the session (and through it to the backend the selector names,
// or to the engine connection for the engine-only exports) and returns the result.
// Errors never cross the C boundary: `guarded` turns them into the failure results
// listed in the public header and keeps the message for GetLastFTPError.
#include "vt_ftplib.h"
#include "vt_ftplib/library/export_guard.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

using vt::session::backend;
using vt::session::guarded;
using vt::session::library_error;
using vt::session::session;

namespace {

// Code exports that have no backend for the session's selector answer this.
constexpr std::int32_t no_backend_result = 1;

// The callbacks below this value are never called (null included).
constexpr std::uintptr_t lowest_callback_address = 65536;

ProgressCallback usable_callback(ProgressCallback Callback) {
    if (reinterpret_cast<std::uintptr_t>(Callback) < lowest_callback_address)
        return nullptr;
    return Callback;
}

template <class Operation> std::int32_t dispatch_code(Operation&& operation) {
    return guarded<std::int32_t>(VT_FTP_ERROR_RAISED, [&](session& s) {
        s.require_session();
        backend* b = s.selected();
        return b ? operation(*b) : no_backend_result;
    });
}

// The transfers answer 1 for every error, the session check's included. While one
// runs, the host's callback may run, and every export it calls is refused.
template <class Operation> std::int32_t dispatch_transfer(Operation&& operation) {
    return guarded<std::int32_t>(1, [&](session& s) {
        s.require_session();
        backend* b = s.selected();
        if (!b)
            return no_backend_result;
        const session::transfer_scope running;
        return operation(*b);
    });
}

FTPSearchRecord& record_at(FTPSearchRecord* Record) {
    if (!Record)
        throw library_error("The search record must not be null.");
    return *Record;
}

} // namespace

extern "C" {

VT_EXPORT std::int32_t VT_STDCALL InitializeFTPSession(
    std::uint8_t SessionMode, std::uint8_t ProxyMode, const char* Server, const char* User,
    const char* Password, const char* ServerPort, const char* ProxyHost, const char* ProxyPort,
    std::int32_t /*Reserved1*/, std::int32_t /*Reserved2*/, std::uint8_t PassiveMode) {
    return guarded<std::int32_t>(VT_FTP_ERROR_RAISED, [&](session& s) {
        vt::session::session_settings settings;
        settings.SessionMode = SessionMode;
        settings.ProxyMode = ProxyMode;
        settings.PassiveMode = PassiveMode;
        return s.initialize(settings, {Server, User, Password, ServerPort, ProxyHost, ProxyPort});
    });
}

VT_EXPORT std::int32_t VT_STDCALL FinalizeFTPSession(void) {
    return guarded<std::int32_t>(VT_FTP_ERROR_RAISED, [](session& s) { return s.finalize(); });
}

VT_EXPORT std::int32_t VT_STDCALL GetFTPDirectory(const char* Directory, char** Listing,
                                                  std::int32_t* ListingLength) {
    // Handed out when the call could not use the session's text (another thread owns
    // it); per thread, and reset each time in case the host wrote into it.
    static thread_local char no_listing[1];
    no_listing[0] = '\0';
    char* text = no_listing;
    std::size_t length = 0;
    const std::int32_t result = guarded<std::int32_t>(VT_FTP_ERROR_RAISED, [&](session& s) {
        std::string& listing = s.listing();
        listing.clear();
        text = listing.data();
        s.require_session();
        if (!Listing || !ListingLength)
            throw library_error("GetFTPDirectory needs the addresses of Listing and "
                                "ListingLength");
        const std::int32_t code = s.list_directory(Directory);
        text = listing.data();
        length = listing.size();
        return code;
    });
    if (Listing)
        *Listing = text;
    if (ListingLength) {
        constexpr auto longest = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
        *ListingLength = static_cast<std::int32_t>(std::min(length, longest));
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
    return guarded<std::int32_t>(0, [&](session& s) {
        s.require_session();
        return s.engine().probe_file(RemoteFile);
    });
}

VT_EXPORT const char* VT_STDCALL GetLastFTPResponse(void) {
    return guarded<const char*>(nullptr, [](session& s) -> const char* {
        s.require_session();
        backend* b = s.selected();
        return b ? b->last_response() : nullptr;
    });
}

// The six engine-only exports: no session check, the engine connection whatever the
// selector.

VT_EXPORT std::uint8_t VT_STDCALL TestWriteToFTP(const char* RemoteFile) {
    return guarded<std::uint8_t>(0, [&](session& s) { return s.engine().test_write(RemoteFile); });
}

VT_EXPORT std::int32_t VT_STDCALL FTPFindFirst(const char* Directory, std::uint32_t Attributes,
                                               FTPSearchRecord* Record) {
    return guarded<std::int32_t>(VT_FTP_ERROR_RAISED, [&](session& s) {
        return static_cast<std::int32_t>(
            s.engine().find_first(Directory, Attributes, record_at(Record)));
    });
}

VT_EXPORT std::int32_t VT_STDCALL FTPFindNext(FTPSearchRecord* Record) {
    return guarded<std::int32_t>(VT_FTP_ERROR_RAISED, [&](session& s) {
        return static_cast<std::int32_t>(s.engine().find_next(record_at(Record)));
    });
}

VT_EXPORT void VT_STDCALL FTPFindClose(FTPSearchRecord* Record) {
    guarded<int>(0, [&](session& s) {
        if (Record)
            s.engine().find_close(*Record);
        return 0;
    });
}

VT_EXPORT std::uint8_t VT_STDCALL FTPFileExists(const char* RemoteFile) {
    return guarded<std::uint8_t>(0, [&](session& s) { return s.engine().file_exists(RemoteFile); });
}

VT_EXPORT std::uint8_t VT_STDCALL FTPDirectoryExists(const char* Directory) {
    return guarded<std::uint8_t>(
        0, [&](session& s) { return s.engine().directory_exists(Directory); });
}

VT_EXPORT const char* VT_STDCALL GetLastFTPError(void) {
    const std::string& message = session::last_error_message();
    return message.empty() ? nullptr : message.c_str();
}

} // extern "C"
