// The multi-step engine: a request names a kind and a set of steps, and RunNextStep runs
// the steps one at a time in a fixed order, each after the previous one has finished
// with success. FinishRequest re-enters the engine through FSequenceNext.
#include "ftp_client/custom_ftp_cli.hpp"

#include <array>

namespace vt::ftp {

namespace {

using S = TFtpStep;

// The order in which the engine runs the steps a set holds, whatever order a caller
// might think of.
constexpr std::array<TFtpStep, 24> step_order = {
    S::stepOpen,     S::stepUser, S::stepPass, S::stepCwd,  S::stepCdup,  S::stepType,
    S::stepDataPort, S::stepRest, S::stepRetr, S::stepStor, S::stepAppe,  S::stepList,
    S::stepNlst,     S::stepSyst, S::stepMkd,  S::stepRmd,  S::stepRnfr,  S::stepRnto,
    S::stepSize,     S::stepDele, S::stepPwd,  S::stepAbor, S::stepQuote, S::stepQuit,
};

} // namespace

void TCustomFtpCli::StartSequence(TFtpRequest Kind, TFtpStepSet Steps) {
    if (FConnection.FControlUp && Steps.contains(TFtpStep::stepOpen)) {
        ReportError("FTP component already connected");
        return;
    }
    if (!CheckReady()) {
        return;
    }
    ++sequence_generation;
    FSequence = sequence_record{};
    FSequence.FPendingSteps = Steps;
    FSequence.FInSequence = true;
    FRequestKind = Kind;
    FReply.FCommandResult = 0;
    FCurrentStep = TFtpStep::stepNone;
    FReply.FReplyLine.clear();
    FReply.error_message.clear();
    FDoneSignalled = true; // no step is running yet
    // While this flag is set a refusing step is the caller's error, not the request's.
    starting_sequence = true;
    try {
        RunNextStep();
    } catch (...) {
        starting_sequence = false;
        throw;
    }
    starting_sequence = false;
}

void TCustomFtpCli::RunNextStep() {
    if (FClientState == TFtpClientState::stAborting) {
        FSequence.FPendingSteps.clear();
        FSequence.FSequenceResult = 426;
        // The result too: a blocking call judges it, and the step before the abort
        // left 0 there.
        FReply.FCommandResult = 426;
        FReply.error_message = "426 Operation aborted.";
    }
    FSequence.FSequenceNext = &TCustomFtpCli::RunNextStep;
    for (TFtpStep step : step_order) {
        if (!FSequence.FPendingSteps.contains(step)) {
            continue;
        }
        FSequence.FPendingSteps.erase(step);
        switch (step) {
        case TFtpStep::stepPass:
            // USER answered 230: logged in without a password.
            if (FCurrentStep == TFtpStep::stepUser && FReply.FReplyCode != 331) {
                continue;
            }
            break;
        case TFtpStep::stepCwd:
            if (HostDirName.empty()) {
                continue;
            }
            break;
        case TFtpStep::stepRetr:
            // Resume only where the server took the REST.
            if (FCurrentStep != TFtpStep::stepRest || FResumeOffset < 0 ||
                FReply.FReplyCode != 350) {
                FResumeOffset = 0;
            }
            break;
        case TFtpStep::stepQuit:
            // The reply of the last real command survives QUIT.
            FSequence.FSavedReplyLine = FReply.FReplyLine;
            FSequence.FSavedReplyCode = FReply.FReplyCode;
            break;
        default:
            break;
        }
        FCurrentStep = step;
        run_step(step);
        return;
    }
    FSequence.FPendingSteps.clear();
    FSequence.FSequenceNext = nullptr;
    FDoneSignalled = false;
    FinishRequest(static_cast<std::uint16_t>(FSequence.FSequenceResult));
}

void TCustomFtpCli::run_step(TFtpStep step) {
    const std::uint32_t refusals = refusal_count;
    const std::uint32_t generation = sequence_generation;
    // Whether this sequence is still the one that ran the step and still waits on it.
    const auto still_ours = [&] {
        return generation == sequence_generation && FSequence.FInSequence;
    };
    // A step's handlers (OnReadyToTransmit, say) may destroy the client.
    const life_frame frame(*this);
    try {
        // No default: every step has its operation.
        switch (step) {
        case TFtpStep::stepNone:
            break;
        case TFtpStep::stepOpen:
            OpenControl();
            break;
        case TFtpStep::stepUser:
            SendUser();
            break;
        case TFtpStep::stepPass:
            SendPass();
            break;
        case TFtpStep::stepCwd:
            SendCwd();
            break;
        case TFtpStep::stepCdup:
            SendCdup();
            break;
        case TFtpStep::stepType:
            SendType();
            break;
        case TFtpStep::stepDataPort:
            SendDataPort();
            break;
        case TFtpStep::stepRest:
            SendRest();
            break;
        case TFtpStep::stepRetr:
            SendRetr();
            break;
        case TFtpStep::stepStor:
            SendStor();
            break;
        case TFtpStep::stepAppe:
            SendAppe();
            break;
        case TFtpStep::stepList:
            SendList();
            break;
        case TFtpStep::stepNlst:
            SendNlst();
            break;
        case TFtpStep::stepSyst:
            SendSyst();
            break;
        case TFtpStep::stepMkd:
            SendMkd();
            break;
        case TFtpStep::stepRmd:
            SendRmd();
            break;
        case TFtpStep::stepRnfr:
            SendRnfr();
            break;
        case TFtpStep::stepRnto:
            SendRnto();
            break;
        case TFtpStep::stepSize:
            SendSize();
            break;
        case TFtpStep::stepDele:
            SendDele();
            break;
        case TFtpStep::stepPwd:
            SendPwd();
            break;
        case TFtpStep::stepAbor:
            SendAbor();
            break;
        case TFtpStep::stepQuote:
            SendQuote();
            break;
        case TFtpStep::stepQuit:
            SendQuit();
            break;
        }
    } catch (const std::exception& e) {
        if (!frame.client_alive() || !still_ours()) {
            throw;
        }
        if (starting_sequence) {
            abandon_sequence();
            throw;
        }
        // Raised inside a notification: the request ends here instead of leaving the
        // exception to the socket and the sequence without an end.
        end_refused_step(e.what());
        return;
    }
    if (!frame.client_alive()) {
        return;
    }
    // A step that started has cleared FDoneSignalled or already ended the sequence; one
    // that refused has gone through ReportError and left it set.
    if (refusal_count != refusals && FDoneSignalled && still_ours()) {
        // The step refused to start and OnError has been told.
        if (starting_sequence) {
            abandon_sequence();
        } else {
            end_refused_step(last_refusal);
        }
    }
}

void TCustomFtpCli::end_refused_step(const std::string& message) {
    FReply.FReplyLine = "500 " + message;
    FReply.FReplyCode = 500;
    FReply.FCommandResult = 500;
    NoteErrorMessage();
    FSequence.FPendingSteps.clear();
    FSequence.FSequenceNext = nullptr;
    FDoneSignalled = false;
    FinishRequest(500);
}

void TCustomFtpCli::abandon_sequence() {
    // Nothing of the request reached the server or was reported: undo it, as for any
    // precondition that fails in the caller's call.
    FSequence = sequence_record{};
    FDoneSignalled = true;
    if (FClientState == TFtpClientState::stBetweenSteps) {
        SetClientState(TFtpClientState::stIdle);
    }
}

void TCustomFtpCli::BeginLogin() {
    StartSequence(TFtpRequest::rqLogin, {S::stepOpen, S::stepUser, S::stepPass});
}

void TCustomFtpCli::BeginSessionSyst() {
    StartSequence(TFtpRequest::rqSessionSyst,
                  {S::stepOpen, S::stepUser, S::stepPass, S::stepSyst, S::stepQuit});
}

void TCustomFtpCli::BeginSessionSize() {
    StartSequence(TFtpRequest::rqSize,
                  {S::stepOpen, S::stepUser, S::stepPass, S::stepCwd, S::stepSize, S::stepQuit});
}

void TCustomFtpCli::BeginSessionMkd() {
    StartSequence(TFtpRequest::rqSessionMkd,
                  {S::stepOpen, S::stepUser, S::stepPass, S::stepCwd, S::stepMkd, S::stepQuit});
}

void TCustomFtpCli::BeginSessionRmd() {
    StartSequence(TFtpRequest::rqSessionRmd,
                  {S::stepOpen, S::stepUser, S::stepPass, S::stepCwd, S::stepRmd, S::stepQuit});
}

void TCustomFtpCli::BeginSessionDelete() {
    StartSequence(TFtpRequest::rqSessionDelete,
                  {S::stepOpen, S::stepUser, S::stepPass, S::stepCwd, S::stepDele, S::stepQuit});
}

void TCustomFtpCli::BeginRename() {
    StartSequence(TFtpRequest::rqRename, {S::stepRnfr, S::stepRnto});
}

void TCustomFtpCli::BeginSessionRename() {
    StartSequence(TFtpRequest::rqSessionRename, {S::stepOpen, S::stepUser, S::stepPass, S::stepCwd,
                                                 S::stepRnfr, S::stepRnto, S::stepQuit});
}

void TCustomFtpCli::BeginSessionQuote() {
    StartSequence(TFtpRequest::rqSessionQuote,
                  {S::stepOpen, S::stepUser, S::stepPass, S::stepCwd, S::stepQuote, S::stepQuit});
}

} // namespace vt::ftp
