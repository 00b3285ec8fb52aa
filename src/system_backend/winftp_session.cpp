// The system backend's session: opening and closing the engine connection, and the
// message module taken when the library is loaded.
#include "system_backend/winftp.hpp"

#include "platform/kernel32.hpp"

#include <charconv>
#include <string_view>

namespace vt::system_backend {

namespace wi = vt::platform::wininet;

// The public header names the engine's codes a host can meet; they are the engine's.
static_assert(VT_FTP_ERROR_INVALID_HANDLE == vt::platform::ERROR_INVALID_HANDLE);
static_assert(VT_FTP_ERROR_NOT_ENOUGH_MEMORY == vt::platform::ERROR_NOT_ENOUGH_MEMORY);
static_assert(VT_FTP_ERROR_NO_MORE_FILES == vt::platform::ERROR_NO_MORE_FILES);
static_assert(VT_FTP_ERROR_INVALID_PARAMETER == vt::platform::ERROR_INVALID_PARAMETER);
static_assert(VT_FTP_ERROR_TIMEOUT == wi::ERROR_INTERNET_TIMEOUT);
static_assert(VT_FTP_ERROR_EXTENDED == wi::ERROR_INTERNET_EXTENDED_ERROR);
static_assert(VT_FTP_ERROR_INTERNAL == wi::ERROR_INTERNET_INTERNAL_ERROR);
static_assert(VT_FTP_ERROR_NAME_NOT_RESOLVED == wi::ERROR_INTERNET_NAME_NOT_RESOLVED);
static_assert(VT_FTP_ERROR_INCORRECT_USER_NAME == wi::ERROR_INTERNET_INCORRECT_USER_NAME);
static_assert(VT_FTP_ERROR_INCORRECT_PASSWORD == wi::ERROR_INTERNET_INCORRECT_PASSWORD);
static_assert(VT_FTP_ERROR_LOGIN_FAILURE == wi::ERROR_INTERNET_LOGIN_FAILURE);
static_assert(VT_FTP_ERROR_OPERATION_CANCELLED == wi::ERROR_INTERNET_OPERATION_CANCELLED);
static_assert(VT_FTP_ERROR_INCORRECT_HANDLE_TYPE == wi::ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
static_assert(VT_FTP_ERROR_CANNOT_CONNECT == wi::ERROR_INTERNET_CANNOT_CONNECT);
static_assert(VT_FTP_ERROR_CONNECTION_ABORTED == wi::ERROR_INTERNET_CONNECTION_ABORTED);
static_assert(VT_FTP_ERROR_CONNECTION_RESET == wi::ERROR_INTERNET_CONNECTION_RESET);
static_assert(VT_FTP_ERROR_TRANSFER_IN_PROGRESS == wi::ERROR_FTP_TRANSFER_IN_PROGRESS);
static_assert(VT_FTP_ERROR_FTP_DROPPED == wi::ERROR_FTP_DROPPED);
static_assert(VT_FTP_ERROR_NO_PASSIVE_MODE == wi::ERROR_FTP_NO_PASSIVE_MODE);

namespace {

// "wininet.dll" is taken once per load of the library for the message texts of the
// last-response text, and given back when the library is unloaded.
struct message_module_holder {
    // A failed load leaves 0 here; the destructor then has nothing to free, and MessageModule()
    // hands that 0 on to last_response().
    vt::platform::HMODULE module = vt::platform::LoadLibraryA("wininet.dll");
    ~message_module_holder() {
        if (module != 0)
            vt::platform::FreeLibrary(module);
    }
} message_module;

// Compares byte by byte after folding only A to Z, so the result doesn't depend on the locale:
// "FTP" and "Ftp" both match "ftp".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

// The connection was opened from the internet handle, so it is closed first. Zeroing both fields
// afterwards lets open_session() and close_session() call this in any state, even twice in a row,
// without closing a handle again.
void winftp_backend::close_handles() {
    if (connection_handle != 0)
        wi::InternetCloseHandle(connection_handle);
    if (internet_handle != 0)
        wi::InternetCloseHandle(internet_handle);
    connection_handle = 0;
    internet_handle = 0;
}

// The holder keeps ownership: callers use the module for message lookups and must not free it. It
// is 0 when the load failed.
vt::platform::HMODULE MessageModule() {
    return message_module.module;
}

// Null, empty and "ftp" in any case give the default port, as does text that isn't wholly a
// number, such as "21x" or " 21". "2121" and "+2121" both give 2121.
std::uint16_t server_port_number(const char* ServerPort) {
    constexpr std::uint16_t ftp_port = wi::INTERNET_DEFAULT_FTP_PORT;
    const std::string_view text = ServerPort ? ServerPort : "";
    if (text.empty() || equals_ignoring_case(text, "ftp"))
        return ftp_port;
    // Plain decimal digits with an optional sign; anything else is the default port.
    std::string_view digits = text;
    // front() is valid here because empty text has already returned.
    const bool plus = digits.front() == '+';
    if (plus)
        digits.remove_prefix(1);
    // from_chars takes a minus sign itself but no plus, so the plus is stripped by hand; without
    // this check "+-5" would then pass as -5.
    if (digits.empty() || (plus && digits.front() == '-'))
        return ftp_port;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number beyond 32 bits sets error, and leftover characters leave end short of the last
    // digit; both fall back to the default.
    if (error != std::errc{} || end != digits.data() + digits.size())
        return ftp_port;
    // Only the low 16 bits are kept: 65557 becomes 21, and -1 becomes 65535.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
}

std::string explicit_proxy_text(const char* ProxyHost, const char* ProxyPort) {
    std::string text = "ftp=ftp://";
    text += ProxyHost ? ProxyHost : "";
    if (ProxyPort) {
        text += ':';
        text += ProxyPort;
    }
    return text;
}

// Returns 0 or the error code, which last_error_code then holds as well. After a failure, handles
// already opened stay in their fields until the next close_handles().
std::int32_t winftp_backend::open_session(const vt::session::session_settings& settings,
                                          const vt::session::open_arguments& arguments) {
    // The names bind by position, so their order must match the member order of open_arguments.
    const auto [Server, User, Password, ServerPort, ProxyHost, ProxyPort] = arguments;
    close_handles();

    DWORD access = wi::INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;
    switch (settings.ProxyMode) {
    case 1:
        access = wi::INTERNET_OPEN_TYPE_DIRECT;
        break;
    case 2:
        access = wi::INTERNET_OPEN_TYPE_PROXY;
        proxy = explicit_proxy_text(ProxyHost, ProxyPort);
        break;
    // Every mode other than 1 and 2 keeps the system's preconfigured access.
    default:
        break;
    }
    const std::uint16_t port = server_port_number(ServerPort);

    internet_handle = wi::InternetOpenA(agent_name, access, proxy.c_str(), nullptr, 0);
    if (internet_handle == 0) {
        last_error_code = vt::platform::GetLastError();
        return static_cast<std::int32_t>(last_error_code);
    }
    // The option goes on the internet handle before InternetConnectA uses it. Any non-empty value
    // other than "implicit" selects explicit mode.
    if (!settings.tls.empty()) {
        wi::VT_INTERNET_TLS_SETTINGS tls{};
        tls.Mode = settings.tls == "implicit" ? wi::VT_TLS_MODE_IMPLICIT : wi::VT_TLS_MODE_EXPLICIT;
        tls.ProtectData = 1;
        tls.Verify = settings.tls_verify ? 1 : 0;
        // Borrows the string inside settings, which outlives this call.
        tls.CaFile = settings.tls_ca_file.empty() ? nullptr : settings.tls_ca_file.c_str();
        // A refused option ends the opening here, so the session never carries on to connect
        // without the TLS that was asked for.
        if (!wi::InternetSetOptionA(internet_handle, wi::VT_INTERNET_OPTION_TLS, &tls,
                                    sizeof tls)) {
            last_error_code = vt::platform::GetLastError();
            return static_cast<std::int32_t>(last_error_code);
        }
    }
    DWORD flags = wi::INTERNET_FLAG_RELOAD;
    if (settings.PassiveMode != 0)
        flags |= wi::INTERNET_FLAG_PASSIVE;
    connection_handle = wi::InternetConnectA(internet_handle, Server, port, User, Password,
                                             wi::INTERNET_SERVICE_FTP, flags, 0);
    if (connection_handle == 0) {
        // Read straight after the failing call, since a later system call could replace the
        // thread's code.
        last_error_code = vt::platform::GetLastError();
        return static_cast<std::int32_t>(last_error_code);
    }
    // Clears the code of an earlier failure; last_response() then takes its code 0 branch.
    last_error_code = 0;
    return 0;
}

// The result is the code the thread holds after closing; last_error_code is left as it was.
std::int32_t winftp_backend::close_session() {
    close_handles();
    return static_cast<std::int32_t>(vt::platform::GetLastError());
}

} // namespace vt::system_backend
