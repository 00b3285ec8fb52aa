// Single commands: each sender sets its step, checks its precondition and hands its line
// to StartCommand; HandleFinalReply judges the final reply by the accepted codes, keeps
// what the reply carries and ends the command. AbortRequest abandons everything.
#include "ftp_client/custom_ftp_cli.hpp"
#include "ftp_protocol/reply_text.hpp"
#include "platform/file_stream.hpp"

#include <algorithm>

namespace vt::ftp {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

void TCustomFtpCli::StartCommand(TFtpRequest Kind, const std::string& Cmd,
                                 std::initializer_list<std::int32_t> AcceptCodes,
                                 continuation AfterReply) {
    // These three must go out whatever the client is doing.
    if (Cmd != "ABOR" && Cmd != "STAT" && Cmd != "QUIT" && !check_ready_and_connected()) {
        return;
    }
    if (!check_command_line(Cmd)) {
        return;
    }
    if (!FSequence.FInSequence) {
        FRequestKind = Kind;
    }
    FCommand = command_record{&TCustomFtpCli::HandleFinalReply, AfterReply, {}};
    // Room for 15 codes and the ending 0; a single 0 gives the empty list.
    std::size_t i = 0;
    for (std::int32_t code : AcceptCodes) {
        if (i + 1 >= FCommand.FAcceptCodes.size()) {
            break;
        }
        FCommand.FAcceptCodes[i++] = code;
    }
    // A size from SIZE describes the file only until some other command could change
    // what the next download names.
    if (FCurrentStep != TFtpStep::stepSize && FCurrentStep != TFtpStep::stepType &&
        FCurrentStep != TFtpStep::stepDataPort && FCurrentStep != TFtpStep::stepRest)
        FReply.sized_name.clear();
    FDoneSignalled = false;
    FReply.error_message.clear();
    SetClientState(TFtpClientState::stAwaitingReply);
    WriteCommandLine(Cmd);
}

bool TCustomFtpCli::check_ready_and_connected() {
    if (!CheckReady()) {
        return false;
    }
    if (!FConnection.FControlUp) {
        ReportError("FTP component not connected");
        return false;
    }
    return true;
}

bool TCustomFtpCli::code_accepted(std::int32_t code) const noexcept {
    if (FCommand.FAcceptCodes[0] == 0) {
        return code < 500;
    }
    for (std::int32_t accepted : FCommand.FAcceptCodes) {
        if (accepted == 0) {
            break;
        }
        if (accepted == code) {
            return true;
        }
    }
    return false;
}

void TCustomFtpCli::HandleFinalReply() {
    DisplayReplyLine();
    ParseNumber(FReply.FReplyLine, 0, FReply.FReplyCode);
    if (code_accepted(FReply.FReplyCode)) {
        FReply.FCommandResult = 0;
    } else {
        // A refused reply is a failure even when its code reads 0 ("000").
        FReply.FCommandResult = FReply.FReplyCode != 0 ? FReply.FReplyCode : 500;
        NoteErrorMessage();
    }
    // 229 is the answer to EPSV, the passive command over IPv6.
    if (FUsePassive &&
        (FReply.FReplyCode == 227 || (FReply.FReplyCode == 229 && extended_data_port &&
                                      FCurrentStep == TFtpStep::stepDataPort))) {
        SetClientState(TFtpClientState::stPassiveReady);
        FPassiveReply = FReply.FReplyLine;
    }
    ExtractReplyResults();
    if (FCommand.FAfterReply != nullptr) {
        (this->*FCommand.FAfterReply)();
    } else {
        FinishRequest(static_cast<std::uint16_t>(FReply.FCommandResult));
    }
}

void TCustomFtpCli::ExtractReplyResults() {
    if (FReply.FCommandResult != 0) {
        return;
    }
    // The reply's text starts after its code.
    std::int32_t code = 0;
    const std::size_t after_code = ParseNumber(FReply.FReplyLine, 0, code);
    switch (FCurrentStep) {
    case TFtpStep::stepSize:
        // "213 -5" or "213 big" names no size: unknown, never negative.
        FReply.FRemoteSize = ftp_protocol::parse_size(FReply.FReplyLine, after_code).value_or(0);
        // In TYPE A a server may count the bytes as they would travel in ASCII, which a
        // binary download need not match.
        FReply.sized_name = FConnection.type_in_force == 'A' ? std::string() : HostFileName;
        break;
    case TFtpStep::stepType:
        FConnection.type_in_force = FTransferType;
        break;
    case TFtpStep::stepCwd:
    case TFtpStep::stepMkd:
    case TFtpStep::stepPwd:
    case TFtpStep::stepCdup:
        ParseQuoted(FReply.FReplyLine, after_code, FReply.FReplyPath);
        break;
    default:
        break;
    }
}

void TCustomFtpCli::CloseControl() {
    if (FCommandSocket->State() != platform::TSocketState::wsClosed) {
        FCommandSocket->close();
    }
}

void TCustomFtpCli::SendUser() {
    FCurrentStep = TFtpStep::stepUser;
    if (UserName.empty()) {
        ReportError("UserName empty");
        return;
    }
    std::string cmd = "USER " + UserName;
    if (FConnectVia == TFtpConnectionType::ftpProxy) {
        // The proxy learns the real server from the user name.
        cmd += "@" + HostName;
        if (!equals_ignoring_case(Port, "ftp") && Port != "21") {
            cmd += ":" + Port;
        }
    }
    StartCommand(TFtpRequest::rqUser, cmd, {331, 230}, nullptr);
}

void TCustomFtpCli::SendPass() {
    FCurrentStep = TFtpStep::stepPass;
    if (PassWord.empty()) {
        ReportError("Password empty");
        return;
    }
    StartCommand(TFtpRequest::rqPass, "PASS " + PassWord, {230}, nullptr);
}

void TCustomFtpCli::SendCwd() {
    FCurrentStep = TFtpStep::stepCwd;
    if (HostDirName.empty()) {
        ReportError("HostDirName empty");
        return;
    }
    StartCommand(TFtpRequest::rqCwd, "CWD " + HostDirName, {200, 250, 257}, nullptr);
}

void TCustomFtpCli::SendCdup() {
    FCurrentStep = TFtpStep::stepCdup;
    StartCommand(TFtpRequest::rqCdup, "CDUP", {250, 257}, nullptr);
}

void TCustomFtpCli::SendPwd() {
    FCurrentStep = TFtpStep::stepPwd;
    StartCommand(TFtpRequest::rqPwd, "PWD", {250, 257}, nullptr);
}

void TCustomFtpCli::SendSyst() {
    FCurrentStep = TFtpStep::stepSyst;
    StartCommand(TFtpRequest::rqSyst, "SYST", {215}, nullptr);
}

void TCustomFtpCli::SendSize() {
    FCurrentStep = TFtpStep::stepSize;
    FReply.FRemoteSize = 0;
    StartCommand(TFtpRequest::rqSize, "SIZE " + HostFileName, {213}, nullptr);
}

void TCustomFtpCli::SendType() {
    FCurrentStep = TFtpStep::stepType;
    StartCommand(TFtpRequest::rqType, std::string("TYPE ") + FTransferType, {200}, nullptr);
}

void TCustomFtpCli::SendTypeBinary() {
    Binary(true);
    SendType();
}

void TCustomFtpCli::SendTypeAscii() {
    Binary(false);
    SendType();
}

void TCustomFtpCli::SendMkd() {
    FCurrentStep = TFtpStep::stepMkd;
    StartCommand(TFtpRequest::rqMkd, "MKD " + HostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::SendRmd() {
    FCurrentStep = TFtpStep::stepRmd;
    StartCommand(TFtpRequest::rqRmd, "RMD " + HostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::SendDele() {
    FCurrentStep = TFtpStep::stepDele;
    StartCommand(TFtpRequest::rqDele, "DELE " + HostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::SendRnfr() {
    FCurrentStep = TFtpStep::stepRnfr;
    StartCommand(TFtpRequest::rqRnfr, "RNFR " + HostFileName, {350}, nullptr);
}

void TCustomFtpCli::SendRnto() {
    FCurrentStep = TFtpStep::stepRnto;
    StartCommand(TFtpRequest::rqRnto, "RNTO " + LocalFileName(), {200, 250, 257}, nullptr);
}

void TCustomFtpCli::SendQuote() {
    FCurrentStep = TFtpStep::stepQuote;
    StartCommand(TFtpRequest::rqQuote, LocalFileName(), {0}, nullptr);
}

void TCustomFtpCli::SendAbor() {
    FCurrentStep = TFtpStep::stepAbor;
    StartCommand(TFtpRequest::rqAbor, "ABOR", {0}, nullptr);
}

void TCustomFtpCli::SendQuit() {
    FCurrentStep = TFtpStep::stepQuit;
    ReleaseTransferStream();
    StartCommand(TFtpRequest::rqQuit, "QUIT", {221}, &TCustomFtpCli::CloseControl);
}

void TCustomFtpCli::SendRest() {
    FCurrentStep = TFtpStep::stepRest;
    // Even with nothing to send, a call while another command runs must neither end
    // that command nor change its offset.
    if (!CheckReady()) {
        return;
    }
    // An upload resume and ftpNoAutoResumeAt use the offset the caller set; a download
    // resumes where the local file ends.
    const bool upload_resume =
        FRequestKind == TFtpRequest::rqResumePut || FRequestKind == TFtpRequest::rqSessionResumePut;
    if (!upload_resume && !Options.contains(TFtpOption::ftpNoAutoResumeAt)) {
        FResumeOffset = platform::file_stream::file_size(LocalFileName());
    }
    if (FResumeOffset > 0) {
        StartCommand(TFtpRequest::rqRest, "REST " + std::to_string(FResumeOffset), {0}, nullptr);
        return;
    }
    // Nothing to resume: the step is done without a word to the server.
    started_step = FCurrentStep;
    FDoneSignalled = false;
    FCommand = command_record{&TCustomFtpCli::HandleFinalReply, nullptr, {}};
    FinishRequest(0);
}

void TCustomFtpCli::AbortRequest() {
    const bool was_resolving = FClientState == TFtpClientState::stResolving;
    // A command, open or transfer under way ends as aborted: the result the command
    // before it left (0 most of the time) would report it as a success. A close of the
    // connection being handled (stDisconnected, stBetweenSteps) ends its command itself.
    const bool running = !FDoneSignalled && FClientState != TFtpClientState::stIdle &&
                         FClientState != TFtpClientState::stDisconnected &&
                         FClientState != TFtpClientState::stBetweenSteps;
    // Ending the running request changes the state to stIdle, and a handler of that may
    // start the next request at once; that one is not aborted with this one.
    const auto taken_over = [this] {
        return FClientState != TFtpClientState::stAborting &&
               FClientState != TFtpClientState::stIdle;
    };
    // OnSessionClosed, or OnStateChange on the change to stIdle that ends the request,
    // may destroy the client.
    const life_frame frame(*this);
    SetClientState(TFtpClientState::stAborting);
    ReleaseTransferStream();
    if (was_resolving) {
        // The socket reports the cancelled lookup as finished with 10004, which ends
        // the request through ControlDnsDone.
        FCommandSocket->cancel_dns_lookup();
        if (taken_over()) {
            return;
        }
    }
    if (running && !FDoneSignalled) {
        FReply.FCommandResult = 426;
        FReply.error_message = "426 Operation aborted.";
    }
    if (FCommandSocket->State() != platform::TSocketState::wsClosed) {
        // The close ends the running command with the result above.
        FCommandSocket->close();
        if (!frame.client_alive() || taken_over()) {
            return;
        }
    }
    if (FTransferSocket->State() != platform::TSocketState::wsClosed) {
        FTransferSocket->close();
    }
    ReleaseTransferStream();
    FConnection.FControlUp = false;
    if (running && !FDoneSignalled) {
        // No close ended it: the control connection was already down (a QUIT that was
        // shown but could not be sent).
        FinishRequest(426);
        if (!frame.client_alive() || taken_over()) {
            return;
        }
    }
    SetClientState(TFtpClientState::stIdle);
}

} // namespace vt::ftp
