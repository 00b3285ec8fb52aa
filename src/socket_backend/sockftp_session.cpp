// The socket backend's session: SessionClient and SessionAdapter, the adapter's two
// handlers, and opening and releasing the session.
#include "socket_backend/common.hpp"
#include "socket_backend/sockftp.hpp"

#include "platform/message_queue.hpp"
#include "vt_ftplib/session_settings.hpp"

#include <memory>

namespace vt::socket_backend {

using vt::ftp::TFtpClient;
using vt::ftp::TFtpConnectionType;

namespace {

std::unique_ptr<TInnerObj> session_adapter;
std::unique_ptr<TFtpClient> session_client;

std::string text_of(const char* text) {
    return text ? text : "";
}

void configure_proxy(TFtpClient& client, const char* ProxyHost, const char* ProxyPort) {
    switch (vt::session::ProxyMode()) {
    case 0: {
        std::string host;
        std::string port;
        ReadSystemProxy(host, port);
        if (host.empty())
            return;
        client.ProxyServer = host;
        client.ProxyServerPort = port.empty() ? "ftp" : port;
        client.ConnectionType(TFtpConnectionType::ftpProxy);
        return;
    }
    case 2:
        // Neither text is checked: an empty port means the client's Port, an empty
        // host makes the login fail.
        client.ProxyServer = text_of(ProxyHost);
        client.ProxyServerPort = text_of(ProxyPort);
        client.ConnectionType(TFtpConnectionType::ftpProxy);
        return;
    default:
        return; // 1, and every other value: a direct connection
    }
}

} // namespace

TFtpClient* SessionClient() {
    return session_client.get();
}
TInnerObj* SessionAdapter() {
    return session_adapter.get();
}

void TInnerObj::ClientProgress(vt::ftp::TCustomFtpCli& /*Sender*/, std::int64_t Count,
                               bool& Abort) {
    if (!FCallback)
        return;
    std::uint8_t abort_flag = Abort ? 1 : 0;
    FCallback(FUserData, &abort_flag, FTotalBytes, Count);
    if (abort_flag != 0) {
        Abort = true;
        host_aborted_ = true;
    }
}

void TInnerObj::begin_transfer(ProgressCallback Callback, std::int32_t UserData) noexcept {
    FCallback = Callback;
    FUserData = UserData;
    host_aborted_ = false;
}

void TInnerObj::SocketPump(vt::platform::TWSocket& /*Sender*/) {
    if (FClosing) {
        // The session is going away: end the sockets' own waits, and run no message
        // that could reach the client being destroyed.
        if (session_client) {
            session_client->control_socket().SetTerminated(true);
            session_client->data_socket().SetTerminated(true);
        }
        return;
    }
    if (vt::platform::message_loop::current().process_messages() && session_client)
        session_client->data_socket().SetTerminated(true);
}

std::int32_t SocketOpenSession(const char* Server, const char* User, const char* Password,
                               const char* ProxyHost, const char* ProxyPort) {
    // A session opened again without being released first gives back the earlier one.
    SocketCloseSession();

    session_adapter = std::make_unique<TInnerObj>();
    session_client = std::make_unique<TFtpClient>();
    TFtpClient& client = *session_client;
    TInnerObj& adapter = *session_adapter;

    auto pump = [&adapter](vt::platform::TWSocket& sender) { adapter.SocketPump(sender); };
    client.data_socket().OnMessagePump = pump;
    client.control_socket().OnMessagePump = pump;
    client.OnProgress = [&adapter](vt::ftp::TCustomFtpCli& sender, std::int64_t count,
                                   bool& abort) { adapter.ClientProgress(sender, count, abort); };
    client.ShareMode(vt::ftp::TFtpShareMode::ftpShareDenyNone);

    client.HostName = text_of(Server);
    client.UserName = text_of(User);
    if (client.UserName.empty())
        client.UserName = "anonymous";
    client.PassWord = text_of(Password);
    if (client.PassWord.empty())
        client.PassWord = default_anonymous_password;

    configure_proxy(client, ProxyHost, ProxyPort);
    return client.LoginSync() ? 0 : 1;
}

std::int32_t SocketCloseSession() {
    if (session_adapter)
        session_adapter->set_closing();
    // The client leaves the session's slot before it is destroyed, so nothing that runs
    // meanwhile reaches a half-destroyed client.
    std::unique_ptr<TFtpClient> client = std::move(session_client);
    client.reset();
    session_adapter.reset();
    return 0;
}

} // namespace vt::socket_backend
