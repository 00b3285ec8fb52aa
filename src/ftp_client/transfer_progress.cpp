// What receives and uploads share: progress with abort, the statistics line, the local
// file's sharing, and how a transfer ends once both the final reply and the data close
// have been seen.
#include "ftp_client/custom_ftp_cli.hpp"
#include "ftp_client/data_replies.hpp"

namespace vt::ftp {

platform::file_share TCustomFtpCli::local_file_share() const noexcept {
    switch (FShareFlags) {
    case 0x20: // deny write
        return platform::file_share::read;
    case 0x30: // deny read
        return platform::file_share::write;
    case 0x40: // deny none
        return platform::file_share::read_write;
    default: // compatibility and exclusive: no sharing
        return platform::file_share::none;
    }
}

bool TCustomFtpCli::display_survived(const std::string& Msg) {
    const std::shared_ptr<bool> guard = alive;
    DoDisplay(Msg);
    return *guard;
}

// False also when the handler destroyed the client: callers then return at once.
bool TCustomFtpCli::DoProgress() {
    bool Abort = false;
    if (OnProgress) {
        const std::shared_ptr<bool> guard = alive;
        OnProgress(*this, FBytesMoved + FResumeOffset, Abort);
        if (!*guard)
            return false;
    }
    if (Abort) {
        if (!display_survived("! Abort requested"))
            return false;
        note_transfer_failure(426, "426 Transfer aborted by the application");
        FTransferSocket->close();
    }
    return !Abort;
}

void TCustomFtpCli::ShowTransferStats() {
    FTransferStopTick = platform::GetTickCount64();
    // An upload that never began sending has no start.
    const std::int64_t elapsed =
        FTransferStartTick == 0 || FTransferStopTick < FTransferStartTick
            ? 0
            : static_cast<std::int64_t>(FTransferStopTick - FTransferStartTick);
    DoDisplay("! " + transfer_stats_text(FBytesMoved, elapsed));
}

void TCustomFtpCli::note_transfer_failure(std::int32_t code, std::string text) {
    // The first thing that went wrong is what the request reports.
    if (transfer_failure != 0)
        return;
    transfer_failure = code;
    transfer_failure_text = std::move(text);
}

void TCustomFtpCli::flush_transfer_stream() noexcept {
    if (FTransferStream == nullptr)
        return;
    try {
        FTransferStream->flush();
    } catch (const std::exception&) {
        DoDisplay("! Error writing local file");
        note_transfer_failure(550, "550 Error writing local file " + local_file_name);
    }
}

void TCustomFtpCli::end_transfer_failed(std::int32_t code) {
    FResumeOffset = 0;
    FCommandResult = code;
    FinishRequest(static_cast<std::uint16_t>(code));
}

void TCustomFtpCli::end_refused_transfer(const char* notice) {
    NoteErrorMessage();
    FNext = nullptr;
    FTransferSocket->close();
    ReleaseTransferStream();
    if (notice != nullptr && !display_survived(notice))
        return;
    end_transfer_failed(FReplyCode);
}

void TCustomFtpCli::finish_transfer() {
    const std::shared_ptr<bool> guard = alive;
    flush_transfer_stream();
    if (!*guard)
        return;
    ReleaseTransferStream();
    ShowTransferStats();
    if (!*guard)
        return;
    if (FDataCloseError == 0)
        check_received_size();
    FResumeOffset = 0;
    // A data connection that broke reports its error; a transfer that was cut short
    // or lost data on the way fails although the server may have said 226.
    std::int32_t code = FDataCloseError;
    if (code == 0 && transfer_failure != 0) {
        code = transfer_failure;
        FReplyLine = transfer_failure_text;
        FReplyCode = transfer_failure;
        NoteErrorMessage();
    }
    FCommandResult = code;
    FinishRequest(static_cast<std::uint16_t>(code));
}

void TCustomFtpCli::check_received_size() {
    // A server that closes the data connection early and still says 226 would otherwise
    // leave a short file reported as complete. A resumed download brings the rest of
    // the file; a server may announce either the whole size or the rest.
    std::int64_t expected = -1;
    if (size_announced >= 0) {
        expected = size_announced;
        if (FResumeOffset > 0 && FBytesMoved == size_announced - FResumeOffset)
            expected = FBytesMoved;
    } else if (size_expected > 0) {
        expected = size_expected - FResumeOffset;
    }
    if (expected < 0 || FBytesMoved == expected)
        return;
    note_transfer_failure(426, "426 Transfer size mismatch: expected " + std::to_string(expected) +
                                   " bytes, received " + std::to_string(FBytesMoved));
}

// A transfer that has already ended (a close that comes with the request's own end)
// changes nothing.
void TCustomFtpCli::CheckReceiveDone() {
    if (FFinalReplyOk && FReceiveDataClosed && !FDoneSignalled)
        finish_transfer();
}

void TCustomFtpCli::CheckSendDone() {
    if (FFinalReplyOk && FSendDataClosed && !FDoneSignalled)
        finish_transfer();
}

} // namespace vt::ftp
