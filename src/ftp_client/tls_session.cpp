// FTPS: TLS on the control connection (AUTH TLS after the greeting, or implicit TLS from
// the first byte), then PBSZ 0 and PROT P or C before the open ends; TLS on each data
// connection once the server's 1xx reply and the connection are both in, resuming the
// control connection's session (servers may demand it).
#include "ftp_client/custom_ftp_cli.hpp"
#include "platform/protocol_trace.hpp"
#include "platform/socket_errors.hpp"

namespace vt::ftp {

namespace {

std::string without_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

} // namespace

void TCustomFtpCli::start_control_tls() {
    std::string why;
    FTls.context = vt::tls::tls_context::create(tls.settings, why);
    if (!FTls.context) {
        fail_tls(why, false);
        return;
    }
    FCommandSocket->start_tls(*FTls.context, HostName, {},
                              [this](platform::TWSocket&, std::uint16_t code,
                                     const std::string& reason) { ControlTlsDone(code, reason); });
}

void TCustomFtpCli::ControlTlsDone(std::uint16_t ErrCode, const std::string& why) {
    if (ErrCode != 0) {
        fail_tls(why,
                 ErrCode == static_cast<std::uint16_t>(platform::tls_error::certificate_refused));
        return;
    }
    FTls.control_up = true;
    std::string note = FCommandSocket->tls_description();
    const std::string subject = FCommandSocket->tls_peer_subject();
    if (!subject.empty()) {
        note += ", " + subject;
    }
    platform::trace::note(note);
    if (!display("! " + note)) {
        return;
    }
    // Implicit TLS: the greeting comes next, through TLS.
    if (FTls.greeted) {
        send_tls_command("PBSZ 0", &TCustomFtpCli::TlsPbszReply);
    }
}

bool TCustomFtpCli::continue_control_tls() {
    if (tls.mode == ftp_tls_mode::none) {
        return false;
    }
    FTls.greeted = true;
    if (!FTls.control_up) {
        // Explicit TLS. Never a fall back to clear text: the login would go out in clear.
        send_tls_command("AUTH TLS", &TCustomFtpCli::TlsAuthReply);
        return true;
    }
    send_tls_command("PBSZ 0", &TCustomFtpCli::TlsPbszReply);
    return true;
}

void TCustomFtpCli::send_tls_command(const std::string& cmd, continuation next) {
    SetClientState(TFtpClientState::stAwaitingReply);
    FCommand.FNext = next;
    WriteCommandLine(cmd);
}

void TCustomFtpCli::TlsAuthReply() {
    DisplayReplyLine();
    if (FReply.FReplyCode != 234) {
        fail_tls("the server refused TLS: " + without_line_end(FReply.FReplyLine), false);
        return;
    }
    start_control_tls();
}

void TCustomFtpCli::TlsPbszReply() {
    DisplayReplyLine();
    if (FReply.FReplyCode / 100 != 2) {
        fail_tls("the server refused PBSZ: " + without_line_end(FReply.FReplyLine), false);
        return;
    }
    send_tls_command(tls.protect_data ? "PROT P" : "PROT C", &TCustomFtpCli::TlsProtReply);
}

void TCustomFtpCli::TlsProtReply() {
    DisplayReplyLine();
    if (FReply.FReplyCode / 100 != 2) {
        fail_tls("the server refused the data protection: " + without_line_end(FReply.FReplyLine),
                 false);
        return;
    }
    SetClientState(TFtpClientState::stGreeted);
    if (!fire(OnSessionConnected, std::uint16_t{0})) {
        return;
    }
    FinishRequest(0);
}

void TCustomFtpCli::fail_tls(const std::string& why, bool certificate) {
    FTls.failure = why;
    FTls.certificate_failure = certificate;
    platform::trace::note("TLS failed: " + why);
    if (!display("! TLS failed: " + why)) {
        return;
    }
    FReply.FReplyLine = "500 TLS failed: " + why;
    FReply.FReplyCode = 500;
    FReply.FCommandResult = 500;
    NoteErrorMessage();
    // The close ends the open with this text; nothing more goes out on the connection.
    CloseControl();
}

// ---- data connections ----

bool TCustomFtpCli::data_tls_wanted() const noexcept {
    return FTls.context != nullptr && tls.protect_data;
}

bool TCustomFtpCli::data_tls_waiting() const noexcept {
    return data_tls_wanted() && !FTransfer.data_tls_ready;
}

void TCustomFtpCli::start_data_tls(bool for_send) {
    platform::TWSocket& data = *FTransferSocket;
    if (!data_tls_wanted() || FTransfer.data_tls_started ||
        data.State() != platform::TSocketState::wsConnected) {
        return;
    }
    FTransfer.data_tls_started = true;
    FTransfer.data_tls_for_send = for_send;
    data.start_tls(*FTls.context, HostName, FTls.context->session_for_next_connection(),
                   [this](platform::TWSocket&, std::uint16_t code, const std::string& reason) {
                       DataTlsDone(code, reason);
                   });
}

void TCustomFtpCli::DataTlsDone(std::uint16_t ErrCode, const std::string& why) {
    platform::TWSocket& data = *FTransferSocket;
    if (ErrCode != 0) {
        FTls.failure = "data connection: " + why;
        FTls.certificate_failure =
            ErrCode == static_cast<std::uint16_t>(platform::tls_error::certificate_refused);
        platform::trace::note("TLS failed: " + FTls.failure);
        if (!display("! TLS failed: " + FTls.failure)) {
            return;
        }
        // The final reply is still awaited, so the control connection stays in step.
        note_transfer_failure(426, "426 TLS failed on the data connection: " + why);
        data.close();
        return;
    }
    FTransfer.data_tls_ready = true;
    platform::trace::note(data.tls_description());
    if (!display("! " + data.tls_description())) {
        return;
    }
    if (FTransfer.data_tls_for_send && FTransfer.FServerReady && FTransfer.FDataConnected) {
        SendNextBlock(0);
    }
}

} // namespace vt::ftp
