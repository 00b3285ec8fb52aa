// The system backend: the library's operations over the synchronous system FTP engine
// (system_engine). It holds the process's engine handles and the code of the last
// operation that records one (LastErrorCode); the six exports that belong to it alone
// (TestWriteToFTP, the enumeration, FTPFileExists, FTPDirectoryExists) are defined in
// winftp_exports.cpp and work on its connection whatever the session's selector.
#pragma once

#include "system_engine/wininet.hpp"
#include "vt_ftplib.h"
#include "vt_ftplib/backend.hpp"

#include <cstdint>
#include <string>

namespace vt::system_backend {

using vt::platform::wininet::DWORD;
using vt::platform::wininet::HINTERNET;

// The agent name given to the engine, and the fixed block size of transfers.
inline constexpr const char* agent_name = "VantrelFTP";
inline constexpr DWORD block_size = 512;

// The backend behind selector 1, for the dispatching exports.
vt::session::backend& session_backend();

// Process-wide state. Both handles are 0 when no session is open; only the connection is
// 0 after a failed login ("half open").
HINTERNET InternetHandle();
HINTERNET ConnectionHandle();
DWORD LastErrorCode();
void set_last_error_code(DWORD code);
// The message module ("wininet.dll") taken when the library was loaded; 0 when none.
vt::platform::HMODULE MessageModule();

// Opens the session: closes what an earlier one left, picks the access type and proxy
// text by ProxyMode, parses ServerPort, opens and connects. 0 or the engine's code, also
// recorded in LastErrorCode.
std::int32_t SystemOpenSession(const char* Server, const char* User, const char* Password,
                               const char* ServerPort, const char* ProxyHost,
                               const char* ProxyPort);
// Closes the connection, then the root handle; returns the thread's last error code.
std::int32_t SystemCloseSession();

// The engine port for a ServerPort text: 21 for null, empty, "ftp" (any letter case) or
// text that is no decimal 32-bit integer; otherwise the number's low 16 bits.
std::uint16_t server_port_number(const char* ServerPort);
// The proxy text for an explicit proxy: "ftp=ftp://host" without a port text, else
// "ftp=ftp://host:port" (an empty port still gives the colon).
std::string explicit_proxy_text(const char* ProxyHost, const char* ProxyPort);

// Transfers in 512-byte blocks with a progress report after each. Callback is null or
// callable. A local file that cannot be opened, a local read or write error and a
// cancel by the host raise library_error (the export answers 1). Otherwise 0 or the
// engine's code, recorded in LastErrorCode.
std::int32_t SystemUpload(const char* LocalFile, const char* RemoteFile, ProgressCallback Callback,
                          std::int32_t UserData);
// The local file is created (or truncated) only once the server has accepted the
// transfer, so a refused download leaves an existing file untouched.
std::int32_t SystemDownload(const char* LocalFile, const char* RemoteFile,
                            ProgressCallback Callback, std::int32_t UserData);

// One engine call each; 0 or the engine's code, recorded in LastErrorCode.
std::int32_t SystemDeleteFile(const char* RemoteFile);
std::int32_t SystemDeleteFolder(const char* RemoteFolder);
std::int32_t SystemRename(const char* OldName, const char* NewName);
std::int32_t SystemCreateFolder(const char* RemoteFolder);

// 1 when a listing of RemoteFile (a name or a pattern) finds an entry, else 0. Records
// nothing.
std::int32_t SystemProbeFile(const char* RemoteFile);
// True when the remote file can be opened for reading; records the engine's code.
bool file_exists(const char* RemoteFile);
// True when a file could be written and deleted in RemoteFile's place. When a remote
// entry of that name exists, a new unique name in the same directory is written and
// deleted instead, so nothing of the server's is ever overwritten. Records the code.
bool test_write(const char* RemoteFile);

// The listing text of a directory or pattern: one fixed-column line per entry (see
// listing_line). Empty when nothing was found; records nothing.
std::string SystemListDirectory(const char* Directory);
// "mm-dd-yy  hh:nnAM" in local time, the kind column ("<DIR>" for attributes exactly 16)
// right-aligned in 12, the size right-aligned in 9 (wider when longer), a space, the
// name and CR LF.
std::string listing_line(const VT_FTP_FIND_DATA& entry);

// The enumeration into the host's record and the working-directory probe.
DWORD find_first(const char* Directory, std::uint32_t wanted, FTPSearchRecord& record);
DWORD find_next(FTPSearchRecord& record);
void find_close(FTPSearchRecord& record);
bool directory_exists(const char* Directory);

// The text for LastErrorCode: the server's reply after a refusal, the engine's message
// for its other codes, "<success text> (Code 0)" after a success. Always the same
// 260-byte buffer.
const char* SystemLastResponse();

} // namespace vt::system_backend
