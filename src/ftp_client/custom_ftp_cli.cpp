// The client object: creation and destruction, settings with side effects, the state
// setter, the end of a request and the hidden window that reports it.
#include "ftp_client/custom_ftp_cli.hpp"

#include <algorithm>
#include <utility>

namespace vt::ftp {

TCustomFtpCli::TCustomFtpCli() {
    FNotifyWindow = CreateNotifyWindow();
    FCommandSocket = std::make_unique<platform::TWSocket>();
    FCommandSocket->OnDnsLookupDone = [this](platform::TWSocket&, std::uint16_t error) {
        ControlDnsDone(error);
    };
    FCommandSocket->OnSessionConnected = [this](platform::TWSocket&, std::uint16_t error) {
        ControlConnected(error);
    };
    FCommandSocket->OnDataAvailable = [this](platform::TWSocket&, std::uint16_t error) {
        ControlDataAvailable(error);
    };
    FCommandSocket->OnSessionClosed = [this](platform::TWSocket&, std::uint16_t error) {
        ControlClosed(error);
    };
    // The data socket's events are bound for each transfer.
    FTransferSocket = std::make_unique<platform::TWSocket>();
}

TCustomFtpCli::~TCustomFtpCli() {
    // Every call that ran a handler now in progress learns that the client is gone.
    for (life_frame* frame = FLifeFrames; frame != nullptr; frame = frame->outer_) {
        frame->client_ = nullptr;
    }
    DestroyNotifyWindow(FNotifyWindow);
    ReleaseTransferStream();
    // The sockets go with the client and close without firing any event.
}

void TCustomFtpCli::LocalFileName(std::string name) {
    if (!name.empty()) {
        FStreamIsCallers = false;
    }
    local_file_name = std::move(name);
}

void TCustomFtpCli::SetCallerStream(platform::stream* stream) noexcept {
    FTransferStream = stream;
    owned_stream.reset();
    FStreamIsCallers = stream != nullptr;
    if (stream != nullptr) {
        local_file_name.clear();
    }
}

void TCustomFtpCli::ReleaseTransferStream() noexcept {
    // Only a stream the client opened is freed; a caller's stream is merely let go of,
    // even when LocalFileName has since made the client forget whose it was.
    if (FTransferStream != nullptr && !FStreamIsCallers) {
        FTransferStream = nullptr;
        owned_stream.reset();
    }
}

void TCustomFtpCli::set_block_sizes(std::size_t receive, std::size_t send) noexcept {
    if (receive != 0)
        receive_block = std::min(receive, max_block_size);
    if (send != 0)
        send_block = std::min(send, max_block_size);
}

char* TCustomFtpCli::data_buffer(std::unique_ptr<char[]>& buffer, std::size_t& capacity,
                                 std::size_t size) {
    if (capacity < size) {
        buffer.reset();
        capacity = 0;
        buffer = std::make_unique_for_overwrite<char[]>(size);
        capacity = size;
    }
    return buffer.get();
}

void TCustomFtpCli::SetClientState(TFtpClientState state) {
    if (state == TFtpClientState::stAwaitingReply || state == TFtpClientState::stResolving) {
        started_step = FCurrentStep; // a command or an open goes out
    }
    if (state == FClientState) {
        return;
    }
    const TFtpClientState old = FClientState;
    FClientState = state;
    if (trace) {
        trace(std::string("state ") + state_name(old) + " -> " + state_name(state));
    }
    // The handler may destroy the client only on the change to stIdle that ends an
    // abort; AbortRequest learns of it through its own frame.
    (void)fire(OnStateChange);
}

void TCustomFtpCli::NoteErrorMessage() {
    if (FReply.error_message.empty()) {
        FReply.error_message = FReply.FReplyLine;
    }
}

bool TCustomFtpCli::CheckReady() {
    switch (FClientState) {
    case TFtpClientState::stIdle:
    case TFtpClientState::stBetweenSteps:
    case TFtpClientState::stPassiveReady:
        return true;
    default:
        ReportError("FTP component not ready");
        return false;
    }
}

void TCustomFtpCli::ReportError(const std::string& Msg) {
    // A refused operation has already named its step; the command still running (or
    // the step rules of a sequence) must not see it.
    FCurrentStep = started_step;
    // Counted so that the sequence engine can tell that a step refused to start.
    ++refusal_count;
    last_refusal = Msg;
    if (OnError) {
        DoError(Msg);
        return;
    }
    throw FtpException(Msg);
}

bool TCustomFtpCli::check_command_text(std::string_view text) {
    // A CR or LF would end the command line early and let the rest be read as a command
    // of its own; a NUL cuts it short on many servers.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) {
        return true;
    }
    ReportError("Command text holds CR, LF or NUL");
    return false;
}

bool TCustomFtpCli::check_command_line(std::string_view line) {
    if (!check_command_text(line)) {
        return false;
    }
    // A server cuts a longer line and reads the rest as a command of its own.
    if (line.size() <= max_command_line) {
        return true;
    }
    ReportError("Command line too long");
    return false;
}

void TCustomFtpCli::FinishRequest(std::uint16_t ErrCode) {
    if (FDoneSignalled) {
        return;
    }
    FDoneSignalled = true;
    if (ErrCode == 0 && FSequence.FSequenceNext != nullptr) {
        if (FClientState != TFtpClientState::stAborting &&
            FClientState != TFtpClientState::stPassiveReady) {
            SetClientState(TFtpClientState::stBetweenSteps);
        }
        (this->*FSequence.FSequenceNext)();
        return;
    }
    // The request is wound up before the state becomes stIdle: a handler of that change
    // may start the next request, which must find nothing of this one left to undo.
    if (FTransferSocket->State() != platform::TSocketState::wsClosed) {
        FTransferSocket->close();
    }
    // A listening or still connecting data socket raises no close event that would let
    // go of the local file; no request leaves it open.
    ReleaseTransferStream();
    if (FSequence.FInSequence && FSequence.FSavedReplyCode >= 0) {
        FReply.FReplyLine = FSequence.FSavedReplyLine;
        FReply.FReplyCode = FSequence.FSavedReplyCode;
    }
    if (FSequence.FInSequence) {
        // A sequence that failed before its transfer (a refused REST, say) must not
        // hand its offset to the next request.
        FResumeOffset = 0;
    }
    FSequence = sequence_record{};
    platform::PostMessage(FNotifyWindow, MSG_REQUEST_FINISHED, 0, ErrCode);
    SetClientState(TFtpClientState::stIdle);
}

bool TCustomFtpCli::display(const std::string& Msg) {
    return survives([&] { DoDisplay(Msg); });
}

bool TCustomFtpCli::display_file(const std::string& Msg) {
    return survives([&] { DoDisplayFile(Msg); });
}

void TCustomFtpCli::DoDisplay(const std::string& Msg) {
    if (OnDisplay) {
        std::string copy = Msg;
        OnDisplay(*this, copy);
    }
}

void TCustomFtpCli::DoDisplayFile(const std::string& Msg) {
    if (OnDisplayFile) {
        std::string copy = Msg;
        OnDisplayFile(*this, copy);
    }
}

void TCustomFtpCli::DoError(const std::string& Msg) {
    if (OnError) {
        std::string copy = Msg;
        OnError(*this, copy);
    }
}

void TCustomFtpCli::DoReadyToTransmit(bool& bCancel) {
    if (OnReadyToTransmit) {
        OnReadyToTransmit(*this, bCancel);
    }
}

platform::window_handle TCustomFtpCli::CreateNotifyWindow() {
    return platform::message_loop::current().create_window(
        [this](std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
            TMessage message{msg, wparam, lparam, 0};
            const life_frame frame(*this);
            try {
                HandleWindowMessage(message);
            } catch (const std::exception& e) {
                // OnRequestDone may have destroyed the client before it raised.
                if (frame.client_alive()) {
                    HandleHandlerException(e);
                }
            }
            return message.Result;
        });
}

void TCustomFtpCli::DestroyNotifyWindow(platform::window_handle Handle) {
    platform::message_loop::current().destroy_window(Handle);
}

void TCustomFtpCli::HandleWindowMessage(TMessage& Msg) {
    switch (Msg.Msg) {
    case MSG_REQUEST_FINISHED:
        // The kind is read now, not when the message was posted. The handler may destroy
        // the client, and nothing follows here.
        (void)fire(OnRequestDone, FRequestKind, static_cast<std::uint16_t>(Msg.LParam & 0xFFFF));
        break;
    case MSG_START_SEND:
        HandleStartSend();
        break;
    default:
        Msg.Result = platform::def_window_proc(FNotifyWindow, Msg.Msg, Msg.WParam, Msg.LParam);
        break;
    }
}

void TCustomFtpCli::HandleHandlerException(const std::exception& E) {
    bool CanClose = true;
    if (OnBgException) {
        try {
            OnBgException(*this, E, CanClose);
        } catch (...) {
        }
    }
    if (CanClose) {
        try {
            AbortRequest();
        } catch (...) {
        }
    }
}

} // namespace vt::ftp
