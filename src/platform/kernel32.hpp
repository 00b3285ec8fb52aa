// Stand-ins for the few operating-system calls the system backend uses besides the FTP
// engine: the per-thread last error, message texts, the message module and file times.
#pragma once

#include "vt_ftplib.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vt::platform {

using BOOL = int;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
// A module handle is a number from our module table; 0 is none.
using HMODULE = std::uint32_t;
using FILETIME = VT_FTP_FILETIME;

// System error codes the stand-ins produce.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;

// The calling thread's last error code (0 when nothing failed yet on this thread).
DWORD GetLastError() noexcept;
void SetLastError(DWORD code) noexcept;

// Writes the message text for `code` into `buffer` (at most `size` bytes with the NUL)
// and returns its length, or 0 with the last error set when there is none or it does not
// fit (the buffer is then left untouched). FORMAT_MESSAGE_FROM_HMODULE takes the text
// from the module `source` (only "wininet.dll" has a table: the engine's 12xxx codes);
// FORMAT_MESSAGE_FROM_SYSTEM from the system's table (the codes above). With both, the
// module is tried first. Texts end in CR LF. Inserts are not supported: `arguments`
// must be null. The language must be 0.
DWORD FormatMessageA(DWORD flags, HMODULE source, DWORD code, DWORD language, char* buffer,
                     DWORD size, void* arguments) noexcept;

// The message table the module "wininet.dll" serves: the text for a code, or none. The
// library that stands in for that module hands its table over with
// SetModuleMessageTable; until then the module has no texts.
using module_message_table = std::optional<std::string_view> (*)(DWORD code) noexcept;
void SetModuleMessageTable(module_message_table table) noexcept;

// "wininet.dll" (letter case ignored, ".dll" optional) gives a module handle to the
// message table above; each successful call takes one reference. Any other name
// gives 0 with ERROR_MOD_NOT_FOUND.
HMODULE LoadLibraryA(const char* name) noexcept;
// Drops one reference; the handle is stale once the last one is gone.
BOOL FreeLibrary(HMODULE module) noexcept;

// UTC file time to local file time by the offset from UTC that the time zone (TZ)
// gives for that instant.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) noexcept;
// A file time (taken as it is, no zone conversion) to MS-DOS date and time words; fails
// with ERROR_INVALID_PARAMETER outside 1980-01-01 .. 2107-12-31.
BOOL FileTimeToDosDateTime(const FILETIME* time, WORD* dos_date, WORD* dos_time) noexcept;

} // namespace vt::platform
