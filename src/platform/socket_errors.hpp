// The socket error codes: one table of WinSock code, name and description, the one
// function that turns an errno value into a code, and the SOCKS failure codes of our own
// (20001-20016), which the socket component reports when a SOCKS negotiation fails.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vt::platform {

struct socket_error_entry {
    std::uint16_t code;
    std::string_view name; // the WinSock constant, e.g. "WSAECONNREFUSED"
    std::string_view text; // the description, e.g. "Connection refused"
};

// The codes the socket component reports most often, for readable comparisons.
constexpr std::uint16_t WSAEINTR = 10004;
constexpr std::uint16_t WSAEBADF = 10009;
constexpr std::uint16_t WSAEACCES = 10013;
constexpr std::uint16_t WSAEINVAL = 10022;
constexpr std::uint16_t WSAEMFILE = 10024;
constexpr std::uint16_t WSAEWOULDBLOCK = 10035;
constexpr std::uint16_t WSAEINPROGRESS = 10036;
constexpr std::uint16_t WSAEADDRINUSE = 10048;
constexpr std::uint16_t WSAEADDRNOTAVAIL = 10049;
constexpr std::uint16_t WSAENETDOWN = 10050;
constexpr std::uint16_t WSAENETUNREACH = 10051;
constexpr std::uint16_t WSAECONNABORTED = 10053;
constexpr std::uint16_t WSAECONNRESET = 10054;
constexpr std::uint16_t WSAENOBUFS = 10055;
constexpr std::uint16_t WSAEISCONN = 10056;
constexpr std::uint16_t WSAENOTCONN = 10057;
constexpr std::uint16_t WSAESHUTDOWN = 10058;
constexpr std::uint16_t WSAETIMEDOUT = 10060;
constexpr std::uint16_t WSAECONNREFUSED = 10061;
constexpr std::uint16_t WSAEHOSTUNREACH = 10065;
constexpr std::uint16_t WSAHOST_NOT_FOUND = 11001;
constexpr std::uint16_t WSATRY_AGAIN = 11002;
constexpr std::uint16_t WSANO_RECOVERY = 11003;
constexpr std::uint16_t WSANO_DATA = 11004;

// Every WinSock code with a description, 0 ("No Error") included, in ascending order.
std::span<const socket_error_entry> socket_error_table();

// The description of a WinSock code; "Not a WinSock error" for every code outside the
// table, the SOCKS codes included.
std::string_view WSocketErrorDesc(std::uint16_t code);

// The WinSock constant's name, or an empty view for a code outside the table.
std::string_view socket_error_name(std::uint16_t code);

// Maps an errno value to its WinSock code (ECONNREFUSED 10061, ETIMEDOUT 10060, EAGAIN
// 10035, ...); 0 gives 0, errno values without a counterpart give WSAEINVAL (10022).
std::uint16_t winsock_code_from_errno(int errno_value);

// SOCKS failures, reported as the error of OnSessionConnected when the negotiation with
// the SOCKS server does not end in a connection. The meanings are ours.
enum class socks_error : std::uint16_t {
    bad_reply_version = 20001,         // the server answered with another protocol version
    request_rejected = 20002,          // SOCKS 4/4A: request rejected or failed (reply 91)
    identd_unreachable = 20003,        // SOCKS 4/4A: the server could not reach our identd (92)
    identd_mismatch = 20004,           // SOCKS 4/4A: identd reported another user id (93)
    no_acceptable_method = 20005,      // SOCKS 5: the server accepts none of our methods
    authentication_failed = 20006,     // SOCKS 5: user name and password refused
    general_failure = 20007,           // SOCKS 5 reply 1
    not_allowed = 20008,               // SOCKS 5 reply 2: not allowed by the server's rules
    network_unreachable = 20009,       // SOCKS 5 reply 3
    host_unreachable = 20010,          // SOCKS 5 reply 4
    connection_refused = 20011,        // SOCKS 5 reply 5: the target refused the connection
    ttl_expired = 20012,               // SOCKS 5 reply 6
    command_not_supported = 20013,     // SOCKS 5 reply 7
    address_not_supported = 20014,     // SOCKS 5 reply 8, or an address type we cannot read
    closed_during_negotiation = 20015, // the server closed or broke the connection mid-way
    request_not_expressible = 20016,   // the target, user id or password cannot be encoded
                                       // (SOCKS 4 needs a dotted IPv4 target; texts <= 255)
};

constexpr std::uint16_t socks_error_first = 20001;

// TLS failures of a socket with TLS started, as the code of its handshake's end, of a
// receive and of OnSessionClosed. The meanings are ours.
enum class tls_error : std::uint16_t {
    handshake_failed = 20101,    // the handshake failed (protocol, version, the peer closed)
    certificate_refused = 20102, // the server's certificate did not pass the checks
    truncated = 20103,           // the stream ended without the peer's TLS close
    protocol = 20104,            // a TLS error after the handshake
};
constexpr std::uint16_t socks_error_last = 20016;

// Our description of a SOCKS failure code; empty for any other code.
std::string_view socks_error_text(std::uint16_t code);

} // namespace vt::platform
