// The per-thread last error, the system's message texts, the "wininet.dll" module handle
// (its texts come from the table its stand-in hands over) and file-time conversions.
#include "platform/kernel32.hpp"

#include "platform/civil_time.hpp"

#include "platform/ascii.hpp"

#include <atomic>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vt::platform {

namespace {

using detail::civil_of;
using detail::civil_time;

// The text views point at string literals, so a lookup allocates nothing and its result stays
// valid for the whole run.
struct system_message {
    DWORD value;
    std::string_view text;
};

// The system codes our stand-ins produce, in our own words.
constexpr system_message system_messages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The file was not found."},
    {ERROR_INVALID_HANDLE, "The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory for this operation."},
    {ERROR_NO_MORE_FILES, "There are no more entries."},
    {ERROR_INVALID_PARAMETER, "An argument is not valid."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small for the data."},
    {ERROR_MOD_NOT_FOUND, "The module was not found."},
    {ERROR_MR_MID_NOT_FOUND, "There is no message text for this code."},
};

// The functions below write this on their failure paths only. After a success it still holds
// whatever code was there before, so it means something only once a call has reported failure.
thread_local DWORD last_error = ERROR_SUCCESS;

// The message module of the engine: one handle number while references are held.
struct module_table {
    // Guards the three fields below. They change together: handle is nonzero exactly while
    // references is above 0.
    std::mutex mutex;
    HMODULE handle = 0;
    HMODULE next = 0x7E570000; // far from small numbers that might be passed by mistake
    unsigned references = 0;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
module_table& modules() {
    static module_table table;
    return table;
}

// A number counts as the module only while references are held, so a handle kept past the last
// FreeLibrary is refused here.
bool is_wininet_module(HMODULE module) {
    if (module == 0) {
        return false;
    }
    module_table& m = modules();
    std::lock_guard lock(m.mutex);
    return m.references > 0 && m.handle == module;
}

std::atomic<module_message_table> module_messages{nullptr};

std::optional<std::string_view> module_text(DWORD code) {
    const module_message_table table = module_messages.load();
    return table != nullptr ? table(code) : std::nullopt;
}

std::optional<std::string_view> system_text(DWORD code) {
    for (const system_message& m : system_messages) {
        if (m.value == code) {
            return m.text;
        }
    }
    return std::nullopt;
}

// 134774 days of 86400 seconds lie between the two dates.
constexpr std::int64_t epoch_difference = 11644473600; // seconds 1601-01-01 .. 1970-01-01
// A file time counts units of 100 nanoseconds.
constexpr std::int64_t ticks_per_second = 10000000;

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
std::uint64_t ticks_of(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// A time_t for asking the zone's offset at unix_seconds. A 32-bit time_t spans only
// 1901-2038; the calendar repeats every 28 years in between, so a time outside that span
// is moved by whole 28-year cycles to the same weekday, date and hour inside it.
std::time_t zone_query_time(std::int64_t unix_seconds) {
    // With a 64-bit time_t this block is dropped at compile time and the value passes through
    // unchanged.
    if constexpr (sizeof(std::time_t) < sizeof(std::int64_t)) {
        // 28 years hold 28 * 365 + 7 = 10227 days, which is exactly 1461 weeks, so the weekday is
        // kept.
        constexpr std::int64_t cycle = 10227 * std::int64_t{86400}; // 28 years
        constexpr std::int64_t latest = std::numeric_limits<std::time_t>::max();
        constexpr std::int64_t earliest = std::numeric_limits<std::time_t>::min();
        // The "+ 1" makes even the smallest overshoot move by a full cycle: 2147483648 is one past
        // the latest value and becomes 2147483648 - 883612800 = 1263870848.
        if (unix_seconds > latest)
            unix_seconds -= ((unix_seconds - latest) / cycle + 1) * cycle;
        else if (unix_seconds < earliest)
            unix_seconds += ((earliest - unix_seconds) / cycle + 1) * cycle;
    }
    return static_cast<std::time_t>(unix_seconds);
}

FILETIME file_time(std::uint64_t ticks) {
    return FILETIME{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

} // namespace

DWORD GetLastError() noexcept {
    return last_error;
}

void SetLastError(DWORD code) noexcept {
    last_error = code;
}

void SetModuleMessageTable(module_message_table table) noexcept {
    module_messages.store(table);
}

DWORD FormatMessageA(DWORD flags, HMODULE source, DWORD code, DWORD language, char* buffer,
                     DWORD size, void* arguments) noexcept {
    // Flags outside this set, such as FORMAT_MESSAGE_ALLOCATE_BUFFER and
    // FORMAT_MESSAGE_FROM_STRING, are refused, so the text can only go into the caller's own
    // buffer.
    constexpr DWORD known = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                            FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;
    const bool from_module = (flags & FORMAT_MESSAGE_FROM_HMODULE) != 0;
    const bool from_system = (flags & FORMAT_MESSAGE_FROM_SYSTEM) != 0;
    if ((flags & ~known) != 0 || (!from_module && !from_system) || language != 0 ||
        arguments != nullptr || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A zero source passes only when the system table may answer as well; the module lookup is
    // then skipped. A nonzero source must be the live handle even if both flags are given.
    if (from_module && !is_wininet_module(source) && !(source == 0 && from_system)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::optional<std::string_view> text;
    if (from_module && source != 0) {
        text = module_text(code);
    }
    // Runs when the module had no text for the code or was not asked, which gives the module
    // precedence.
    if (!text && from_system) {
        text = system_text(code);
    }
    if (!text) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const std::string message = std::string(*text) + "\r\n";
    // The size must cover the text, CR LF and the NUL. "The handle is not valid." has 24
    // characters, so it needs a size of 27 and the call returns 26.
    if (message.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, message.c_str(), message.size() + 1);
    return static_cast<DWORD>(message.size());
}

HMODULE LoadLibraryA(const char* name) noexcept {
    // A string_view cannot be built from a null pointer, so null is replaced by an empty view
    // before the comparisons.
    std::string_view wanted = name == nullptr ? std::string_view() : std::string_view(name);
    if (!equals_nocase(wanted, "wininet.dll") && !equals_nocase(wanted, "wininet")) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    module_table& m = modules();
    std::lock_guard lock(m.mutex);
    // Each load from zero references takes a fresh number, first 0x7E570001 and then 0x7E570002,
    // so a stale handle does not match a later load. Further loads while references are held
    // return the same number.
    if (m.references == 0) {
        m.handle = ++m.next;
    }
    ++m.references;
    return m.handle;
}

BOOL FreeLibrary(HMODULE module) noexcept {
    module_table& m = modules();
    std::lock_guard lock(m.mutex);
    // The check comes before the decrement, so an extra release fails and cannot wrap the unsigned
    // count.
    if (module == 0 || m.references == 0 || module != m.handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (--m.references == 0) {
        m.handle = 0;
    }
    return 1;
}

namespace {

// tzset() reads the zone again on every call (a stat of /etc/localtime when TZ is unset),
// which for a listing converted entry by entry was most of its processor time. It runs
// again only when TZ has changed since the last call; the result counts the changes.
std::uint64_t refresh_time_zone() {
    static std::mutex guard;
    static std::uint64_t generation = 0;
    static std::optional<std::string> seen;
    const char* tz = std::getenv("TZ");
    const std::lock_guard<std::mutex> lock(guard);
    if (generation != 0 && (tz == nullptr ? !seen.has_value() : seen.has_value() && *seen == tz)) {
        return generation;
    }
    ::tzset();
    seen = tz == nullptr ? std::nullopt : std::optional<std::string>(tz);
    return ++generation;
}

// The zone's offset from UTC at `seconds`, in seconds. The entries of a listing mostly
// fall into few hours, so the offset of the last hour asked is kept: zones change their
// offset a few times a year at most, never twice within one hour, so an hour whose first
// and last second have the same offset has it throughout.
std::optional<long> zone_offset(std::time_t seconds) {
    struct hour_offset {
        std::uint64_t generation = 0;
        std::time_t hour = 0;
        long offset = 0;
    };
    thread_local hour_offset cached;
    const std::uint64_t generation = refresh_time_zone();
    const std::time_t hour = seconds / 3600 - (seconds % 3600 < 0 ? 1 : 0);
    if (cached.generation == generation && cached.hour == hour) {
        return cached.offset;
    }
    std::tm parts{};
    if (::localtime_r(&seconds, &parts) == nullptr) {
        return std::nullopt;
    }
    const long offset = parts.tm_gmtoff;
    const std::time_t first = hour * 3600;
    const std::time_t last = first + 3599;
    std::tm edge{};
    if (::localtime_r(&first, &edge) != nullptr && edge.tm_gmtoff == offset &&
        ::localtime_r(&last, &edge) != nullptr && edge.tm_gmtoff == offset) {
        cached = hour_offset{generation, hour, offset};
    }
    return offset;
}

} // namespace

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) noexcept {
    if (utc == nullptr || local == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::uint64_t ticks = ticks_of(*utc);
    const std::time_t seconds =
        zone_query_time(static_cast<std::int64_t>(ticks / ticks_per_second) - epoch_difference);
    const std::optional<long> offset = zone_offset(seconds);
    if (!offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::int64_t shifted =
        static_cast<std::int64_t>(ticks) + static_cast<std::int64_t>(*offset) * ticks_per_second;
    if (shifted < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    *local = file_time(static_cast<std::uint64_t>(shifted));
    return 1;
}

BOOL FileTimeToDosDateTime(const FILETIME* time, WORD* dos_date, WORD* dos_time) noexcept {
    if (time == nullptr || dos_date == nullptr || dos_time == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const civil_time c =
        civil_of(static_cast<std::int64_t>(ticks_of(*time) / ticks_per_second) - epoch_difference);
    // The year has seven bits, hence 1980 + 127 = 2107 as the last one. 2024-03-15 packs to (44 <<
    // 9) | (3 << 5) | 15 = 22639. Seconds have five bits and are halved, so an odd second is
    // rounded down: 13:45:31 packs to (13 << 11) | (45 << 5) | 15 = 28079.
    if (c.year < 1980 || c.year > 2107) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    *dos_date = static_cast<WORD>(((c.year - 1980) << 9) | (c.month << 5) | c.day);
    *dos_time = static_cast<WORD>((c.hour << 11) | (c.minute << 5) | (c.second / 2));
    return 1;
}

} // namespace vt::platform
