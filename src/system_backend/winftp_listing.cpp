// The listing text, the entry-by-entry enumeration into the host's record, and the
// working-directory probe, all over the engine's find calls.
#include "system_backend/winftp.hpp"

#include "platform/kernel32.hpp"

#include <charconv>
#include <cstring>
#include <exception>
#include <unordered_set>
#include <vector>

namespace vt::system_backend {

namespace wi = vt::platform::wininet;
using vt::platform::FILETIME;

// The engine's cap on a listing is the one limit both backends keep.
static_assert(wi::max_listing_bytes == vt::ftp_protocol::listing_limit);

namespace {

// Attribute bits the enumeration filter looks at: hidden, system, volume label and
// directory. Plain files carry none of them and always pass.
constexpr std::uint32_t filtered_attributes = 0x1E;
constexpr std::uint32_t attribute_directory = 0x10;

struct civil_time {
    int year, month, day, hour, minute;
};

// The calendar date and time of a file time (100 ns units since 1601-01-01).
civil_time civil_from_file_time(const FILETIME& time) {
    const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    const std::uint64_t minutes = ticks / 600'000'000u;
    // Days since 1601-01-01 shifted to days since 0000-03-01, whose 400-year eras make
    // the leap-year rule regular.
    const std::int64_t days = static_cast<std::int64_t>(minutes / 1440) + 584'694;
    const std::int64_t era = days / 146'097;
    const std::int64_t day_of_era = days - era * 146'097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_index = (5 * day_of_year + 2) / 153; // 0 = March
    civil_time c{};
    c.day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    c.month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    c.year = static_cast<int>(year_of_era + era * 400 + (c.month <= 2 ? 1 : 0));
    c.hour = static_cast<int>(minutes % 1440 / 60);
    c.minute = static_cast<int>(minutes % 60);
    return c;
}

char* put_two_digits(char* at, int value) {
    at[0] = static_cast<char>('0' + value / 10 % 10);
    at[1] = static_cast<char>('0' + value % 10);
    return at + 2;
}

// value right-aligned in width columns (more when longer).
char* put_right_aligned(char* at, std::string_view value, std::size_t width) {
    if (value.size() < width) {
        std::memset(at, ' ', width - value.size());
        at += width - value.size();
    }
    if (!value.empty())
        std::memcpy(at, value.data(), value.size());
    return at + value.size();
}

std::uint32_t dos_date_time(const FILETIME& utc) {
    FILETIME local{};
    vt::platform::WORD date = 0;
    vt::platform::WORD time = 0;
    if (!vt::platform::FileTimeToLocalFileTime(&utc, &local) ||
        !vt::platform::FileTimeToDosDateTime(&local, &date, &time))
        return 0;
    return (std::uint32_t{date} << 16) | time;
}

// Skips the entries the record's mask excludes and takes the first that passes.
DWORD take_matching_entry(FTPSearchRecord& record) {
    while ((record.EntryData.dwFileAttributes & record.ExcludeMask) != 0) {
        if (!wi::InternetFindNextFileA(record.SearchHandle, &record.EntryData))
            return vt::platform::GetLastError();
    }
    record.DosDateTime = dos_date_time(record.EntryData.ftLastWriteTime);
    record.SizeLow = record.EntryData.nFileSizeLow;
    record.Attributes = record.EntryData.dwFileAttributes;
    record.EntryName = record.EntryData.cFileName;
    return 0;
}

} // namespace

bool winftp_backend::is_open_search(HINTERNET handle) const {
    return handle != 0 && open_searches.count(handle) != 0;
}

void append_listing_line(std::string& text, const VT_FTP_FIND_DATA& entry,
                         listing_time_cache& cache) {
    const FILETIME& written = entry.ftLastWriteTime;
    if (!cache.valid || cache.utc.dwLowDateTime != written.dwLowDateTime ||
        cache.utc.dwHighDateTime != written.dwHighDateTime) {
        FILETIME local{};
        if (!vt::platform::FileTimeToLocalFileTime(&written, &local))
            local = written;
        const civil_time t = civil_from_file_time(local);
        char* at = cache.text;
        at = put_two_digits(at, t.month);
        *at++ = '-';
        at = put_two_digits(at, t.day);
        *at++ = '-';
        at = put_two_digits(at, t.year % 100);
        *at++ = ' ';
        *at++ = ' ';
        at = put_two_digits(at, t.hour % 12 == 0 ? 12 : t.hour % 12);
        *at++ = ':';
        at = put_two_digits(at, t.minute);
        *at++ = t.hour < 12 ? 'A' : 'P';
        *at++ = 'M';
        cache.utc = written;
        cache.valid = true;
    }

    // The time, 12 columns of kind, at least 9 of size (20 digits at most), a space, a
    // name of at most its block's 259 bytes, CR LF.
    char line[sizeof cache.text + 12 + 20 + 1 + sizeof entry.cFileName + 2];
    char* at = line;
    std::memcpy(at, cache.text, sizeof cache.text);
    at += sizeof cache.text;
    // Only a plain directory shows as <DIR>; a directory with other bits shows its size.
    const bool shown_as_directory = entry.dwFileAttributes == attribute_directory;
    at = put_right_aligned(at, shown_as_directory ? "<DIR>" : "", 12);
    const std::uint64_t size = (std::uint64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, size).ptr;
    at = put_right_aligned(at,
                           shown_as_directory
                               ? std::string_view()
                               : std::string_view(digits, static_cast<std::size_t>(end - digits)),
                           9);
    *at++ = ' ';
    const std::size_t name_length = strnlen(entry.cFileName, sizeof entry.cFileName);
    std::memcpy(at, entry.cFileName, name_length);
    at += name_length;
    *at++ = '\r';
    *at++ = '\n';
    text.append(line, static_cast<std::size_t>(at - line));
}

namespace {

// The listing text, one line added per entry while the engine is still receiving the
// rest. A line that finds no room ends the text: the failure is raised once the engine
// has read the listing to its end and left the connection in step.
class listing_text_sink final : public wi::find_data_sink {
public:
    explicit listing_text_sink(std::string& text) : text_(text) {}
    void take(const VT_FTP_FIND_DATA& entry) override {
        if (failure_)
            return;
        try {
            append_listing_line(text_, entry, time_);
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    void restart() override {
        text_.clear();
        failure_ = nullptr;
    }
    const std::exception_ptr& failure() const { return failure_; }

private:
    std::string& text_;
    listing_time_cache time_;
    std::exception_ptr failure_;
};

} // namespace

std::int32_t winftp_backend::list_directory(const char* Directory, std::string& text) {
    text.clear();
    listing_text_sink sink(text);
    const bool listed = wi::VtFtpFindEachFileA(ConnectionHandle(), Directory, sink) != 0;
    if (!listed || sink.failure())
        text.clear(); // never a part of the listing passed off as the whole
    if (sink.failure())
        std::rethrow_exception(sink.failure());
    // The result is the system error code the thread holds once the listing is done:
    // the failure, or ERROR_NO_MORE_FILES, with which an enumeration of every entry ends.
    if (listed)
        vt::platform::SetLastError(wi::ERROR_NO_MORE_FILES);
    return static_cast<std::int32_t>(vt::platform::GetLastError());
}

DWORD winftp_backend::find_first(const char* Directory, std::uint32_t wanted,
                                 FTPSearchRecord& record) {
    record.ExcludeMask = ~wanted & filtered_attributes;
    std::string path = Directory ? Directory : "";
    if (!path.empty() && path.front() != '/')
        path.insert(path.begin(), '/');
    // The working directory stays at path afterwards, for the whole session.
    if (!wi::FtpSetCurrentDirectoryA(ConnectionHandle(), path.c_str()))
        return vt::platform::GetLastError();
    record.SearchHandle = wi::FtpFindFirstFileA(ConnectionHandle(), nullptr, &record.EntryData,
                                                wi::INTERNET_FLAG_RELOAD, 0);
    if (record.SearchHandle == 0)
        return vt::platform::GetLastError();
    try {
        open_searches.insert(record.SearchHandle);
    } catch (...) {
        wi::InternetCloseHandle(record.SearchHandle);
        record.SearchHandle = 0;
        throw;
    }
    const DWORD code = take_matching_entry(record);
    if (code != 0)
        find_close(record);
    return code;
}

DWORD winftp_backend::find_next(FTPSearchRecord& record) {
    if (!is_open_search(record.SearchHandle))
        return wi::ERROR_INVALID_HANDLE;
    if (!wi::InternetFindNextFileA(record.SearchHandle, &record.EntryData))
        return vt::platform::GetLastError();
    return take_matching_entry(record);
}

void winftp_backend::find_close(FTPSearchRecord& record) {
    if (record.SearchHandle == 0)
        return;
    if (open_searches.erase(record.SearchHandle) != 0)
        wi::InternetCloseHandle(record.SearchHandle);
    record.SearchHandle = 0;
}

bool winftp_backend::directory_exists(const char* Directory) {
    // Where to go back to. A path longer than 259 bytes gets the buffer the engine asks
    // for: without it the probe would answer false for every directory.
    std::vector<char> saved(260);
    DWORD length = static_cast<DWORD>(saved.size());
    if (!wi::FtpGetCurrentDirectoryA(ConnectionHandle(), saved.data(), &length)) {
        if (vt::platform::GetLastError() != wi::ERROR_INSUFFICIENT_BUFFER || length <= saved.size())
            return false;
        saved.resize(length);
        if (!wi::FtpGetCurrentDirectoryA(ConnectionHandle(), saved.data(), &length))
            return false;
    }
    const bool ok = wi::FtpSetCurrentDirectoryA(ConnectionHandle(), Directory) != 0;
    set_last_error_code(vt::platform::GetLastError());
    // Back to where the server was, whatever the answer.
    wi::FtpSetCurrentDirectoryA(ConnectionHandle(), saved.data());
    return ok;
}

} // namespace vt::system_backend
