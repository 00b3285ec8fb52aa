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

// False also when the handler destroyed the client: callers then return at once.
bool TCustomFtpCli::DoProgress() {
    return report_progress() == progress_outcome::go_on;
}

TCustomFtpCli::progress_outcome TCustomFtpCli::report_progress() {
    bool Abort = false;
    if (!fire(OnProgress, FTransfer.FBytesMoved + FResumeOffset, Abort))
        return progress_outcome::destroyed;
    if (!Abort)
        return progress_outcome::go_on;
    if (!display("! Abort requested"))
        return progress_outcome::destroyed;
    note_transfer_failure(426, "426 Transfer aborted by the application");
    FTransferSocket->close();
    return progress_outcome::abort;
}

void TCustomFtpCli::ShowTransferStats() {
    FTransfer.FTransferStopTick = platform::GetTickCount64();
    // An upload that never began sending has no start.
    const std::int64_t elapsed =
        FTransfer.FTransferStartTick == 0 ||
                FTransfer.FTransferStopTick < FTransfer.FTransferStartTick
            ? 0
            : static_cast<std::int64_t>(FTransfer.FTransferStopTick - FTransfer.FTransferStartTick);
    DoDisplay("! " + transfer_stats_text(FTransfer.FBytesMoved, elapsed));
}

bool TCustomFtpCli::answers_no_transfer(std::int32_t code) noexcept {
    // After the 150 a transfer ends with 226 or 250, or fails with 4xx or 5xx. Another
    // positive completion ("200 ...") is a reply nobody asked for, a second answer to an
    // earlier command, say: taken for this transfer's end, it would leave the real one
    // to be taken for the next command's answer, and every later answer one behind.
    return code >= 200 && code < 300 && code != 226 && code != 250;
}

void TCustomFtpCli::note_transfer_failure(std::int32_t code, std::string text) {
    // The first thing that went wrong is what the request reports.
    if (FTransfer.transfer_failure != 0)
        return;
    FTransfer.transfer_failure = code;
    FTransfer.transfer_failure_text = std::move(text);
}

bool TCustomFtpCli::flush_transfer_stream() noexcept {
    if (FTransferStream == nullptr)
        return true;
    try {
        FTransferStream->flush();
    } catch (const std::exception&) {
        if (!display("! Error writing local file"))
            return false;
        note_transfer_failure(550, "550 Error writing local file " + local_file_name);
    }
    return true;
}

void TCustomFtpCli::end_transfer_failed(std::int32_t code) {
    FResumeOffset = 0;
    FReply.FCommandResult = code;
    FinishRequest(static_cast<std::uint16_t>(code));
}

void TCustomFtpCli::end_refused_transfer(const char* notice) {
    NoteErrorMessage();
    FCommand.FNext = nullptr;
    FTransferSocket->close();
    ReleaseTransferStream();
    if (notice != nullptr && !display(notice))
        return;
    end_transfer_failed(FReply.FReplyCode);
}

void TCustomFtpCli::finish_transfer() {
    if (!flush_transfer_stream())
        return;
    ReleaseTransferStream();
    if (!survives([&] { ShowTransferStats(); }))
        return;
    if (FTransfer.FDataCloseError == 0)
        check_received_size();
    FResumeOffset = 0;
    // A data connection that broke reports its error; a transfer that was cut short
    // or lost data on the way fails although the server may have said 226.
    std::int32_t code = FTransfer.FDataCloseError;
    if (code == 0 && FTransfer.transfer_failure != 0) {
        code = FTransfer.transfer_failure;
        FReply.FReplyLine = FTransfer.transfer_failure_text;
        FReply.FReplyCode = FTransfer.transfer_failure;
        NoteErrorMessage();
    }
    FReply.FCommandResult = code;
    FinishRequest(static_cast<std::uint16_t>(code));
}

void TCustomFtpCli::check_received_size() {
    // A server that closes the data connection early and still says 226 would otherwise
    // leave a short file reported as complete. A resumed download brings the rest of
    // the file; a server may announce either the whole size or the rest.
    std::int64_t expected = -1;
    if (FTransfer.size_announced >= 0) {
        expected = FTransfer.size_announced;
        if (FResumeOffset > 0 && FTransfer.FBytesMoved == FTransfer.size_announced - FResumeOffset)
            expected = FTransfer.FBytesMoved;
    } else if (FTransfer.size_expected > 0) {
        expected = FTransfer.size_expected - FResumeOffset;
    }
    if (expected < 0 || FTransfer.FBytesMoved == expected)
        return;
    FTransfer.size_mismatch = FTransfer.transfer_failure == 0;
    note_transfer_failure(426, "426 Transfer size mismatch: expected " + std::to_string(expected) +
                                   " bytes, received " + std::to_string(FTransfer.FBytesMoved));
}

// A transfer that has already ended (a close that comes with the request's own end)
// changes nothing.
void TCustomFtpCli::CheckReceiveDone() {
    if (FTransfer.FFinalReplyOk && FTransfer.FReceiveDataClosed && !FDoneSignalled)
        finish_transfer();
}

void TCustomFtpCli::CheckSendDone() {
    if (FTransfer.FFinalReplyOk && FTransfer.FSendDataClosed && !FDoneSignalled)
        finish_transfer();
}

} // namespace vt::ftp
