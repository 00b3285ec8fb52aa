// Result texts.
#include "vt_ftp/results.hpp"

#include "vt_ftp.h"

namespace vt::handle_api {

namespace {

struct result_info {
    int value;
    const char* text;
};

constexpr result_info results[] = {
    {VT_FTP_OK, "success"},
    {VT_FTP_E_USAGE, "bad argument, unknown option or call out of order"},
    {VT_FTP_E_RESOLVE, "host name not found"},
    {VT_FTP_E_CONNECT, "connection refused or unreachable"},
    {VT_FTP_E_TIMEOUT, "no progress within the timeout"},
    {VT_FTP_E_LOGIN, "user or password refused"},
    {VT_FTP_E_REFUSED, "the server refused the command"},
    {VT_FTP_E_PROTOCOL, "unreadable, overlong or out-of-order reply"},
    {VT_FTP_E_CLOSED, "connection closed or reset"},
    {VT_FTP_E_PARTIAL, "transfer ended before the announced size"},
    {VT_FTP_E_LOCAL, "local file could not be opened, read or written"},
    {VT_FTP_E_CANCELLED, "cancelled"},
    {VT_FTP_E_PROXY, "the proxy or SOCKS server refused"},
    {VT_FTP_E_TLS, "TLS handshake failed or TLS not offered"},
    {VT_FTP_E_CERT, "server certificate not trusted or wrong name"},
    {VT_FTP_E_TOO_BIG, "a listing or reply above its limit"},
    {VT_FTP_E_NOMEM, "out of memory"},
};

} // namespace

const char* result_text(int result) noexcept {
    for (const result_info& r : results) {
        if (r.value == result) {
            return r.text;
        }
    }
    return "unknown result";
}

std::string stop_reason(int result) {
    return result_text(result);
}

std::string first_line(std::string_view text) {
    const std::size_t end = text.find_first_of("\r\n");
    return std::string(text.substr(0, end));
}

} // namespace vt::handle_api
