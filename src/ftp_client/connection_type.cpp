// How the client reaches the server (directly, through an FTP proxy, through SOCKS 4,
// 4A or 5) and how it shares local files. The client keeps the SOCKS settings and hands
// them to a socket before each connect, since a socket forgets them when it closes; the
// setters also write them into both sockets, whose refusals while open still apply.
#include "ftp_client/custom_ftp_cli.hpp"

namespace vt::ftp {

using platform::TSocksAuthentication;

namespace {

// The file-sharing codes kept in FShareFlags, by share mode.
constexpr std::uint16_t share_flags_of(TFtpShareMode mode) noexcept {
    switch (mode) {
    case TFtpShareMode::ftpShareCompat:
        return 0x00;
    case TFtpShareMode::ftpShareExclusive:
        return 0x10;
    case TFtpShareMode::ftpShareDenyWrite:
        return 0x20;
    case TFtpShareMode::ftpShareDenyRead:
        return 0x30;
    case TFtpShareMode::ftpShareDenyNone:
        return 0x40;
    }
    return 0x10;
}

} // namespace

TFtpShareMode TCustomFtpCli::ShareMode() const noexcept {
    switch (FShareFlags) {
    case 0x00:
        return TFtpShareMode::ftpShareCompat;
    case 0x20:
        return TFtpShareMode::ftpShareDenyWrite;
    case 0x30:
        return TFtpShareMode::ftpShareDenyRead;
    case 0x40:
        return TFtpShareMode::ftpShareDenyNone;
    default:
        return TFtpShareMode::ftpShareExclusive;
    }
}

void TCustomFtpCli::ShareMode(TFtpShareMode mode) noexcept {
    FShareFlags = share_flags_of(mode);
}

TFtpConnectionType TCustomFtpCli::ConnectionType() const noexcept {
    switch (FConnectVia) {
    case TFtpConnectionType::ftpProxy:
    case TFtpConnectionType::ftpSocks4:
    case TFtpConnectionType::ftpSocks4A:
    case TFtpConnectionType::ftpSocks5:
        return FConnectVia;
    case TFtpConnectionType::ftpDirect:
        break;
    }
    return TFtpConnectionType::ftpDirect;
}

void TCustomFtpCli::ConnectionType(TFtpConnectionType type) {
    if (FConnection.FControlUp) {
        ReportError("FTP component connected");
        return;
    }
    const char* socks_level = nullptr;
    switch (type) {
    case TFtpConnectionType::ftpProxy:
        FConnectVia = type;
        FUsePassive = true;
        break;
    case TFtpConnectionType::ftpSocks4:
        socks_level = "4";
        break;
    case TFtpConnectionType::ftpSocks4A:
        socks_level = "4A";
        break;
    case TFtpConnectionType::ftpSocks5:
        socks_level = "5";
        break;
    case TFtpConnectionType::ftpDirect:
    default:
        FConnectVia = TFtpConnectionType::ftpDirect;
        break;
    }
    if (socks_level == nullptr) {
        FSocks.FSocksAuthentication = TSocksAuthentication::socksNoAuthentication;
        FCommandSocket->SetSocksAuthentication(TSocksAuthentication::socksNoAuthentication);
        FTransferSocket->SetSocksAuthentication(TSocksAuthentication::socksNoAuthentication);
        return;
    }
    // A SOCKS server needs passive data connections: it cannot listen for the client.
    FConnectVia = type;
    FUsePassive = true;
    FSocks.FSocksLevel = socks_level;
    FSocks.FSocksAuthentication = TSocksAuthentication::socksAuthenticateUsercode;
    for (platform::TWSocket* socket : {FCommandSocket.get(), FTransferSocket.get()}) {
        socket->SetSocksLevel(socks_level); // raises while the socket is not closed
        socket->SetSocksAuthentication(TSocksAuthentication::socksAuthenticateUsercode);
    }
}

std::string TCustomFtpCli::SocksServer() const {
    return FSocks.FSocksServer;
}
std::string TCustomFtpCli::SocksPort() const {
    return FSocks.FSocksPort;
}
std::string TCustomFtpCli::SocksUserCode() const {
    return FSocks.FSocksUserCode;
}
std::string TCustomFtpCli::SocksPassword() const {
    return FSocks.FSocksPassword;
}

void TCustomFtpCli::SocksServer(const std::string& server) {
    FCommandSocket->SetSocksServer(server);
    FTransferSocket->SetSocksServer(server);
    FSocks.FSocksServer = FTransferSocket->SocksServer(); // without surrounding blanks
}

void TCustomFtpCli::SocksPort(const std::string& port) {
    FCommandSocket->SetSocksPort(port);
    FTransferSocket->SetSocksPort(port);
    FSocks.FSocksPort = FTransferSocket->SocksPort();
}

void TCustomFtpCli::SocksUserCode(const std::string& user_code) {
    FCommandSocket->SetSocksUsercode(user_code);
    FTransferSocket->SetSocksUsercode(user_code);
    FSocks.FSocksUserCode = user_code;
}

void TCustomFtpCli::SocksPassword(const std::string& password) {
    FCommandSocket->SetSocksPassword(password);
    FTransferSocket->SetSocksPassword(password);
    FSocks.FSocksPassword = password;
}

void TCustomFtpCli::apply_socks_settings(platform::TWSocket& socket) {
    socket.SetSocksServer(FSocks.FSocksServer);
    socket.SetSocksPort(FSocks.FSocksPort);
    socket.SetSocksLevel(FSocks.FSocksLevel);
    socket.SetSocksAuthentication(FSocks.FSocksAuthentication);
    socket.SetSocksUsercode(FSocks.FSocksUserCode);
    socket.SetSocksPassword(FSocks.FSocksPassword);
}

} // namespace vt::ftp
