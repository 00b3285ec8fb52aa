// The WinSock code table, errno mapping and our SOCKS failure texts.
#include "platform/socket_errors.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

namespace vt::platform {

namespace {

// Translates between the numbers the socket code reports and the words shown for them. An errno
// value goes through winsock_code_from_errno to become a WinSock code, which find_entry then looks
// up for both WSocketErrorDesc and socket_error_name. The SOCKS failure codes take a path of their
// own, indexing a second table directly. Both tables are constant and hold views of string
// literals, so the results stay valid for the whole run and no call order matters. Keep these rows
// in ascending code order, because find_entry does a binary search.
constexpr socket_error_entry winsock_errors[] = {
    {0, "NO_ERROR", "No Error"},
    {10004, "WSAEINTR", "Interrupted system call"},
    {10009, "WSAEBADF", "Bad file number"},
    {10013, "WSAEACCES", "Permission denied"},
    {10014, "WSAEFAULT", "Bad address"},
    {10022, "WSAEINVAL", "Invalid argument"},
    {10024, "WSAEMFILE", "Too many open files"},
    {10035, "WSAEWOULDBLOCK", "Operation would block"},
    {10036, "WSAEINPROGRESS", "Operation now in progress"},
    {10037, "WSAEALREADY", "Operation already in progress"},
    {10038, "WSAENOTSOCK", "Socket operation on non-socket"},
    {10039, "WSAEDESTADDRREQ", "Destination address required"},
    {10040, "WSAEMSGSIZE", "Message too long"},
    {10041, "WSAEPROTOTYPE", "Protocol wrong type for socket"},
    {10042, "WSAENOPROTOOPT", "Protocol not available"},
    {10043, "WSAEPROTONOSUPPORT", "Protocol not supported"},
    {10044, "WSAESOCKTNOSUPPORT", "Socket type not supported"},
    {10045, "WSAEOPNOTSUPP", "Operation not supported on socket"},
    {10046, "WSAEPFNOSUPPORT", "Protocol family not supported"},
    {10047, "WSAEAFNOSUPPORT", "Address family not supported by protocol family"},
    {10048, "WSAEADDRINUSE", "Address already in use"},
    {10049, "WSAEADDRNOTAVAIL", "Address not available"},
    {10050, "WSAENETDOWN", "Network is down"},
    {10051, "WSAENETUNREACH", "Network is unreachable"},
    {10052, "WSAENETRESET", "Network dropped connection on reset"},
    {10053, "WSAECONNABORTED", "Connection aborted"},
    {10054, "WSAECONNRESET", "Connection reset by peer"},
    {10055, "WSAENOBUFS", "No buffer space available"},
    {10056, "WSAEISCONN", "Socket is already connected"},
    {10057, "WSAENOTCONN", "Socket is not connected"},
    {10058, "WSAESHUTDOWN", "Can't send after socket shutdown"},
    {10059, "WSAETOOMANYREFS", "Too many references: can't splice"},
    {10060, "WSAETIMEDOUT", "Connection timed out"},
    {10061, "WSAECONNREFUSED", "Connection refused"},
    {10062, "WSAELOOP", "Too many levels of symbolic links"},
    {10063, "WSAENAMETOOLONG", "File name too long"},
    {10064, "WSAEHOSTDOWN", "Host is down"},
    {10065, "WSAEHOSTUNREACH", "No route to host"},
    {10066, "WSAENOTEMPTY", "Directory not empty"},
    {10067, "WSAEPROCLIM", "Too many processes"},
    {10068, "WSAEUSERS", "Too many users"},
    {10069, "WSAEDQUOT", "Disc quota exceeded"},
    {10070, "WSAESTALE", "Stale NFS file handle"},
    {10071, "WSAEREMOTE", "Too many levels of remote in path"},
    {10091, "WSASYSNOTREADY", "Network sub-system is unusable"},
    {10092, "WSAVERNOTSUPPORTED", "WinSock DLL cannot support this application"},
    {10093, "WSANOTINITIALISED", "WinSock not initialized"},
    {11001, "WSAHOST_NOT_FOUND", "Host not found"},
    {11002, "WSATRY_AGAIN", "Non-authoritative host not found"},
    {11003, "WSANO_RECOVERY", "Non-recoverable error"},
    {11004, "WSANO_DATA", "No Data"},
};

// The position is the key: entry i describes code 20001 + i, so the order must follow the
// socks_error enumerators. The size comes from the first and last codes, 20016 - 20001 + 1 = 16.
// One text too many fails to compile, but one too few leaves an empty view at the end, so extend
// the range and the texts together.
constexpr std::array<std::string_view, socks_error_last - socks_error_first + 1> socks_texts{{
    "SOCKS: the server answered with an unexpected protocol version",
    "SOCKS: request rejected or failed",
    "SOCKS: the server cannot reach the client's identd",
    "SOCKS: identd reported a different user id",
    "SOCKS: no acceptable authentication method",
    "SOCKS: authentication failed",
    "SOCKS: general server failure",
    "SOCKS: connection not allowed by the server's rules",
    "SOCKS: network unreachable",
    "SOCKS: host unreachable",
    "SOCKS: connection refused by the target",
    "SOCKS: TTL expired",
    "SOCKS: command not supported",
    "SOCKS: address type not supported",
    "SOCKS: connection closed during the negotiation",
    "SOCKS: the request cannot be expressed (target, user id or password)",
}};

// Returns a pointer into the static table, or null for a code without a row; both callers test for
// null before they read the entry.
const socket_error_entry* find_entry(std::uint16_t code) {
    auto it =
        std::lower_bound(std::begin(winsock_errors), std::end(winsock_errors), code,
                         [](const socket_error_entry& e, std::uint16_t c) { return e.code < c; });
    // lower_bound stops at the first row whose code is not below the one asked for, so a hit still
    // needs the equality test: 10012 lands on the row of 10013 and gives null. A code above 11004
    // lands on the end, which must be ruled out before it is dereferenced.
    return it != std::end(winsock_errors) && it->code == code ? &*it : nullptr;
}

} // namespace

// The span refers to the static array itself, so nothing is copied and callers may keep it.
std::span<const socket_error_entry> socket_error_table() {
    return winsock_errors;
}

// Code 0 has a row of its own and yields "No Error"; the fallback is only for codes that
// find_entry misses.
std::string_view WSocketErrorDesc(std::uint16_t code) {
    const auto* entry = find_entry(code);
    return entry ? entry->text : std::string_view("Not a WinSock error");
}

std::string_view socket_error_name(std::uint16_t code) {
    const auto* entry = find_entry(code);
    return entry ? entry->name : std::string_view();
}

// Several errno values can share one code, so the mapping cannot be reversed. Every code returned
// here has a row in winsock_errors, so its name and description can be looked up; keep that true
// when adding a case. Plain numbers stand where the header defines no constant.
std::uint16_t winsock_code_from_errno(int errno_value) {
    switch (errno_value) {
    case 0:
        return 0;
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAEBADF;
    case EACCES:
    // Shares the code of EACCES, so callers see a single "Permission denied" for both.
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return 10014;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have the same value, as on Linux, a second label would be a duplicate case
    // and fail to compile; where they differ, both must give 10035.
    case EWOULDBLOCK:
#endif
        return WSAEWOULDBLOCK;
    case EINPROGRESS:
        return WSAEINPROGRESS;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP:
        return 10045;
    case EPFNOSUPPORT:
        return 10046;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
    // Writing to a connection that can no longer send gives EPIPE; callers see it as a reset,
    // 10054, like ECONNRESET.
    case EPIPE:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETOOMANYREFS:
        return 10059;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ELOOP:
        return 10062;
    case ENAMETOOLONG:
        return 10063;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    case ENOTEMPTY:
        return 10066;
    case EUSERS:
        return 10068;
    case EDQUOT:
        return 10069;
    case ESTALE:
        return 10070;
    case EREMOTE:
        return 10071;
    default:
        // Also the result for EINVAL itself, so 10022 alone does not tell whether the errno value
        // was known.
        return WSAEINVAL;
    }
}

std::string_view socks_error_text(std::uint16_t code) {
    // Guards the index below: 20000 would give -1, which turns into a huge unsigned index, and
    // 20017 would give 16, one past the last text.
    if (code < socks_error_first || code > socks_error_last) {
        return {};
    }
    // For example, 20011 - 20001 = 10 picks "connection refused by the target".
    return socks_texts[code - socks_error_first];
}

} // namespace vt::platform
