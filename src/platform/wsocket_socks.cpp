// The SOCKS client of TWSocket: SOCKS 4 and 4A (CONNECT with a user id) and SOCKS 5
// (RFC 1928, CONNECT) with user name and password authentication (RFC 1929). It runs
// from the loop's poll phase between the TCP connect to the SOCKS server and
// OnSessionConnected; every failure ends in socks_finish with one of our codes.
#include "platform/socket_errors.hpp"
#include "platform/wsocket_impl.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace vt::platform {

namespace {

std::uint16_t code(socks_error e) {
    return static_cast<std::uint16_t>(e);
}

// High byte first, as SOCKS wants ports in network order: 1080 (0x0438) goes out as 0x04, 0x38.
void put_port(std::string& out, std::uint16_t port) {
    out.push_back(static_cast<char>(port >> 8));
    out.push_back(static_cast<char>(port & 0xff));
}

// Where char is signed, a byte such as 200 would read as -56; the cast keeps comparisons and
// length arithmetic in 0..255.
std::uint8_t byte_at(const std::string& s, std::size_t i) {
    return static_cast<std::uint8_t>(s[i]);
}

} // namespace

// On failure this has already ended the negotiation through socks_finish, which resets the step to
// none. Callers therefore set socks and socks_need before sending; setting them afterwards would
// revive a negotiation that is over.
bool TWSocket::impl::socks_send(const std::string& bytes) {
    // The requests are small and go out on a fresh connection, so the kernel takes them
    // whole; anything less is a broken connection.
    const ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(bytes.size())) {
        return true;
    }
    socks_finish(n < 0 ? winsock_code_from_errno(errno)
                       : code(socks_error::closed_during_negotiation));
    return false;
}

void TWSocket::impl::socks_begin() {
    state = TSocketState::wsSocksConnected;
    socks_in.clear();
    const std::string target = detail::trim(addr);
    std::array<std::uint8_t, 4> ip{};
    const bool dotted = detail::parse_ipv4(target, ip);
    socket_address literal;
    const bool ipv6_target = parse_ip_literal(target, literal) && literal.family == ip_family::v6;
    std::string request;
    if (socks_level == "4" || socks_level == "4A") {
        // SOCKS 4 has room for an IPv4 address only, and 4A would send an IPv6 literal
        // as a name for the server to look up.
        if ((!dotted && socks_level == "4") || ipv6_target) {
            socks_finish(code(socks_error::request_not_expressible));
            return;
        }
        if (socks_usercode.find('\0') != std::string::npos) {
            socks_finish(code(socks_error::request_not_expressible));
            return;
        }
        request.push_back(4);
        request.push_back(1); // CONNECT
        put_port(request, target_port);
        if (dotted) {
            request.append(reinterpret_cast<const char*>(ip.data()), 4);
        } else {
            // SOCKS 4A: the address 0.0.0.1 says a host name follows the user id.
            request.append("\0\0\0\1", 4);
        }
        request.append(socks_usercode);
        request.push_back('\0');
        if (!dotted) {
            request.append(target);
            request.push_back('\0');
        }
        socks = socks_step::v4_reply;
        socks_need = 8;
    } else {
        const bool offer_auth = socks_auth == TSocksAuthentication::socksAuthenticateUsercode &&
                                !socks_usercode.empty();
        // With credentials both methods are offered, so a server without authentication
        // still accepts us.
        request = offer_auth ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
        socks = socks_step::v5_method;
        socks_need = 2;
    }
    socks_send(request);
}

void TWSocket::impl::socks_send_connect_v5() {
    const std::string target = detail::trim(addr);
    socket_address literal;
    std::string request("\x05\x01\x00", 3);
    if (parse_ip_literal(target, literal)) {
        // RFC 1928: address type 1 is four bytes of IPv4, type 4 sixteen of IPv6.
        const bool v6 = literal.family == ip_family::v6;
        request.push_back(v6 ? 4 : 1);
        request.append(reinterpret_cast<const char*>(literal.ip.data()), v6 ? 16 : 4);
    } else {
        request.push_back(3);
        request.push_back(static_cast<char>(target.size()));
        request.append(target);
    }
    put_port(request, target_port);
    socks = socks_step::v5_connect_head;
    socks_need = 5;
    socks_in.clear();
    socks_send(request);
}

// Collects the current step's reply across as many calls as it takes: partial bytes stay in
// socks_in when the kernel runs dry. The loop goes on through later steps until socks_finish sets
// the step to none.
void TWSocket::impl::socks_readable() {
    while (socks != socks_step::none && fd) {
        char chunk[300];
        // Never ask for more than the step needs: a server may send application data right behind
        // its last reply, and that must stay in the kernel for the normal receive path. The
        // largest request is 257 bytes, the tail for a 255-byte name, so chunk can hold it.
        const std::size_t want = socks_need - socks_in.size();
        const ssize_t n = ::recv(fd.get(), chunk, std::min(want, sizeof chunk), 0);
        if (n == 0) {
            socks_finish(code(socks_error::closed_during_negotiation));
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return;
            }
            socks_finish(winsock_code_from_errno(errno));
            return;
        }
        socks_in.append(chunk, static_cast<std::size_t>(n));
        if (socks_in.size() == socks_need) {
            socks_advance();
        }
    }
}

// Runs once socks_in holds exactly socks_need bytes. It either ends the negotiation or sets the
// next step and its byte count.
void TWSocket::impl::socks_advance() {
    // A reference, not a copy: socks_finish and the senders clear socks_in, so whatever is needed
    // from the reply must be read before calling them.
    const std::string& in = socks_in;
    switch (socks) {
    case socks_step::none:
        return;
    case socks_step::v4_reply: {
        // Both 0 and 4 are accepted as the reply's version byte.
        if (byte_at(in, 0) != 0 && byte_at(in, 0) != 4) {
            socks_finish(code(socks_error::bad_reply_version));
            return;
        }
        switch (byte_at(in, 1)) {
        case 90:
            socks_finish(0);
            return;
        case 92:
            socks_finish(code(socks_error::identd_unreachable));
            return;
        case 93:
            socks_finish(code(socks_error::identd_mismatch));
            return;
        default:
            socks_finish(code(socks_error::request_rejected));
            return;
        }
    }
    case socks_step::v5_method: {
        if (byte_at(in, 0) != 5) {
            socks_finish(code(socks_error::bad_reply_version));
            return;
        }
        const std::uint8_t method = byte_at(in, 1);
        if (method == 0) {
            socks_send_connect_v5();
            return;
        }
        // Must stay the same condition as in socks_begin, so that credentials go only to a server
        // that was offered method 2.
        const bool offered = socks_auth == TSocksAuthentication::socksAuthenticateUsercode &&
                             !socks_usercode.empty();
        if (method != 2 || !offered) {
            socks_finish(code(socks_error::no_acceptable_method));
            return;
        }
        // Each length travels in one byte. Checked only here, so overlong credentials do no harm
        // when the server picks method 0.
        if (socks_usercode.size() > 255 || socks_password.size() > 255) {
            socks_finish(code(socks_error::request_not_expressible));
            return;
        }
        std::string auth;
        auth.push_back(1);
        auth.push_back(static_cast<char>(socks_usercode.size()));
        auth.append(socks_usercode);
        auth.push_back(static_cast<char>(socks_password.size()));
        auth.append(socks_password);
        socks = socks_step::v5_auth;
        socks_need = 2;
        socks_in.clear();
        socks_send(auth);
        return;
    }
    case socks_step::v5_auth:
        if (byte_at(in, 1) != 0) {
            socks_finish(code(socks_error::authentication_failed));
            return;
        }
        socks_send_connect_v5();
        return;
    case socks_step::v5_connect_head: {
        if (byte_at(in, 0) != 5) {
            socks_finish(code(socks_error::bad_reply_version));
            return;
        }
        const std::uint8_t reply = byte_at(in, 1);
        if (reply != 0) {
            // Replies 1 to 8 map onto consecutive codes starting at general_failure: 1 gives
            // general_failure itself, 5 gives general_failure + 4. This relies on the order of
            // those enumerators. Larger values fall back to general_failure.
            socks_finish(reply <= 8 ? static_cast<std::uint16_t>(
                                          code(socks_error::general_failure) + reply - 1)
                                    : code(socks_error::general_failure));
            return;
        }
        // The bound address: IPv4 (4 bytes), a name (length byte + name) or IPv6 (16),
        // then the port; one byte of it is already here.
        std::size_t rest = 0;
        switch (byte_at(in, 3)) {
        case 1:
            rest = 4 + 2 - 1;
            break;
        case 3:
            rest = byte_at(in, 4) + 2u;
            break;
        case 4:
            rest = 16 + 2 - 1;
            break;
        default:
            socks_finish(code(socks_error::address_not_supported));
            return;
        }
        socks = socks_step::v5_connect_tail;
        // socks_in keeps its five bytes, so the total counts from the start of the reply. IPv4:
        // rest is 5, total 10. A 9-byte name: rest is 11, total 16. IPv6: rest is 17, total 22.
        socks_need = 5 + rest;
        return;
    }
    case socks_step::v5_connect_tail:
        socks_finish(0);
        return;
    }
}

// Does not change state or fire the event itself: the result is queued, and deliver_connect later
// enters wsConnected or releases the socket. connect_posted lets only one result through per
// connect, so a second call posts nothing.
void TWSocket::impl::socks_finish(std::uint16_t result) {
    socks = socks_step::none;
    socks_in.clear();
    if (!connect_posted) {
        connect_posted = true;
        post(msg_connect, generation, result);
    }
}

} // namespace vt::platform
