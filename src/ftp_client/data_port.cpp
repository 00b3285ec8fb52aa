// The data connection: PASV or PORT (EPSV or EPRT over IPv6) before every transfer, the passive
// connect, and the four handlers that see the connection come up (connected in passive mode,
// accepted in active mode) and install the transfer's own handlers.
#include "ftp_client/custom_ftp_cli.hpp"
#include "ftp_client/data_handlers.hpp"
#include "ftp_client/data_replies.hpp"
#include "ftp_protocol/passive_reply.hpp"

#include <string>

namespace vt::ftp {

using detail::data_handler;
using platform::ip_family;
using platform::socket_handle;
using platform::TSocketLingerOnOff;
using platform::TSocketState;
using platform::TWSocketOption;

namespace {

// True when the control connection runs over IPv6 (to the server, or to the proxy or
// SOCKS server in between): its data connections then need the extended commands.
bool runs_over_ipv6(const platform::TWSocket& control) {
    if (control.State() != TSocketState::wsConnected)
        return false;
    try {
        return control.peer_address().family == ip_family::v6;
    } catch (const platform::ESocketException&) {
        return false;
    }
}

} // namespace

void TCustomFtpCli::SendDataPort() {
    // Refused before anything is touched: the data socket and the byte count may belong
    // to a transfer under way, and a refused call must not leave a listener behind.
    if (!check_ready_and_connected())
        return;
    platform::TWSocket& data = *FTransferSocket;
    data.OnSessionAvailable = nullptr;
    data.OnSessionClosed = nullptr;
    data.OnDataAvailable = nullptr;
    // The last request closed its data socket; one left open by a caller who drove
    // the client by hand would refuse to listen or connect.
    if (data.State() != TSocketState::wsClosed)
        data.close();
    extended_data_port = runs_over_ipv6(*FCommandSocket);
    data.set_family(extended_data_port ? ip_family::v6 : ip_family::v4);
    data.SetProto("tcp");
    data.SetAddr(extended_data_port ? "::" : "0.0.0.0");
    data.SetPort("0");

    FTransfer.FBytesMoved = 0;
    FCurrentStep = TFtpStep::stepDataPort;
    if (FUsePassive) {
        // Only a 227 (229 to EPSV) names a data port: a PASV answered otherwise would
        // leave the transfer reading an old reply. A stale one must not be read either.
        FPassiveReply.clear();
        if (extended_data_port)
            StartCommand(TFtpRequest::rqDataPort, "EPSV", {229}, nullptr);
        else
            StartCommand(TFtpRequest::rqDataPort, "PASV", {227}, nullptr);
        return;
    }
    if (extended_data_port) {
        data.SetLingerOnOff(TSocketLingerOnOff::wsLingerOn);
        data.SetLingerTimeout(10);
        data.listen();
        const std::uint16_t port = data.local_address().port;
        const std::string command =
            eprt_command(FCommandSocket->local_address().ip_text(), port).value_or("EPRT");
        StartCommand(TFtpRequest::rqDataPort, command, {200}, nullptr);
        return;
    }
    std::string command;
    {
        data.SetLingerOnOff(TSocketLingerOnOff::wsLingerOn);
        data.SetLingerTimeout(10);
        data.listen();
        const std::uint16_t port = data.local_address().port;
        // A server on this machine is told the loopback address, whatever interface
        // the control connection's own address names.
        const std::string local = FCommandSocket->Addr() == "127.0.0.1"
                                      ? std::string("127.0.0.1")
                                      : FCommandSocket->local_address().ip_text();
        command = port_command(local, port).value_or("PORT");
    }
    StartCommand(TFtpRequest::rqDataPort, command, {200, 227}, nullptr);
}

bool TCustomFtpCli::ConnectPassive(bool receive) {
    const char* code_text = receive ? "550 " : "426 ";
    const std::int32_t code = receive ? 550 : 426;
    const auto fail = [&](std::string reply) {
        FReply.FReplyLine = std::move(reply);
        FReply.FReplyCode = code;
        NoteErrorMessage();
        FTransferSocket->close();
        ReleaseTransferStream(); // an upload's local file is already open
        FResumeOffset = 0;
        FReply.FCommandResult = code;
        FinishRequest(static_cast<std::uint16_t>(code));
        return false;
    };

    ftp_protocol::passive_address parsed;
    if (extended_data_port) {
        // A 229 names only a port; the address is the control connection's (RFC 2428).
        const auto port = ftp_protocol::parse_extended_passive_reply(FPassiveReply);
        if (!port)
            return fail(code_text + std::string("No data port in the passive reply: ") +
                        FPassiveReply);
        parsed.port = *port;
    } else if (const auto reply = ftp_protocol::parse_passive_reply(
                   FPassiveReply, ftp_protocol::socket_client_passive_form)) {
        parsed = *reply;
    } else {
        return fail(code_text + std::string("No data address in the passive reply: ") +
                    FPassiveReply);
    }
    // The reply's address is trusted only when asked to: otherwise a server could aim
    // the client at any host. The server is where the control connection goes.
    std::string address = FCommandSocket->Addr();
    if (address.empty())
        address = FConnection.FResolvedAddress;
    if ((trust_passive_address || address.empty()) && !parsed.address.empty())
        address = parsed.address;

    platform::TWSocket& data = *FTransferSocket;
    try {
        data.SetPort(std::to_string(parsed.port));
        data.SetAddr(address);
        data.SetLocalAddr(LocalAddr);
        apply_socks_settings(data);
        data.OnSessionConnected = receive ? data_handler(this, &TCustomFtpCli::DataReceiveConnected)
                                          : data_handler(this, &TCustomFtpCli::DataSendConnected);
        data.SetLingerOnOff(TSocketLingerOnOff::wsLingerOff);
        data.SetLingerTimeout(0);
        data.SetComponentOptions(TWSocketOption::wsoNoReceiveLoop);
        data.connect();
    } catch (const std::exception& e) {
        const char* kind =
            dynamic_cast<const platform::ESocketException*>(&e) ? "ESocketException" : "Exception";
        return fail(code_text + std::string(kind) + ": " + e.what());
    }
    return true;
}

void TCustomFtpCli::fail_data_connection(std::uint16_t Error) {
    FReply.FReplyLine = "Unable to establish data connection, error #" + std::to_string(Error);
    FReply.FReplyCode = 550;
    NoteErrorMessage();
    // A connection that failed raises no close event to let go of the local file.
    FTransferSocket->close();
    ReleaseTransferStream();
    FResumeOffset = 0;
    FReply.FCommandResult = 550;
    FinishRequest(550);
}

void TCustomFtpCli::DataReceiveConnected(std::uint16_t Error) {
    platform::TWSocket& data = *FTransferSocket;
    data.OnSessionClosed = data_handler(this, &TCustomFtpCli::DataReceiveClosed);
    data.OnDataAvailable = data_handler(this, &TCustomFtpCli::DataReceiveAvailable);
    data.OnDataSent = nullptr;
    FTransfer.FTransferStartTick = platform::GetTickCount64();
    if (Error != 0) {
        fail_data_connection(Error);
        return;
    }
    send_receive_command();
}

void TCustomFtpCli::DataSendConnected(std::uint16_t Error) {
    platform::TWSocket& data = *FTransferSocket;
    data.OnSessionClosed = data_handler(this, &TCustomFtpCli::DataSendClosed);
    // Whatever the server sends on an upload connection is read and dropped, as in
    // active mode, so that it cannot pile up unread.
    data.OnDataAvailable = data_handler(this, &TCustomFtpCli::DataDiscardAvailable);
    data.OnDataSent = nullptr;
    FTransfer.FDataConnected = true;
    FTransfer.FTransferStartTick = platform::GetTickCount64();
    if (Error != 0) {
        fail_data_connection(Error);
        return;
    }
    SetClientState(TFtpClientState::stAwaitingReply);
    FCommand.FNext = &TCustomFtpCli::SendFirstReply;
    WriteCommandLine((FTransfer.FAppendMode ? "APPE " : "STOR ") + HostFileName);
}

socket_handle TCustomFtpCli::accept_data_connection() {
    platform::TWSocket& data = *FTransferSocket;
    for (;;) {
        socket_handle handle = data.accept();
        if (!handle.valid()) {
            // Nothing (more) waiting: keep listening. A failed accept ends the request,
            // which would otherwise wait for a connection that is gone.
            if (data.LastError() != 10035)
                fail_data_connection(data.LastError());
            return handle;
        }
        if (!check_data_peer || FCommandSocket->State() != TSocketState::wsConnected ||
            handle.peer().same_host(FCommandSocket->peer_address()))
            return handle;
        // Someone other than the server: a stranger must not feed or read the transfer.
        if (!display("! Data connection from " + handle.peer().ip_text() +
                     " refused: not the server's address"))
            return {};
    }
}

void TCustomFtpCli::DataReceiveAccept(std::uint16_t) {
    socket_handle handle = accept_data_connection();
    if (!handle.valid())
        return;
    platform::TWSocket& data = *FTransferSocket;
    data.close(); // the listener; SendDataPort cleared OnSessionClosed, so no event
    data.OnSessionClosed = data_handler(this, &TCustomFtpCli::DataReceiveClosed);
    data.OnDataAvailable = data_handler(this, &TCustomFtpCli::DataReceiveAvailable);
    data.OnDataSent = nullptr;
    data.adopt(std::move(handle));
    data.SetComponentOptions(TWSocketOption::wsoNoReceiveLoop);
    FTransfer.FTransferStartTick = platform::GetTickCount64();
    if (FTransfer.got_first_reply)
        start_data_tls(false);
}

void TCustomFtpCli::DataSendAccept(std::uint16_t) {
    socket_handle handle = accept_data_connection();
    if (!handle.valid())
        return;
    platform::TWSocket& data = *FTransferSocket;
    data.close();
    data.OnSessionClosed = data_handler(this, &TCustomFtpCli::DataSendClosed);
    data.OnDataAvailable = data_handler(this, &TCustomFtpCli::DataDiscardAvailable);
    data.OnDataSent = data_handler(this, &TCustomFtpCli::SendNextBlock);
    data.adopt(std::move(handle));
    data.SetComponentOptions(TWSocketOption::wsoNoReceiveLoop);
    if (data.send_buffer_size() < 0) {
        // The upload cannot go on; the server has the STOR already, so its final reply
        // is still awaited before the request ends with the failure.
        note_transfer_failure(426, "426 winsock.getsockopt(SO_SNDBUF) failed");
        if (!display("! winsock.getsockopt(SO_SNDBUF) failed"))
            return;
        data.close();
        return;
    }
    data.SetLingerOnOff(TSocketLingerOnOff::wsLingerOff);
    data.SetLingerTimeout(10);
    data.apply_linger();
    FTransfer.FDataConnected = true;
    if (FTransfer.FServerReady)
        start_data_tls(true);
    if (FTransfer.FServerReady && FTransfer.FTransferStartTick == 0)
        platform::PostMessage(FNotifyWindow, MSG_START_SEND, 0, 0);
}

} // namespace vt::ftp
