// A synchronous FTP engine with the calls, flags, handles and results of the system's
// FTP client library. Every call blocks until its work is done (sockets with deadlines,
// no threads, no message loop) and leaves its error code in the calling thread's last
// error (kernel32.hpp): 0 after a success, the reason after a failure.
//
// Handles are 32-bit numbers from one table, typed as root (InternetOpenA), connection
// (InternetConnectA), file (FtpOpenFileA) and find (FtpFindFirstFileA). 0 is the null
// handle; a number that is stale or was never handed out gives ERROR_INVALID_HANDLE, a
// handle of the wrong kind ERROR_INTERNET_INCORRECT_HANDLE_TYPE. Closing a handle closes
// every handle opened from it. A connection carries one file or find handle at a time;
// every other call on it meanwhile fails with ERROR_FTP_TRANSFER_IN_PROGRESS.
//
// When the server refuses a command the code is ERROR_INTERNET_EXTENDED_ERROR and
// InternetGetLastResponseInfoA gives the reply's lines. Names holding CR or LF, and null
// or empty names where a name is needed, are refused with ERROR_INVALID_PARAMETER before
// anything is sent.
#pragma once

#include "ftp_protocol/limits.hpp"
#include "platform/kernel32.hpp"
#include "system_engine/error_codes.hpp"
#include "vt_ftplib.h"

#include <cstddef>
#include <cstdint>

namespace vt::platform::wininet {

using vt::platform::BOOL;
using vt::platform::DWORD;
using vt::platform::ERROR_FILE_NOT_FOUND;
using vt::platform::ERROR_INSUFFICIENT_BUFFER;
using vt::platform::ERROR_INVALID_HANDLE;
using vt::platform::ERROR_INVALID_PARAMETER;
using vt::platform::ERROR_NO_MORE_FILES;
using vt::platform::ERROR_NOT_ENOUGH_MEMORY;
using vt::platform::ERROR_SUCCESS;
using vt::platform::FILETIME;
using HINTERNET = std::uint32_t;
using INTERNET_PORT = std::uint16_t;
using DWORD_PTR = std::uintptr_t;
using WIN32_FIND_DATAA = VT_FTP_FIND_DATA;

// Access types of InternetOpenA.
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0; // the user's proxy settings (registry)
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3; // the proxy text names the FTP proxy

constexpr DWORD INTERNET_SERVICE_FTP = 1;
constexpr INTERNET_PORT INTERNET_DEFAULT_FTP_PORT = 21;
constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0; // means the default port

constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
constexpr DWORD INTERNET_FLAG_PASSIVE = 0x08000000;

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;

constexpr DWORD FTP_TRANSFER_TYPE_UNKNOWN = 0; // taken as binary
constexpr DWORD FTP_TRANSFER_TYPE_ASCII = 1;
constexpr DWORD FTP_TRANSFER_TYPE_BINARY = 2;

// Options of InternetSetOptionA: a DWORD of milliseconds. Set on handle 0 they are the
// defaults for later root handles; on a root handle they pass to its later connections;
// on a connection they apply at once. The data variants set the same values. 0 and
// 0xFFFFFFFF mean no limit. A receive timeout bounds each whole reply (all its lines,
// however they trickle in) and each wait for data, so a slow transfer that keeps moving
// never times out.
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_SEND_TIMEOUT = 5;
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
constexpr DWORD INTERNET_OPTION_DATA_SEND_TIMEOUT = 7;
constexpr DWORD INTERNET_OPTION_DATA_RECEIVE_TIMEOUT = 8;

// Our own option (the system library has none like it): the address family of later
// connections, a DWORD. VT_ADDRESS_FAMILY_ANY (the default) takes the resolver's addresses
// of either family in its order; VT_ADDRESS_FAMILY_IPV4 and _IPV6 keep only that family, so a host
// without one fails with ERROR_INTERNET_NAME_NOT_RESOLVED. Set on handle 0 it is the
// default for later root handles; on a root handle it passes to the connections made
// from it afterwards; a connection refuses it (ERROR_INTERNET_INCORRECT_HANDLE_TYPE).
// Over IPv6, data connections use EPSV and EPRT (RFC 2428); over IPv4 PASV and PORT.
constexpr DWORD VT_INTERNET_OPTION_ADDRESS_FAMILY = 0x7654'0002;
constexpr DWORD VT_ADDRESS_FAMILY_ANY = 0;
constexpr DWORD VT_ADDRESS_FAMILY_IPV4 = 4;
constexpr DWORD VT_ADDRESS_FAMILY_IPV6 = 6;
// The engine's own option for FTPS, set on a root handle (not on handle 0) for its later
// connections: a VT_INTERNET_TLS_SETTINGS. Mode 0 is plain FTP; 1 is explicit TLS (AUTH
// TLS after the greeting; a server that refuses it fails the connection, there is no
// fall back to clear text), 2 implicit TLS (TLS from the first byte). ProtectData asks
// for PROT P (data connections in TLS, each resuming the control connection's session),
// else PROT C. With Verify the chain is checked against CaFile (or the system's CA
// store when it is NULL) and the certificate against the server's name. MinVersion and
// MaxVersion are "1.2", "1.3" or NULL. The texts are copied.
constexpr DWORD VT_INTERNET_OPTION_TLS = 0x7654'0001;
struct VT_INTERNET_TLS_SETTINGS {
    DWORD Mode;
    BOOL ProtectData;
    BOOL Verify;
    const char* CaFile;
    const char* MinVersion;
    const char* MaxVersion;
};
constexpr DWORD VT_TLS_MODE_NONE = 0;
constexpr DWORD VT_TLS_MODE_EXPLICIT = 1;
constexpr DWORD VT_TLS_MODE_IMPLICIT = 2;

constexpr DWORD default_connect_timeout_ms = 60'000;
constexpr DWORD default_receive_timeout_ms = 60'000;
constexpr DWORD default_send_timeout_ms = 60'000;

// Attribute bits of the find data.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// A root handle. `proxy` is read with INTERNET_OPEN_TYPE_PROXY only:
// "ftp=ftp://host[:port]", "ftp=host[:port]" or "host[:port]", entries separated by ";"
// or blanks; a list of "scheme=" entries without an ftp one means no proxy. The agent,
// the bypass list and the flags are not used.
HINTERNET InternetOpenA(const char* agent, DWORD access_type, const char* proxy,
                        const char* proxy_bypass, DWORD flags) noexcept;

// Connects and logs in. A null or empty user logs in as "anonymous"; a null password is
// an empty one (for anonymous: "guest@"). Port 0 means 21. Through an FTP proxy the
// login is "USER user@server" (":port" added when the port is not 21). flags:
// INTERNET_FLAG_PASSIVE for passive data connections, else active (PORT). Login
// refusals: ERROR_INTERNET_INCORRECT_USER_NAME (USER refused), ..._INCORRECT_PASSWORD
// (PASS refused), ERROR_INTERNET_EXTENDED_ERROR (any other refusal).
HINTERNET InternetConnectA(HINTERNET internet, const char* server, INTERNET_PORT port,
                           const char* user, const char* password, DWORD service, DWORD flags,
                           DWORD_PTR context) noexcept;

// Closes a handle and everything opened from it. Closing a write handle sends what is
// buffered and waits for the server's final reply; closing a read handle early drops
// the data connection and waits for the reply to the aborted transfer. FALSE when that
// reply refused the transfer (ERROR_INTERNET_EXTENDED_ERROR) or the connection failed;
// the handle is gone either way. Leaves the last error unchanged on success.
BOOL InternetCloseHandle(HINTERNET handle) noexcept;

// Opens a remote file for one transfer: access GENERIC_READ (RETR) or GENERIC_WRITE
// (STOR), flags FTP_TRANSFER_TYPE_BINARY (TYPE I) or _ASCII (TYPE A).
HINTERNET FtpOpenFileA(HINTERNET connection, const char* name, DWORD access, DWORD flags,
                       DWORD_PTR context) noexcept;

// Reads until `size` bytes arrived or the file ended; *read gets the count (fewer than
// asked only at the end). At the end of the data the server's final reply is read: a
// refusal makes the call fail with ERROR_INTERNET_EXTENDED_ERROR (*read still counts
// what was delivered).
BOOL InternetReadFile(HINTERNET file, void* buffer, DWORD size, DWORD* read) noexcept;

// Takes `size` bytes for sending (buffered: they may go out later); *written gets the
// count, 0 on failure.
BOOL InternetWriteFile(HINTERNET file, const void* buffer, DWORD size, DWORD* written) noexcept;

BOOL FtpDeleteFileA(HINTERNET connection, const char* name) noexcept;
BOOL FtpRemoveDirectoryA(HINTERNET connection, const char* name) noexcept;
BOOL FtpCreateDirectoryA(HINTERNET connection, const char* name) noexcept;
BOOL FtpRenameFileA(HINTERNET connection, const char* existing, const char* new_name) noexcept;

// Lists a directory and fills `data` (may be null) with the first entry. `search` is
// null or empty for the working directory, a directory, a file, or a pattern with "*"
// and "?" in its last part ("*.txt", "pub/a?.log"). The listing uses MLSD when the
// server offers it, LIST otherwise; unreadable lines are skipped. No entry at all:
// ERROR_NO_MORE_FILES. The whole listing is read before the call returns; the find
// handle still counts as the connection's open transfer until it is closed. A listing
// longer than max_listing_bytes, or one whose entries find no memory, fails with
// ERROR_NOT_ENOUGH_MEMORY: never a part of it passed off as the whole.
constexpr std::size_t max_listing_bytes = vt::ftp_protocol::listing_limit;
HINTERNET FtpFindFirstFileA(HINTERNET connection, const char* search, WIN32_FIND_DATAA* data,
                            DWORD flags, DWORD_PTR context) noexcept;
// The next entry, or FALSE with ERROR_NO_MORE_FILES after the last.
BOOL InternetFindNextFileA(HINTERNET find, void* data) noexcept;

// Our own call (the system library has none like it): the entries FtpFindFirstFileA and
// InternetFindNextFileA would hand out for `search`, each given to `sink` while the
// listing is still arriving, so that what the caller makes of an entry overlaps the
// wait for the rest. The same commands, entries, order and codes as FtpFindFirstFileA;
// no handle is left open. take() may be handed entries of an attempt the engine then
// drops (a refused MLSD of a file, asked again with MLST): restart() says to forget
// them. The sink runs under the engine's lock, so it calls no engine function, and it
// raises nothing: one that cannot keep an entry remembers that and says so afterwards.
// TRUE when the whole listing was read and at least one entry given.
class find_data_sink {
public:
    virtual void take(const WIN32_FIND_DATAA& data) = 0;
    virtual void restart() = 0;

protected:
    ~find_data_sink() = default;
};
BOOL VtFtpFindEachFileA(HINTERNET connection, const char* search, find_data_sink& sink) noexcept;

// PWD into `buffer`; *length holds the buffer's size on entry and the path's length on
// success. Too small: ERROR_INSUFFICIENT_BUFFER with the needed size (NUL included).
BOOL FtpGetCurrentDirectoryA(HINTERNET connection, char* buffer, DWORD* length) noexcept;
// CWD; an empty path is sent as a bare "CWD".
BOOL FtpSetCurrentDirectoryA(HINTERNET connection, const char* path) noexcept;

// The calling thread's last server reply (all its lines, each ending in CR LF): *error
// gets its reply code, the text goes into `buffer` with a NUL, *length gets the text's
// length. Too small a buffer: FALSE with ERROR_INSUFFICIENT_BUFFER, *length the needed
// size, nothing written. No reply yet: the empty text and code 0.
BOOL InternetGetLastResponseInfoA(DWORD* error, char* buffer, DWORD* length) noexcept;

// Sets a timeout option or VT_INTERNET_OPTION_ADDRESS_FAMILY (see above); `buffer` points at a
// DWORD and `length` is 4.
BOOL InternetSetOptionA(HINTERNET internet, DWORD option, void* buffer, DWORD length) noexcept;

} // namespace vt::platform::wininet
