// The engine's error codes: one table of value, name and message text. The numbers are
// those callers of the system FTP library test for; the texts are our own wording.
// The message module "wininet.dll" (kernel32.hpp) serves these texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vt::platform::wininet {

// Both views refer to string literals in the table below, so a copied row stays valid without
// owning any text.
struct error_info {
    std::uint32_t value;
    std::string_view name;
    std::string_view text; // without the CR LF that the message module adds
};

inline constexpr error_info engine_errors[] = {
    {12001, "ERROR_INTERNET_OUT_OF_HANDLES", "No more handles could be created."},
    {12002, "ERROR_INTERNET_TIMEOUT", "The operation timed out."},
    {12003, "ERROR_INTERNET_EXTENDED_ERROR",
     "The server returned an error; its reply holds the details."},
    {12004, "ERROR_INTERNET_INTERNAL_ERROR", "An internal error occurred."},
    {12005, "ERROR_INTERNET_INVALID_URL", "The address is not valid."},
    {12007, "ERROR_INTERNET_NAME_NOT_RESOLVED", "The server name could not be resolved."},
    {12009, "ERROR_INTERNET_INVALID_OPTION", "The option is not known."},
    {12010, "ERROR_INTERNET_BAD_OPTION_LENGTH",
     "The length given for the option does not fit its type."},
    {12013, "ERROR_INTERNET_INCORRECT_USER_NAME", "The server refused the user name."},
    {12014, "ERROR_INTERNET_INCORRECT_PASSWORD", "The server refused the password."},
    {12015, "ERROR_INTERNET_LOGIN_FAILURE", "The login was refused."},
    {12017, "ERROR_INTERNET_OPERATION_CANCELLED", "The operation was cancelled."},
    {12018, "ERROR_INTERNET_INCORRECT_HANDLE_TYPE",
     "The handle is of the wrong kind for this operation."},
    {12029, "ERROR_INTERNET_CANNOT_CONNECT", "The connection to the server could not be made."},
    {12030, "ERROR_INTERNET_CONNECTION_ABORTED", "The connection to the server was ended."},
    {12031, "ERROR_INTERNET_CONNECTION_RESET", "The connection to the server was reset."},
    {12110, "ERROR_FTP_TRANSFER_IN_PROGRESS",
     "Another transfer is still open on this FTP connection."},
    {12111, "ERROR_FTP_DROPPED", "The FTP session was dropped because of a protocol error."},
    {12112, "ERROR_FTP_NO_PASSIVE_MODE", "The server does not offer passive data connections."},
};

// Scans the rows from the start, which is enough for a table this small, and can run at compile
// time. It returns a copy of the row: 12002 gives the timeout row, while 12006, a gap in the
// numbering, gives nullopt.
constexpr std::optional<error_info> find_engine_error(std::uint32_t value) {
    for (const error_info& e : engine_errors) {
        if (e.value == value) {
            return e;
        }
    }
    // Success, 0, ends here too: unlike the WinSock table, this one has no row for it.
    return std::nullopt;
}

} // namespace vt::platform::wininet
