// What a vt_ftp session needs of an FTP engine: connect and log in, one raw command,
// and a transfer in either direction with an optional restart offset. Everything
// else (SIZE, MDTM, listings, resume, temporary files) is built once on top of these,
// so both engines give every call the same meaning.
#pragma once

#include "platform/cancel_event.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vt::handle_api {

struct proxy_spec {
    enum class kind { none, system, ftp, socks4, socks4a, socks5 };
    kind type = kind::none;
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
};

struct connect_request {
    std::string host;
    std::uint16_t port = 21;
    std::string user; // never empty: "anonymous" is filled in before
    std::string password;
    bool passive = true;
    int ip = 0; // 0 any, 4 or 6
    std::uint32_t connect_timeout_s = 30;
    std::uint32_t timeout_s = 30;
    proxy_spec proxy;
    bool trust_pasv_address = false;
    bool check_data_peer = true;
    // FTPS: "" (none), "explicit" or "implicit"; PROT P unless tls_clear_data.
    std::string tls;
    bool tls_verify = true;
    std::string tls_ca_file;
    bool tls_clear_data = false;
};

// Receives data: returns a vt_ftp result, VT_FTP_OK to go on; anything else stops the
// transfer and becomes its result.
using data_sink = std::function<int(const char* data, std::size_t size)>;
// Fills up to `room` bytes into `buffer` and sets `got` (0 at the end); returns a vt_ftp
// result as a sink does.
using data_source = std::function<int(char* buffer, std::size_t room, std::size_t& got)>;

// Every call returns a vt_ftp result and leaves a one-line reason in `error` on failure.
// The calls run on the calling thread; `cancel` (raised from anywhere) ends a wait.
class engine {
public:
    virtual ~engine() = default;

    virtual int connect(const connect_request& request, std::string& error) = 0;
    // QUIT (when still connected) and close; nothing is reported.
    virtual void disconnect() = 0;
    virtual bool connected() const = 0;
    // Sends one command line and reads its reply: VT_FTP_OK whatever the reply's code.
    virtual int command(std::string_view line, std::string& error) = 0;
    // "verb arg" with a data connection from the server; "REST restart_at" first when
    // nonzero. VT_FTP_OK only when the server confirmed the transfer.
    virtual int receive(std::string_view verb, std::string_view arg, std::uint64_t restart_at,
                        const data_sink& sink, std::string& error) = 0;
    virtual int send(std::string_view verb, std::string_view arg, std::uint64_t restart_at,
                     const data_source& source, std::string& error) = 0;
    // The byte count the server announced in its first reply to the current or last
    // binary RETR ("150 ... (1024 bytes)"), -1 when it named none. It is known once that
    // reply is in, which with the socket engine may be after the first bytes.
    virtual std::int64_t announced_size() const = 0;
    // Whether the last receive failed because the server confirmed it but the bytes
    // that came differ from the count it announced.
    virtual bool size_mismatch() const = 0;
    virtual void set_timeout(std::uint32_t seconds) = 0;
    // The FEAT reply when the engine read it during the login (true; empty text when
    // refused); false when the session must ask itself.
    virtual bool login_features(std::string& text) const = 0;

    // The last complete reply: its code (0 before any) and all its lines (CR LF each).
    virtual int reply_code() const = 0;
    virtual std::string reply_text() const = 0;

    // Called around each call of the session: the engine watches `cancel` meanwhile.
    virtual void begin_call(platform::cancel_event& cancel) = 0;
    virtual void end_call() = 0;
};

std::unique_ptr<engine> make_system_engine();
std::unique_ptr<engine> make_socket_engine();

} // namespace vt::handle_api
