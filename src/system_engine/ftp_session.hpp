// One logged-in FTP session of the system engine: the login (directly or through an FTP
// proxy), the server's features, single commands, and the data connection of a transfer.
#pragma once

#include "system_engine/control_channel.hpp"
#include "system_engine/proxy_settings.hpp"

#include "tls/tls_channel.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vt::platform::wininet::detail {

// What a root handle asks for FTPS (VT_INTERNET_OPTION_TLS).
struct tls_request {
    enum class mode { none, explicit_tls, implicit_tls };
    mode use = mode::none;
    bool protect_data = true;
    vt::tls::tls_settings settings;
};

struct session_params {
    std::string server;
    std::uint16_t port = 21;
    std::string user;
    std::string password;
    bool passive = false;
    int family = 0; // 4 IPv4 only, 6 IPv6 only, 0 either; IPv6 data uses EPSV/EPRT
    std::optional<proxy_endpoint> proxy;
    engine_timeouts timeouts{};
    tls_request tls{};
};

class ftp_session {
public:
    ftp_session() = default;
    ftp_session(const ftp_session&) = delete;
    ftp_session& operator=(const ftp_session&) = delete;
    // Says QUIT (without waiting for the answer) and closes the connection.
    ~ftp_session();

    // Connects, reads the greeting, logs in and asks for the features. 0, a connection
    // error, ERROR_INTERNET_INCORRECT_USER_NAME / _PASSWORD, or
    // ERROR_INTERNET_EXTENDED_ERROR for any other refusal.
    std::uint32_t open(const session_params& params);

    // Sends "verb arg" ("verb" alone when arg is empty) and reads the reply.
    std::uint32_t exchange(std::string_view verb, std::string_view arg, ftp_reply& reply);
    // exchange, then 0 when the reply's first digit is `want`, else
    // ERROR_INTERNET_EXTENDED_ERROR.
    std::uint32_t simple(std::string_view verb, std::string_view arg, int want = 2);
    // TYPE I or TYPE A, sent only when the type changes.
    std::uint32_t set_type(char type);

    // Opens the data connection (PASV or PORT by the session's mode) and starts the
    // transfer command; on success `data` is connected. `final_seen` is set when the
    // server already sent its final reply (it answered 2xx without a preliminary one).
    // `answer` gets the server's answer to the command.
    // With defer_answer, in passive mode on a session without TLS, the command goes out
    // once the data connection is connected and its answer is left unread
    // (answer_due set, `answer` empty): the caller may send the data first, then reads
    // the answer with read_transfer_answer.
    std::uint32_t start_transfer(std::string_view verb, std::string_view arg, tcp_stream& data,
                                 bool& final_seen, ftp_reply& answer, bool defer_answer,
                                 bool& answer_due);
    // Reads the answer to a transfer command start_transfer left unread: 0 for 1xx, 0
    // with final_seen set for 2xx, ERROR_INTERNET_EXTENDED_ERROR for a refusal (which
    // ends the transfer in step).
    std::uint32_t read_transfer_answer(ftp_reply& answer, bool& final_seen);
    // Reads a transfer's final reply: 0 for 2xx, ERROR_INTERNET_EXTENDED_ERROR otherwise.
    std::uint32_t finish_transfer();

    // The next start_transfer sends "REST offset" once its data connection is set up,
    // right before the transfer command (0: none).
    void restart_next_transfer(std::uint64_t offset) { restart_at_ = offset; }
    // The offset the last start_transfer restarted at (0: from the start).
    std::uint64_t last_restart() const { return last_restart_; }
    // Active mode: take a data connection from the server's host only (the default).
    void set_check_data_peer(bool check) { check_data_peer_ = check; }
    // Passive mode: connect to the address of the 227 reply instead of the control
    // connection's peer (off by default: a hostile server could aim us anywhere).
    void set_trust_pasv_address(bool trust) { trust_pasv_address_ = trust; }
    // The server's FEAT reply at login, all lines; empty when it refused FEAT.
    const std::string& features_text() const { return features_text_; }

    bool offers_mlsd() const { return mlsd_; }
    // "TLS 1.3 TLS_AES_256_GCM_SHA384" for a session over TLS, else empty; with ", data
    // session resumed" once a data connection resumed the control connection's session.
    std::string tls_note();
    // Why the last TLS step failed, in one line; empty when none did.
    const std::string& tls_failure() const { return tls_failure_; }
    control_channel& control() { return control_; }

    // The buffer the session's last transfer left (null when none), and its return by a
    // transfer that ends: a fresh 1 MiB for every small file sent the allocator to the
    // kernel (and its pages through first-touch faults) three times per file.
    std::unique_ptr<char[]> take_spare_buffer() { return std::move(spare_buffer_); }
    void keep_spare_buffer(std::unique_ptr<char[]> buffer) { spare_buffer_ = std::move(buffer); }

private:
    std::uint32_t login(const session_params& params);
    void read_features();
    std::uint32_t open_passive(tcp_stream& data);
    std::uint32_t open_active(tcp_listener& listener);
    // Waits for the server's active data connection, or for a reply with which the
    // server ends the transfer instead (ERROR_INTERNET_EXTENDED_ERROR, in step).
    std::uint32_t await_data_connection(tcp_listener& listener, tcp_stream& data);
    std::uint32_t start_control_tls(const session_params& params);
    std::uint32_t start_data_tls(tcp_stream& data);
    // A TLS failure: its reason becomes the thread's last response text.
    std::uint32_t tls_failed(std::uint32_t code, const std::string& why);

    control_channel control_;
    net_address server_address_; // the control connection's peer
    bool passive_ = false;
    bool mlsd_ = false;
    std::unique_ptr<vt::tls::tls_context> tls_;
    bool protect_data_ = false;
    bool data_resumed_ = false;
    std::string tls_host_;
    std::string tls_failure_;
    char type_ = 0;
    std::uint64_t restart_at_ = 0;
    std::uint64_t last_restart_ = 0;
    bool check_data_peer_ = true;
    bool trust_pasv_address_ = false;
    std::string features_text_;
    std::unique_ptr<char[]> spare_buffer_;
};

} // namespace vt::platform::wininet::detail
