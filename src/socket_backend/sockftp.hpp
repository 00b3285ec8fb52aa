// The socket backend (unit sockftp): the library's operations over its own FTP client.
// A session is one TFtpClient (SessionClient) and one TInnerObj (SessionAdapter) that
// bridges the client's progress to the host's callback and pumps messages for the
// client's sockets. Every operation copies its names into the client's settings, runs
// blocking calls and answers 0 when the last call succeeded, else 1.
#pragma once

#include "ftp_client/ftp_client.hpp"
#include "vt_ftplib.h"
#include "vt_ftplib/backend.hpp"

#include <cstdint>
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
    TInnerObj() = default;

    // The client's OnProgress: reports Count to the host's callback, when one is set,
    // with the total of the running transfer; the host's abort flag becomes Abort.
    void ClientProgress(vt::ftp::TCustomFtpCli& Sender, std::int64_t Count, bool& Abort);
    // The message-pump hook of the client's two sockets: dispatches the thread's
    // waiting messages; a quit message marks the data socket terminated. While the
    // session is being released it only marks the sockets terminated.
    void SocketPump(vt::platform::TWSocket& Sender);

    // The session is being released.
    void set_closing() noexcept { FClosing = true; }
    // The host's callback and value for the transfer that starts now; Callback is null
    // or callable. end_transfer removes them again.
    void begin_transfer(ProgressCallback Callback, std::int32_t UserData) noexcept;
    void end_transfer() noexcept { FCallback = nullptr; }
    // The total the host is told: the local file's size, or the size the server gave.
    void set_total_bytes(std::int64_t total) noexcept { FTotalBytes = total; }
    // Whether the host asked to cancel the transfer since begin_transfer.
    bool host_aborted() const noexcept { return host_aborted_; }

private:
    bool FClosing = false;
    std::int64_t FTotalBytes = 0;
    ProgressCallback FCallback = nullptr;
    std::int32_t FUserData = 0;
    bool host_aborted_ = false;
};

// The backend behind selector 2, for the dispatching exports.
vt::session::backend& session_backend();

// Creates the client and the adapter (releasing any earlier pair), fills in the server,
// the account and the proxy by ProxyMode, and logs in. 0 when logged in, else 1. Raises
// library_error when the system proxy settings hold a wrongly typed value; the session's
// objects exist then and SocketCloseSession releases them.
std::int32_t SocketOpenSession(const char* Server, const char* User, const char* Password,
                               const char* ProxyHost, const char* ProxyPort);
// Destroys the client (no QUIT is sent) and the adapter. Always 0.
std::int32_t SocketCloseSession();

std::string SocketListDirectory(const char* Directory);
std::int32_t SocketUpload(const char* LocalFile, const char* RemoteFile, ProgressCallback Callback,
                          std::int32_t UserData);
std::int32_t SocketDownload(const char* LocalFile, const char* RemoteFile,
                            ProgressCallback Callback, std::int32_t UserData);
std::int32_t SocketDeleteFile(const char* RemoteFile);
std::int32_t SocketDeleteFolder(const char* RemoteFolder);
std::int32_t SocketRename(const char* OldName, const char* NewName);
std::int32_t SocketCreateFolder(const char* RemoteFolder);
// The client's last reply line; an empty text when there is none. Valid until the next
// call into the library.
const char* SocketLastResponse();

// The size of an existing local file opened for reading while others may only read;
// 0 when it cannot be opened that way.
std::int64_t LocalFileBytes(const std::string& path);

// The session's objects, null when no socket session is open.
vt::ftp::TFtpClient* SessionClient();
TInnerObj* SessionAdapter();

} // namespace vt::socket_backend
