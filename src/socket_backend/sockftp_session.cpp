// The socket backend's session: creating and releasing the client and the adapter, the
// adapter's two handlers, and the login.
#include "socket_backend/common.hpp"
#include "socket_backend/sockftp.hpp"

#include "platform/message_queue.hpp"

namespace vt::socket_backend {

using vt::ftp::TFtpClient;
using vt::ftp::TFtpConnectionType;

namespace {

std::string text_of(const char* text) {
    return text ? text : "";
}

void configure_proxy(TFtpClient& client, std::uint8_t ProxyMode, const char* ProxyHost,
                     const char* ProxyPort) {
    switch (ProxyMode) {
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
        if (FClient) {
            FClient->control_socket().SetTerminated(true);
            FClient->data_socket().SetTerminated(true);
        }
        return;
    }
    if (vt::platform::message_loop::current().process_messages() && FClient)
        FClient->data_socket().SetTerminated(true);
}

sockftp_backend::sockftp_backend(std::size_t listing_limit) : FListingLimit(listing_limit) {
    FClient = std::make_unique<TFtpClient>();
    FAdapter = std::make_unique<TInnerObj>(*FClient);
    TFtpClient& client = *FClient;
    TInnerObj& adapter = *FAdapter;

    auto pump = [&adapter](vt::platform::TWSocket& sender) { adapter.SocketPump(sender); };
    client.data_socket().OnMessagePump = pump;
    client.control_socket().OnMessagePump = pump;
    client.OnProgress = [&adapter](vt::ftp::TCustomFtpCli& sender, std::int64_t count,
                                   bool& abort) { adapter.ClientProgress(sender, count, abort); };
    client.ShareMode(vt::ftp::TFtpShareMode::ftpShareDenyNone);
}

sockftp_backend::~sockftp_backend() {
    FAdapter->set_closing();
    // The client leaves the adapter before it is destroyed, so nothing that runs
    // meanwhile reaches a half-destroyed client.
    FAdapter->detach_client();
    FClient.reset();
}

std::int32_t sockftp_backend::open_session(const vt::session::session_settings& settings,
                                           const vt::session::open_arguments& arguments) {
    TFtpClient& client = *FClient;
    // FTPS as the settings ask; the client never falls back to clear text, so a server
    // without TLS fails the login before the password goes out.
    client.tls = vt::ftp::ftp_tls_options{};
    if (!settings.tls.empty()) {
        client.tls.mode = settings.tls == "implicit" ? vt::ftp::ftp_tls_mode::implicit_tls
                                                     : vt::ftp::ftp_tls_mode::explicit_tls;
        client.tls.settings.verify = settings.tls_verify;
        client.tls.settings.ca_file = settings.tls_ca_file;
    }
    // This backend always uses the protocol's port: 990 for implicit TLS, else 21.
    client.Port = client.tls.mode == vt::ftp::ftp_tls_mode::implicit_tls ? "990" : "ftp";
    client.HostName = text_of(arguments.Server);
    client.UserName = text_of(arguments.User);
    if (client.UserName.empty())
        client.UserName = "anonymous";
    client.PassWord = text_of(arguments.Password);
    if (client.PassWord.empty())
        client.PassWord = default_anonymous_password;

    configure_proxy(client, settings.ProxyMode, arguments.ProxyHost, arguments.ProxyPort);
    return client.LoginSync() ? 0 : 1;
}

} // namespace vt::socket_backend
