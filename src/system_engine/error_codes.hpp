// The engine's error codes: one table of value, name and message text. The numbers are
// those callers of the system FTP library test for; the texts are our own wording.
// The message module "wininet.dll" (kernel32.hpp) serves these texts: any program that
// includes this header hands the table to it before main.
#pragma once

#include "platform/kernel32.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vt::platform::wininet {

constexpr std::uint32_t ERROR_INTERNET_OUT_OF_HANDLES = 12001;
constexpr std::uint32_t ERROR_INTERNET_TIMEOUT = 12002;
constexpr std::uint32_t ERROR_INTERNET_EXTENDED_ERROR = 12003;
constexpr std::uint32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr std::uint32_t ERROR_INTERNET_INVALID_URL = 12005;
constexpr std::uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr std::uint32_t ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr std::uint32_t ERROR_INTERNET_BAD_OPTION_LENGTH = 12010;
constexpr std::uint32_t ERROR_INTERNET_INCORRECT_USER_NAME = 12013;
constexpr std::uint32_t ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
constexpr std::uint32_t ERROR_INTERNET_LOGIN_FAILURE = 12015;
constexpr std::uint32_t ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr std::uint32_t ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr std::uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr std::uint32_t ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr std::uint32_t ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr std::uint32_t ERROR_INTERNET_INVALID_CA = 12045;
constexpr std::uint32_t ERROR_FTP_TRANSFER_IN_PROGRESS = 12110;
constexpr std::uint32_t ERROR_FTP_DROPPED = 12111;
constexpr std::uint32_t ERROR_FTP_NO_PASSIVE_MODE = 12112;
constexpr std::uint32_t ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;

struct error_info {
    std::uint32_t value;
    std::string_view name;
    std::string_view text; // without the CR LF that the message module adds
};

inline constexpr error_info engine_errors[] = {
    {ERROR_INTERNET_OUT_OF_HANDLES, "ERROR_INTERNET_OUT_OF_HANDLES",
     "No more handles could be created."},
    {ERROR_INTERNET_TIMEOUT, "ERROR_INTERNET_TIMEOUT", "The operation timed out."},
    {ERROR_INTERNET_EXTENDED_ERROR, "ERROR_INTERNET_EXTENDED_ERROR",
     "The server returned an error; its reply holds the details."},
    {ERROR_INTERNET_INTERNAL_ERROR, "ERROR_INTERNET_INTERNAL_ERROR", "An internal error occurred."},
    {ERROR_INTERNET_INVALID_URL, "ERROR_INTERNET_INVALID_URL", "The address is not valid."},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "ERROR_INTERNET_NAME_NOT_RESOLVED",
     "The server name could not be resolved."},
    {ERROR_INTERNET_INVALID_OPTION, "ERROR_INTERNET_INVALID_OPTION", "The option is not known."},
    {ERROR_INTERNET_BAD_OPTION_LENGTH, "ERROR_INTERNET_BAD_OPTION_LENGTH",
     "The length given for the option does not fit its type."},
    {ERROR_INTERNET_INCORRECT_USER_NAME, "ERROR_INTERNET_INCORRECT_USER_NAME",
     "The server refused the user name."},
    {ERROR_INTERNET_INCORRECT_PASSWORD, "ERROR_INTERNET_INCORRECT_PASSWORD",
     "The server refused the password."},
    {ERROR_INTERNET_LOGIN_FAILURE, "ERROR_INTERNET_LOGIN_FAILURE", "The login was refused."},
    {ERROR_INTERNET_OPERATION_CANCELLED, "ERROR_INTERNET_OPERATION_CANCELLED",
     "The operation was cancelled."},
    {ERROR_INTERNET_INCORRECT_HANDLE_TYPE, "ERROR_INTERNET_INCORRECT_HANDLE_TYPE",
     "The handle is of the wrong kind for this operation."},
    {ERROR_INTERNET_CANNOT_CONNECT, "ERROR_INTERNET_CANNOT_CONNECT",
     "The connection to the server could not be made."},
    {ERROR_INTERNET_CONNECTION_ABORTED, "ERROR_INTERNET_CONNECTION_ABORTED",
     "The connection to the server was ended."},
    {ERROR_INTERNET_CONNECTION_RESET, "ERROR_INTERNET_CONNECTION_RESET",
     "The connection to the server was reset."},
    {ERROR_INTERNET_INVALID_CA, "ERROR_INTERNET_INVALID_CA",
     "The server's certificate was not accepted."},
    {ERROR_FTP_TRANSFER_IN_PROGRESS, "ERROR_FTP_TRANSFER_IN_PROGRESS",
     "Another transfer is still open on this FTP connection."},
    {ERROR_FTP_DROPPED, "ERROR_FTP_DROPPED",
     "The FTP session was dropped because of a protocol error."},
    {ERROR_FTP_NO_PASSIVE_MODE, "ERROR_FTP_NO_PASSIVE_MODE",
     "The server does not offer passive data connections."},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "ERROR_INTERNET_SECURITY_CHANNEL_ERROR",
     "The secure (TLS) connection could not be made or was broken."},
};

constexpr std::optional<error_info> find_engine_error(std::uint32_t value) {
    for (const error_info& e : engine_errors) {
        if (e.value == value) {
            return e;
        }
    }
    return std::nullopt;
}

namespace detail {

inline std::optional<std::string_view> module_message(std::uint32_t code) noexcept {
    if (const auto e = find_engine_error(code)) {
        return e->text;
    }
    return std::nullopt;
}

// Runs once per program, during static initialisation. Nothing asks the module for a
// text before main, so the order among initialisers does not matter.
inline const bool module_messages_served = (SetModuleMessageTable(&module_message), true);

} // namespace detail

} // namespace vt::platform::wininet
