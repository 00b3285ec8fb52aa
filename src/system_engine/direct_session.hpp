// One session of the system engine driven directly, without the handle table: for a
// caller that holds many sessions on many threads (the handle calls share one lock
// for the whole of each call). Every call blocks on the calling thread; the thread's
// cancel event (platform/cancel_event.hpp) ends a wait with
// ERROR_INTERNET_OPERATION_CANCELLED.
#pragma once

#include "system_engine/error_codes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vt::platform::wininet {

namespace detail {
class ftp_session;
class file_transfer;
} // namespace detail

class direct_session {
public:
    struct options {
        std::string server;
        std::uint16_t port = 21;
        std::string user;     // empty: "anonymous"
        std::string password; // for anonymous when empty: "guest@"
        bool passive = true;
        // An FTP proxy told the server in "USER user@server[:port]".
        std::optional<std::pair<std::string, std::uint16_t>> proxy;
        bool system_proxy = false; // the user's proxy settings instead
        std::uint32_t connect_timeout_ms = 30'000;
        std::uint32_t timeout_ms = 30'000;
        bool check_data_peer = true;
        bool trust_pasv_address = false;
        int family = 0; // 4 IPv4 only, 6 IPv6 only, 0 either
        // FTPS: explicit (AUTH TLS) or implicit, PROT P or C, the certificate checks.
        enum class tls_mode { none, explicit_tls, implicit_tls };
        tls_mode tls = tls_mode::none;
        bool tls_protect_data = true;
        bool tls_verify = true;
        std::string tls_ca_file;
    };

    direct_session();
    ~direct_session();
    direct_session(const direct_session&) = delete;
    direct_session& operator=(const direct_session&) = delete;

    // Connects, reads the greeting and logs in within the connect timeout, then asks for
    // the features. An engine code (0 on success).
    std::uint32_t open(const options& o);
    // Says QUIT (without waiting) and drops the connection.
    void close();
    bool is_open() const;

    // Sends one raw command line and reads its reply (any code is 0).
    std::uint32_t command(std::string_view line);
    // Starts a transfer: TYPE I, the data connection, "REST restart_at" when nonzero,
    // then "verb arg" (verb alone when arg is empty).
    std::uint32_t open_transfer(std::string_view verb, std::string_view arg, bool writing,
                                std::uint64_t restart_at);
    std::uint32_t read(void* buffer, std::uint32_t size, std::uint32_t& got);
    std::uint32_t write(const void* buffer, std::uint32_t size);
    // Ends the transfer in step with the server (its final reply is the last reply).
    std::uint32_t close_transfer();
    // Of the open or last transfer: the byte count the server announced for a binary
    // download (-1 none), and whether the transfer failed because the bytes differ
    // from it.
    std::int64_t announced_size() const;
    bool size_mismatch() const;

    void set_timeout(std::uint32_t timeout_ms);
    // The server's FEAT reply read at login (empty when FEAT was refused).
    const std::string& features_text() const;

    // The last complete reply of this session: its code (0 before any) and all lines.
    int reply_code() const { return reply_code_; }
    const std::string& reply_text() const { return reply_text_; }
    // Why the last TLS step (the connection's or a data connection's) failed; "".
    const std::string& tls_failure() const { return tls_failure_; }

private:
    void take_reply();

    std::unique_ptr<detail::ftp_session> session_;
    std::unique_ptr<detail::file_transfer> transfer_;
    int reply_code_ = 0;
    std::string reply_text_;
    std::string tls_failure_;
    std::int64_t last_announced_ = -1;
    bool last_size_mismatch_ = false;
};

} // namespace vt::platform::wininet

namespace vt::platform::wininet {

// The FTP proxy of the user's Internet settings (registry stand-in), as host and port;
// none when the settings name none.
std::optional<std::pair<std::string, std::uint16_t>> user_ftp_proxy();

} // namespace vt::platform::wininet
