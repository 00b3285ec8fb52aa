// The socket backend (unit sockftp): the library's operations over its own FTP client.
// A session is one sockftp_backend object: it owns one TFtpClient and one TInnerObj that
// bridges the client's progress to the host's callback and pumps messages for the
// client's sockets. Every operation copies its names into the client's settings, runs
// blocking calls and answers 0 when the last call succeeded, else 1.
//
// The client's sockets are registered with the message loop of the thread that opened
// the session, so the object must be used, and destroyed, on that thread while its loop
// lives (the session object sees to both).
#pragma once

#include "ftp_client/ftp_client.hpp"
#include "ftp_protocol/limits.hpp"
#include "vt_ftplib.h"
#include "vt_ftplib/backend.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vt::socket_backend {

// The password of anonymous logins when the host gives none: an e-mail-like text of 13
// characters, as anonymous FTP servers ask for.
inline constexpr std::string_view default_anonymous_password = "guest@vt.test";
static_assert(default_anonymous_password.size() == 13);

// The bridge between the client and the host: the progress handler and the sockets'
// message-pump hook.
class TInnerObj {
public:
    explicit TInnerObj(vt::ftp::TFtpClient& client) noexcept : FClient(&client) {}

    // The client's OnProgress: reports Count to the host's callback, when one is set,
    // with the total of the running transfer; the host's abort flag becomes Abort.
    void ClientProgress(vt::ftp::TCustomFtpCli& Sender, std::int64_t Count, bool& Abort);
    // The message-pump hook of the client's two sockets: dispatches the thread's
    // waiting messages; a quit message marks the data socket terminated. While the
    // session is being released it only marks the sockets terminated.
    void SocketPump(vt::platform::TWSocket& Sender);

    // The session is being released.
    void set_closing() noexcept { FClosing = true; }
    // The client is about to be destroyed: nothing may reach it any more.
    void detach_client() noexcept { FClient = nullptr; }
    // The host's callback and value for the transfer that starts now; Callback is null
    // or callable. end_transfer removes them again.
    void begin_transfer(ProgressCallback Callback, std::int32_t UserData) noexcept;
    void end_transfer() noexcept { FCallback = nullptr; }
    // The total the host is told: the local file's size, or the size the server gave.
    void set_total_bytes(std::int64_t total) noexcept { FTotalBytes = total; }
    // Whether the host asked to cancel the transfer since begin_transfer.
    bool host_aborted() const noexcept { return host_aborted_; }

private:
    vt::ftp::TFtpClient* FClient; // the session's client; null once it is going away
    bool FClosing = false;
    std::int64_t FTotalBytes = 0;
    ProgressCallback FCallback = nullptr;
    std::int32_t FUserData = 0;
    bool host_aborted_ = false;
};

// The backend behind selector 2. Constructing it creates the client and the adapter;
// destroying it releases them (no QUIT is sent). ServerPort and PassiveMode are not
// used: the backend always connects to the FTP service port.
class sockftp_backend final : public vt::session::backend {
public:
    // listing_limit: the longest listing taken (a longer one fails).
    explicit sockftp_backend(std::size_t listing_limit = vt::ftp_protocol::listing_limit);
    ~sockftp_backend() override;
    sockftp_backend(const sockftp_backend&) = delete;
    sockftp_backend& operator=(const sockftp_backend&) = delete;

    // Fills in the server, the account and the proxy by ProxyMode, and logs in. 0 when
    // logged in, else 1. Raises library_error when the system proxy settings hold a
    // wrongly typed value.
    std::int32_t open_session(const vt::session::session_settings& settings,
                              const vt::session::open_arguments& arguments) override;
    // Always 0; the objects go when this backend is destroyed.
    std::int32_t close_session() override { return 0; }
    // Lists Directory (NULL or empty: the working directory) after CWD Directory. A
    // listing that did not happen is an empty text, with the thread's last error set to
    // the engine's code for the same cause (12003 refused by the server, 12002 timed out,
    // 12030 connection gone, 8 over the listing limit or out of memory).
    std::int32_t list_directory(const char* Directory, std::string& Listing) override;
    std::int32_t upload(const char* LocalFile, const char* RemoteFile, ProgressCallback Callback,
                        std::int32_t UserData) override;
    std::int32_t download(const char* LocalFile, const char* RemoteFile, ProgressCallback Callback,
                          std::int32_t UserData) override;
    std::int32_t delete_file(const char* RemoteFile) override;
    std::int32_t delete_folder(const char* RemoteFolder) override;
    std::int32_t rename(const char* OldName, const char* NewName) override;
    std::int32_t create_folder(const char* RemoteFolder) override;
    // The client's last reply line; an empty text when there is none.
    const char* last_response() override;

    // The session's objects (SessionClient, SessionAdapter).
    vt::ftp::TFtpClient& SessionClient() noexcept { return *FClient; }
    TInnerObj& SessionAdapter() noexcept { return *FAdapter; }

private:
    // The client goes first when the backend is destroyed: the adapter's pump hook,
    // which may run from inside the client's teardown, still finds the adapter (and no
    // client in it).
    std::unique_ptr<TInnerObj> FAdapter;
    std::unique_ptr<vt::ftp::TFtpClient> FClient;
    std::string last_response_text;
    std::size_t FListingLimit;
};

// The size of an existing local file opened for reading while others may only read;
// 0 when it cannot be opened that way.
std::int64_t LocalFileBytes(const std::string& path);

} // namespace vt::socket_backend
