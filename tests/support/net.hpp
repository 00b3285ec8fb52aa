// Plain POSIX socket helpers for the test support code: an owning descriptor, listening
// and connecting with deadlines, and a line-based raw client for talking to servers.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vt::test {

using namespace std::chrono_literals;

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : FFd(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd&& other) noexcept : FFd(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;

    int get() const { return FFd; }
    explicit operator bool() const { return FFd >= 0; }
    int release() { return std::exchange(FFd, -1); }
    void reset(int fd = -1);

private:
    int FFd = -1;
};

struct endpoint {
    std::string address;
    std::uint16_t port = 0;
};

// A listening TCP socket on address:port (port 0: any), SO_REUSEADDR set; throws on failure.
unique_fd listen_on(const std::string& address, std::uint16_t port, int backlog = 16);
// The local or peer address of a socket.
endpoint local_endpoint(int fd);
endpoint peer_endpoint(int fd);
// Connects (optionally from a given local address) within the timeout; an empty fd on
// refusal or timeout.
unique_fd connect_to(const std::string& address, std::uint16_t port,
                     std::chrono::milliseconds timeout = 5s, const std::string& from = {});
// Waits until fd is readable (or closed by the peer) or the timeout passes.
bool wait_readable(int fd, std::chrono::milliseconds timeout);
// Waits until one of fds is readable (or closed by its peer), the stop descriptor is
// readable, or the timeout passes (negative: no limit). Returns the index in fds of a
// readable one, no_fd_ready on timeout, stop_requested when stop fired (it wins).
inline constexpr int no_fd_ready = -1;
inline constexpr int stop_requested = -2;
int wait_any(std::initializer_list<int> fds, int stop, std::chrono::milliseconds timeout);
// Writes every byte (blocking); false when the peer is gone.
bool send_all(int fd, std::string_view bytes);
// The same, but gives up (false) once the stop descriptor is readable, so a peer that
// reads nothing cannot hold the caller forever.
bool send_all(int fd, std::string_view bytes, int stop);
// True when this machine can listen on the IPv6 loopback address ::1 (tests of IPv6
// skip without it).
bool has_ipv6_loopback();
// Closes with an RST instead of a FIN (SO_LINGER with a zero timeout).
void close_with_reset(unique_fd& fd);

// The address and port of a 227 reply's "(h1,h2,h3,h4,p1,p2)"; nullopt when the reply
// holds no six numbers in parentheses.
std::optional<endpoint> parse_227(std::string_view reply);

// A blocking TCP client for tests that speak to a server by hand.
class raw_client {
public:
    // Connects or throws std::runtime_error.
    raw_client(const std::string& address, std::uint16_t port,
               std::chrono::milliseconds timeout = 5s);
    explicit raw_client(unique_fd fd) : FFd(std::move(fd)) {}

    // Sends the text as it is (add "\r\n" yourself).
    void send(std::string_view bytes);
    // Sends the line followed by CR LF.
    void send_line(std::string_view line) { send(std::string(line) + "\r\n"); }
    // The next line without its line end; nullopt on timeout or when the peer closed.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = 5s);
    // A whole FTP reply: its lines joined with "\n" (no final "\n"); the last line is
    // "DDD text". nullopt on timeout or close before the final line.
    std::optional<std::string> read_reply(std::chrono::milliseconds timeout = 5s);
    // Everything until the peer closes (or the timeout passes: then nullopt).
    std::optional<std::string> read_to_end(std::chrono::milliseconds timeout = 5s);
    // True when the peer closed the connection within the timeout (any data before the
    // close is dropped).
    bool wait_closed(std::chrono::milliseconds timeout = 5s);
    int fd() const { return FFd.get(); }
    void close() { FFd.reset(); }

private:
    unique_fd FFd;
    std::string FPending;
};

} // namespace vt::test
