// The six exports that belong to the system backend alone. They check no session and
// use the system connection whatever the session's selector; like every export they
// run inside the guard, so nothing is raised across the C boundary.
#include "system_backend/winftp.hpp"
#include "vt_ftplib.h"
#include "vt_ftplib/export_guard.hpp"

using vt::session::guarded;
using vt::session::library_error;

namespace {

FTPSearchRecord& record_at(FTPSearchRecord* Record) {
    if (!Record)
        throw library_error("The search record must not be null.");
    return *Record;
}

} // namespace

extern "C" {

VT_EXPORT std::uint8_t VT_STDCALL TestWriteToFTP(const char* RemoteFile) {
    return guarded<std::uint8_t>(0, [&] { return vt::system_backend::test_write(RemoteFile); });
}

VT_EXPORT std::int32_t VT_STDCALL FTPFindFirst(const char* Directory, std::uint32_t Attributes,
                                               FTPSearchRecord* Record) {
    return guarded<std::int32_t>(VT_FTP_ERROR_RAISED, [&] {
        return static_cast<std::int32_t>(
            vt::system_backend::find_first(Directory, Attributes, record_at(Record)));
    });
}

VT_EXPORT std::int32_t VT_STDCALL FTPFindNext(FTPSearchRecord* Record) {
    return guarded<std::int32_t>(VT_FTP_ERROR_RAISED, [&] {
        return static_cast<std::int32_t>(vt::system_backend::find_next(record_at(Record)));
    });
}

VT_EXPORT void VT_STDCALL FTPFindClose(FTPSearchRecord* Record) {
    guarded<int>(0, [&] {
        if (Record)
            vt::system_backend::find_close(*Record);
        return 0;
    });
}

VT_EXPORT std::uint8_t VT_STDCALL FTPFileExists(const char* RemoteFile) {
    return guarded<std::uint8_t>(0, [&] { return vt::system_backend::file_exists(RemoteFile); });
}

VT_EXPORT std::uint8_t VT_STDCALL FTPDirectoryExists(const char* Directory) {
    return guarded<std::uint8_t>(0,
                                 [&] { return vt::system_backend::directory_exists(Directory); });
}

} // extern "C"
