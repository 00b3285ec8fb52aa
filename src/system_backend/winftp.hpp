// The system backend (unit winftp): the library's operations over the synchronous system
// FTP engine (system_engine). One winftp_backend object holds the engine connection
// (the root handle and the FTP connection), LastErrorCode, the last-response buffer and
// the open enumerations. It serves selector 1 through the backend interface, and the
// write test, the enumeration and the existence probes whatever the session's selector.
#pragma once

#include "platform/kernel32.hpp"
#include "system_engine/wininet.hpp"
#include "vt_ftplib.h"
#include "vt_ftplib/backend.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>

namespace vt::system_backend {

using vt::platform::wininet::DWORD;
using vt::platform::wininet::HINTERNET;

// The agent name given to the engine, and the fixed block size of transfers.
inline constexpr const char* agent_name = "VantrelFTP";
inline constexpr DWORD block_size = 512;

// The engine port for a ServerPort text: 21 for null, empty, "ftp" (any letter case) or
// text that is no decimal 32-bit integer; otherwise the number's low 16 bits.
std::uint16_t server_port_number(const char* ServerPort);
// The proxy text for an explicit proxy: "ftp=ftp://host" without a port text, else
// "ftp=ftp://host:port" (an empty port still gives the colon).
std::string explicit_proxy_text(const char* ProxyHost, const char* ProxyPort);

// The time column of the last line written, for lines of one listing: entries often
// share a time, and the text of a time depends on nothing else.
struct listing_time_cache {
    bool valid = false;
    vt::platform::FILETIME utc{};
    char text[17]; // "mm-dd-yy  hh:nnAM"
};
// "mm-dd-yy  hh:nnAM" in local time, the kind column ("<DIR>" for attributes exactly 16)
// right-aligned in 12, the size right-aligned in 9 (wider when longer), a space, the
// name and CR LF; added to the end of `text`. The time column is taken from `cache`
// when the time is the one written last (and kept there for the next).
void append_listing_line(std::string& text, const VT_FTP_FIND_DATA& entry,
                         listing_time_cache& cache);

// The message module ("wininet.dll") taken when the library was loaded; 0 when none.
vt::platform::HMODULE MessageModule();

class winftp_backend final : public vt::session::backend {
public:
    winftp_backend() = default;
    winftp_backend(const winftp_backend&) = delete;
    winftp_backend& operator=(const winftp_backend&) = delete;
    // Closes nothing: the session object that owns this one is never destroyed.
    ~winftp_backend() override = default;

    // Closes what an earlier session left, picks the access type and proxy text by
    // ProxyMode, parses ServerPort, opens and connects (passive by PassiveMode). 0 or the
    // engine's code, also recorded in LastErrorCode.
    std::int32_t open_session(const vt::session::session_settings& settings,
                              const vt::session::open_arguments& arguments) override;
    // Closes the connection, then the root handle; returns the thread's last error code.
    std::int32_t close_session() override;

    // The listing text of a directory or pattern: one fixed-column line per entry (see
    // listing_line). Empty when nothing was found; records nothing.
    std::int32_t list_directory(const char* Directory, std::string& Listing) override;

    // Transfers in 512-byte blocks with a progress report after each. Callback is null
    // or callable. A local file that cannot be opened, a local read or write error and a
    // cancel by the host raise library_error (the export answers 1); a cancel records
    // ERROR_INTERNET_OPERATION_CANCELLED. Otherwise 0 or the engine's code, recorded in
    // LastErrorCode.
    std::int32_t upload(const char* LocalFile, const char* RemoteFile, ProgressCallback Callback,
                        std::int32_t UserData) override;
    // The local file is created (or truncated) only with the first byte that arrives, or
    // at the successful end of an empty file: a download the server refuses, or accepts
    // and then ends without data, leaves an existing file untouched.
    std::int32_t download(const char* LocalFile, const char* RemoteFile, ProgressCallback Callback,
                          std::int32_t UserData) override;

    // One engine call each; 0 or the engine's code, recorded in LastErrorCode.
    std::int32_t delete_file(const char* RemoteFile) override;
    std::int32_t delete_folder(const char* RemoteFolder) override;
    std::int32_t rename(const char* OldName, const char* NewName) override;
    std::int32_t create_folder(const char* RemoteFolder) override;

    // The text for LastErrorCode: the server's reply after a refusal, the engine's
    // message for its other codes, "<success text> (Code 0)" after a success. Always the
    // same 260-byte buffer.
    const char* last_response() override;

    // What serves the engine-only exports, on this connection whatever the selector.
    // 1 when a listing of RemoteFile (a name or a pattern) finds an entry, else 0.
    // Records nothing.
    std::int32_t probe_file(const char* RemoteFile);
    // True when the remote file can be opened for reading; records the engine's code.
    bool file_exists(const char* RemoteFile);
    // True when a file could be written and deleted in RemoteFile's place. When a remote
    // entry of that name exists, a new unique name in the same directory is written and
    // deleted instead, so nothing of the server's is ever overwritten. Records the code.
    bool test_write(const char* RemoteFile);
    // The enumeration into the host's record and the working-directory probe.
    DWORD find_first(const char* Directory, std::uint32_t wanted, FTPSearchRecord& record);
    DWORD find_next(FTPSearchRecord& record);
    void find_close(FTPSearchRecord& record);
    bool directory_exists(const char* Directory);

    // Both handles are 0 when no session is open; only the connection is 0 after a
    // failed login ("half open").
    HINTERNET InternetHandle() const noexcept { return internet_handle; }
    HINTERNET ConnectionHandle() const noexcept { return connection_handle; }
    DWORD LastErrorCode() const noexcept { return last_error_code; }
    void set_last_error_code(DWORD code) noexcept { last_error_code = code; }

private:
    void close_handles();
    std::int32_t record(vt::platform::BOOL ok);
    bool remote_entry_exists(const std::string& name);
    std::optional<std::string> unused_name_beside(const std::string& name);
    bool is_open_search(HINTERNET handle) const;
    void keep_text(std::string_view text);

    HINTERNET internet_handle = 0;
    HINTERNET connection_handle = 0;
    DWORD last_error_code = 0;

    // The find handles FTPFindFirst opened that FTPFindClose has not closed yet. The
    // record is the host's memory: a SearchHandle not found here (never set, left over
    // from a refused FTPFindFirst, or already closed) is no enumeration of ours. Handle
    // numbers are small and the session's own handles are numbers too, so closing
    // whatever the record holds could end the session's connection.
    std::unordered_set<HINTERNET> open_searches;

    // The last-response text, rewritten by each call that has a text for LastErrorCode.
    std::array<char, 260> response_buffer{};
    DWORD response_buffer_length = 0;

    // Random names for the write test's probe file.
    std::optional<std::mt19937_64> name_generator;
};

} // namespace vt::system_backend
