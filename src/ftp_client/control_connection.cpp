// The control connection: name lookup, connect, greeting, reading reply lines and
// handing each complete reply to FNext, writing command lines, and turning lookup,
// connect and close failures into reply texts and request results.
#include "ftp_client/custom_ftp_cli.hpp"
#include "ftp_protocol/reply_text.hpp"
#include "platform/protocol_trace.hpp"
#include "platform/socket_errors.hpp"

#include <typeinfo>

namespace vt::ftp {

namespace {

// "<description> (Winsock error #<code>)", the tail of every socket failure text.
std::string describe_socket_error(std::uint16_t code) {
    return std::string(platform::WSocketErrorDesc(code)) + " (Winsock error #" +
           std::to_string(code) + ")";
}

// The class name shown in texts made from an exception.
const char* exception_class_name(const std::exception& e) {
    if (dynamic_cast<const platform::ESocketException*>(&e) != nullptr) {
        return "ESocketException";
    }
    if (dynamic_cast<const FtpException*>(&e) != nullptr) {
        return "FtpException";
    }
    return "Exception";
}

// A password is never shown; the line sent and the text OnCommand saw keep it.
std::string displayed_command(const std::string& cmd) {
    if (cmd.size() >= 4 && (cmd[0] | 0x20) == 'p' && (cmd[1] | 0x20) == 'a' &&
        (cmd[2] | 0x20) == 's' && (cmd[3] | 0x20) == 's' && (cmd.size() == 4 || cmd[4] == ' ')) {
        return "> PASS ****";
    }
    return "> " + cmd;
}

} // namespace

void TCustomFtpCli::OpenControl() {
    if (!CheckReady()) {
        return;
    }
    if (FConnection.FControlUp) {
        ReportError("FTP component already connected");
        return;
    }
    if (!FSequence.FInSequence) {
        FRequestKind = TFtpRequest::rqOpen;
    }
    FDoneSignalled = false;
    FConnection = connection_record{}; // FControlUp is clear already
    FTls = tls_record{};
    FReply.FCommandResult = 0;
    const TFtpClientState before = FClientState;
    SetClientState(TFtpClientState::stResolving);
    try {
        FCommandSocket->set_family(address_family);
        // A SOCKS server is contacted by the socket itself; only a proxy changes the name.
        FCommandSocket->dns_lookup(FConnectVia == TFtpConnectionType::ftpProxy ? ProxyServer
                                                                               : HostName);
    } catch (...) {
        // The lookup never started (an empty name, say): the error goes to the caller
        // and the client is ready again instead of resolving forever.
        FDoneSignalled = true;
        SetClientState(before);
        throw;
    }
}

void TCustomFtpCli::ControlDnsDone(std::uint16_t ErrCode) {
    if (ErrCode != 0) {
        FReply.FReplyLine = "500 " + describe_socket_error(ErrCode);
        FReply.FReplyCode = 500;
        FReply.FCommandResult = 500;
        NoteErrorMessage();
        FinishRequest(ErrCode);
        return;
    }
    FConnection.FResolvedAddress = FCommandSocket->DnsResult();
    try {
        FCommandSocket->SetAddr(FConnection.FResolvedAddress);
        FCommandSocket->SetLocalAddr(LocalAddr);
        FCommandSocket->SetProto("tcp");
        const bool via_proxy = FConnectVia == TFtpConnectionType::ftpProxy;
        FCommandSocket->SetPort(via_proxy && !ProxyServerPort.empty() ? ProxyServerPort : Port);
        apply_socks_settings(*FCommandSocket);
        SetClientState(TFtpClientState::stAwaitingGreeting);
        FCommandSocket->connect();
    } catch (const std::exception& e) {
        FReply.FReplyLine = std::string("500 ") + exception_class_name(e) + ": " + e.what();
        FReply.FReplyCode = 500;
        FReply.FCommandResult = 500;
        NoteErrorMessage();
        FinishRequest(500);
    }
}

void TCustomFtpCli::ControlConnected(std::uint16_t ErrCode) {
    if (ErrCode == 0) {
        FConnection.FControlUp = true;
        if (tls.mode == ftp_tls_mode::implicit_tls) {
            start_control_tls();
        }
        return;
    }
    FReply.FReplyLine = "500 " + describe_socket_error(ErrCode);
    FReply.FReplyCode = 500;
    FReply.FCommandResult = 500;
    NoteErrorMessage();
    FSequence.FSequenceNext = nullptr;
    FinishRequest(ErrCode);
    // The socket closed itself on the failure. A handler of the state change may have
    // started the next request on it already; that one is left alone.
    if (FDoneSignalled) {
        CloseControl();
        SetClientState(TFtpClientState::stIdle);
    }
}

void TCustomFtpCli::ControlDataAvailable(std::uint16_t ErrCode) {
    const std::span<char> room = FConnection.FLineBuffer.free_space();
    if (room.empty()) {
        return;
    }
    const int n = FCommandSocket->receive(room.data(), room.size());
    if (n <= 0) {
        return;
    }
    FConnection.FLineBuffer.commit(static_cast<std::size_t>(n));
    while (FConnection.FLineBuffer.pending() > 0) {
        const auto outcome = FConnection.FLineBuffer.next_line(
            Options.contains(TFtpOption::ftpAcceptLF), FReply.FReplyLine);
        if (outcome == ftp_protocol::reply_reader::outcome::need_more) {
            return;
        }
        if (outcome == ftp_protocol::reply_reader::outcome::too_long) {
            // A line that cannot fit would stall the reader for good: give up on the
            // connection instead. The close ends the request with this text.
            FConnection.FLineBuffer.clear();
            FConnection.FReplyLines.reset();
            FReply.FReplyLine = "500 Reply line too long";
            FReply.FReplyCode = 500;
            FReply.FCommandResult = 500;
            NoteErrorMessage();
            DoDisplay("! Reply line too long");
            CloseControl();
            return;
        }
        platform::trace::received(FReply.FReplyLine);
        // A handler of a line may destroy the client; then no further line is read.
        if (!fire(OnResponse)) {
            return;
        }
        bool go_on = true;
        if (!survives([&] { go_on = handle_control_line(ErrCode); }) || !go_on) {
            return;
        }
    }
}

bool TCustomFtpCli::reply_line_ends_reply() {
    // A line without a three-digit code is text; a code followed by '-' begins or
    // continues a multi-line reply. FReplyCode follows each line that has a code.
    const ftp_protocol::reply_line place = FConnection.FReplyLines.take(FReply.FReplyLine);
    if (const auto code = ftp_protocol::read_reply_code(FReply.FReplyLine)) {
        FReply.FReplyCode = code->value;
    }
    return place == ftp_protocol::reply_line::last;
}

bool TCustomFtpCli::handle_control_line(std::uint16_t err_code) {
    switch (FClientState) {
    case TFtpClientState::stAwaitingGreeting: {
        DisplayReplyLine();
        if (!reply_line_ends_reply()) {
            return true;
        }
        if (FReply.FReplyCode == 220) {
            if (continue_control_tls()) {
                return true; // the open ends once TLS is set up
            }
            SetClientState(TFtpClientState::stGreeted);
            if (!fire(OnSessionConnected, err_code)) {
                return false;
            }
            FinishRequest(0);
            return true;
        }
        // Refused at the door: the close ends the request with the greeting's code.
        NoteErrorMessage();
        FReply.FCommandResult = FReply.FReplyCode;
        CloseControl();
        return false;
    }
    case TFtpClientState::stAwaitingReply: {
        if (FConnection.dropped_partial_line || FConnection.FDroppedLines.in_reply()) {
            note_dropped_line(FReply.FReplyLine);
            DisplayReplyLine();
            return true;
        }
        if (!reply_line_ends_reply()) {
            DisplayReplyLine();
            return true;
        }
        if (FCommand.FNext != nullptr) {
            (this->*FCommand.FNext)(); // the handler displays the line itself
        } else {
            ReportError("Program error: FNext is nil");
        }
        return true;
    }
    default:
        // Unsolicited lines are shown and change nothing; a multi-line reply they begin
        // is followed, so that its end is not taken for the next command's answer.
        note_dropped_line(FReply.FReplyLine);
        DisplayReplyLine();
        return true;
    }
}

void TCustomFtpCli::ControlClosed(std::uint16_t ErrCode) {
    const bool aborting = FClientState == TFtpClientState::stAborting;
    // A command or greeting still waiting for its answer has failed: without this the
    // request would end with the previous command's result, success most of the time.
    // QUIT is the exception, since the close is what it asked for. A failure of the
    // command itself (a refused greeting, a line too long) has noted its text and keeps
    // it; a non-zero result with no text noted since the command went out is the
    // previous command's.
    const bool own_failure =
        FReply.FCommandResult != 0 &&
        (FClientState != TFtpClientState::stAwaitingReply || !FReply.error_message.empty());
    const bool answer_lost = !aborting && !FDoneSignalled && !own_failure &&
                             (FClientState == TFtpClientState::stAwaitingReply ||
                              FClientState == TFtpClientState::stAwaitingGreeting) &&
                             FCurrentStep != TFtpStep::stepQuit;
    if (FConnection.FControlUp) {
        FConnection.FControlUp = false;
        if (!aborting) {
            SetClientState(TFtpClientState::stDisconnected);
        }
        if (!fire(OnSessionClosed, ErrCode)) {
            return;
        }
    }
    if (!aborting) {
        SetClientState(TFtpClientState::stBetweenSteps);
    }
    if (ErrCode != 0) {
        FReply.FReplyLine = "500 Control connection closed. " + describe_socket_error(ErrCode);
        FReply.FReplyCode = 500;
        FReply.FCommandResult = 500;
        NoteErrorMessage();
    } else if (answer_lost) {
        FReply.FReplyLine = "500 Control connection closed.";
        FReply.FReplyCode = 500;
        FReply.FCommandResult = 500;
        NoteErrorMessage();
    }
    FinishRequest(static_cast<std::uint16_t>(FReply.FCommandResult));
}

void TCustomFtpCli::WriteCommandLine(std::string Cmd) {
    if (!drop_unsolicited_replies()) {
        return;
    }
    if (OnCommand) {
        OnCommand(*this, Cmd);
    }
    DoDisplay(displayed_command(Cmd));
    const bool line_end = Cmd.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    if (line_end || Cmd.size() > max_command_line) {
        // OnCommand made the line unfit to send: it is not sent, and the command ends as
        // failed rather than waiting for an answer that cannot come.
        FReply.FReplyLine =
            line_end ? "500 Command line holds CR, LF or NUL" : "500 Command line too long";
        FReply.FReplyCode = 500;
        FReply.FCommandResult = 500;
        NoteErrorMessage();
        FinishRequest(500);
        return;
    }
    if (FCommandSocket->State() == platform::TSocketState::wsConnected) {
        platform::trace::sent(Cmd);
        Cmd += "\r\n";
        FCommandSocket->send_text(Cmd);
    }
}

bool TCustomFtpCli::drop_unsolicited_replies() {
    if (FCommandSocket->State() != platform::TSocketState::wsConnected) {
        return true;
    }
    // What the socket holds now was sent before the server could see this command: a
    // second answer to an earlier one, say. Taken as this command's answer, it would
    // leave every later answer one behind.
    for (;;) {
        const std::span<char> room = FConnection.FLineBuffer.free_space();
        if (room.empty()) {
            break;
        }
        const int n = FCommandSocket->receive(room.data(), room.size());
        if (n <= 0) {
            break;
        }
        FConnection.FLineBuffer.commit(static_cast<std::size_t>(n));
    }
    std::string line;
    while (FConnection.FLineBuffer.next_line(Options.contains(TFtpOption::ftpAcceptLF), line) ==
           ftp_protocol::reply_reader::outcome::line) {
        note_dropped_line(line);
        if (!display("< " + line)) {
            return false;
        }
    }
    // A line cut off here ends with bytes still to come; those are not the answer either.
    if (FConnection.FLineBuffer.pending() > 0) {
        FConnection.FLineBuffer.clear();
        FConnection.dropped_partial_line = true;
    }
    return true;
}

void TCustomFtpCli::note_dropped_line(std::string_view line) {
    if (FConnection.dropped_partial_line) {
        FConnection.dropped_partial_line = false; // the rest of a line already dropped
        return;
    }
    // Placed as the command's own lines are, so a multi-line reply ends by the same rule.
    FConnection.FDroppedLines.take(line);
}

void TCustomFtpCli::DisplayReplyLine() {
    DoDisplay("< " + FReply.FReplyLine);
}

} // namespace vt::ftp
