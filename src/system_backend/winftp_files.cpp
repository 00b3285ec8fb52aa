// The single-call file operations and the three probes of the system backend.
#include "system_backend/winftp.hpp"

#include "platform/kernel32.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <random>
#include <string_view>

namespace vt::system_backend {

namespace wi = vt::platform::wininet;

using vt::platform::BOOL;

// The system's code for "the file exists", for a write test that found no free name.
constexpr DWORD ERROR_FILE_EXISTS = 80;

// Records and returns the outcome of one engine call.
std::int32_t winftp_backend::record(BOOL ok) {
    set_last_error_code(ok ? 0 : vt::platform::GetLastError());
    return static_cast<std::int32_t>(LastErrorCode());
}

namespace {

std::string_view directory_part(std::string_view name) {
    const auto slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash + 1);
}

} // namespace

// Whether the server holds an entry of exactly this name: a file it would send, or an
// entry of that name in a listing of it (a file we may write but not read).
bool winftp_backend::remote_entry_exists(const std::string& name) {
    const HINTERNET file = wi::FtpOpenFileA(ConnectionHandle(), name.c_str(), wi::GENERIC_READ,
                                            wi::FTP_TRANSFER_TYPE_BINARY, 0);
    if (file != 0) {
        wi::InternetCloseHandle(file);
        return true;
    }
    const std::string_view base = std::string_view(name).substr(directory_part(name).size());
    VT_FTP_FIND_DATA entry{};
    const HINTERNET find = wi::FtpFindFirstFileA(ConnectionHandle(), name.c_str(), &entry,
                                                 wi::INTERNET_FLAG_RELOAD, 0);
    if (find == 0)
        return false;
    bool found = false;
    do {
        found = base == entry.cFileName;
    } while (!found && wi::InternetFindNextFileA(find, &entry));
    wi::InternetCloseHandle(find);
    return found;
}

// A name beside `name` that nothing on the server holds yet; none when every random
// candidate was taken (nothing is ever written over).
std::optional<std::string> winftp_backend::unused_name_beside(const std::string& name) {
    if (!name_generator)
        name_generator.emplace(static_cast<std::uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count() ^ std::random_device{}()));
    std::mt19937_64& generator = *name_generator;
    for (int attempt = 0; attempt < 4; ++attempt) {
        constexpr char hex[] = "0123456789abcdef";
        std::uint64_t bits = generator();
        std::string candidate = std::string(directory_part(name)) + ".vt_ftplib_write_test_";
        for (int i = 0; i < 16; ++i, bits >>= 4)
            candidate += hex[bits & 15];
        if (!remote_entry_exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::int32_t winftp_backend::delete_file(const char* RemoteFile) {
    return record(wi::FtpDeleteFileA(ConnectionHandle(), RemoteFile));
}

std::int32_t winftp_backend::delete_folder(const char* RemoteFolder) {
    return record(wi::FtpRemoveDirectoryA(ConnectionHandle(), RemoteFolder));
}

std::int32_t winftp_backend::rename(const char* OldName, const char* NewName) {
    return record(wi::FtpRenameFileA(ConnectionHandle(), OldName, NewName));
}

std::int32_t winftp_backend::create_folder(const char* RemoteFolder) {
    return record(wi::FtpCreateDirectoryA(ConnectionHandle(), RemoteFolder));
}

std::int32_t winftp_backend::probe_file(const char* RemoteFile) {
    VT_FTP_FIND_DATA entry{};
    const HINTERNET find =
        wi::FtpFindFirstFileA(ConnectionHandle(), RemoteFile, &entry, wi::INTERNET_FLAG_RELOAD, 0);
    if (find == 0)
        return 0;
    const bool found = vt::platform::GetLastError() == 0;
    wi::InternetCloseHandle(find);
    return found ? 1 : 0;
}

bool winftp_backend::file_exists(const char* RemoteFile) {
    const HINTERNET file = wi::FtpOpenFileA(ConnectionHandle(), RemoteFile, wi::GENERIC_READ,
                                            wi::FTP_TRANSFER_TYPE_BINARY, 0);
    set_last_error_code(vt::platform::GetLastError());
    if (file == 0)
        return false;
    wi::InternetCloseHandle(file);
    return true;
}

bool winftp_backend::test_write(const char* RemoteFile) {
    // An existing file of that name is never overwritten: the probe then writes and
    // deletes a new name in the same directory, which answers the same question.
    std::string name = RemoteFile ? RemoteFile : "";
    if (RemoteFile && ConnectionHandle() != 0 && remote_entry_exists(name)) {
        const auto unused = unused_name_beside(name);
        if (!unused) {
            set_last_error_code(ERROR_FILE_EXISTS);
            return false;
        }
        name = *unused;
    }

    const std::array<char, 260> zeros{};
    const HINTERNET file = wi::FtpOpenFileA(ConnectionHandle(), RemoteFile ? name.c_str() : nullptr,
                                            wi::GENERIC_WRITE, wi::FTP_TRANSFER_TYPE_BINARY, 0);
    if (file == 0) {
        set_last_error_code(vt::platform::GetLastError());
        return false;
    }
    DWORD written = 0;
    bool ok = wi::InternetWriteFile(file, zeros.data(), 259, &written) != 0;
    // A file the server refuses in its final reply (a full disk, a quota) was not
    // written: the answer is false with that reply, and there is nothing to delete.
    if (!wi::InternetCloseHandle(file))
        ok = false;
    if (ok)
        ok = wi::FtpDeleteFileA(ConnectionHandle(), name.c_str()) != 0;
    set_last_error_code(ok ? 0 : vt::platform::GetLastError());
    return ok;
}

} // namespace vt::system_backend
