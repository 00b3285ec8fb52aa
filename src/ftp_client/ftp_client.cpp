#include "ftp_client/ftp_client.hpp"

#include <limits>

namespace vt::ftp {

namespace {

std::uint64_t deadline_after(std::int32_t timeout_seconds) {
    return platform::GetTickCount64() + static_cast<std::uint64_t>(timeout_seconds) * 1000u;
}

} // namespace

TFtpClient::TFtpClient() = default;

bool TFtpClient::DoProgress() {
    const progress_outcome outcome = report_progress();
    if (outcome == progress_outcome::destroyed)
        return false;
    // Counted, not timed: a report comes for every block, and the wait reads the clock
    // once per pass to move its deadline.
    ++FProgressCount;
    return outcome == progress_outcome::go_on;
}

bool TFtpClient::CallAndWait(continuation Start) {
    try {
        (this->*Start)();
        return WaitForRequest();
    } catch (...) {
        return false;
    }
}

void TFtpClient::ServiceMessages() {
    // The control socket's pump: a hook its owner installed, or the loop itself. A quit
    // message is consumed there and only marks the socket terminated.
    FCommandSocket->ProcessMessages();
}

bool TFtpClient::WaitForRequest() {
    FDeadline = Timeout > 0 ? deadline_after(Timeout) : 0;
    platform::message_loop& loop = platform::message_loop::current();
    // OnSessionClosed, OnRequestDone and the other events that may destroy the client
    // can fire while the wait services messages or aborts; then the call ends at once.
    const life_frame frame(*this);
    std::uint64_t progress_seen = FProgressCount;
    for (;;) {
        // The end test comes first: a request that ended is reported by its own result
        // even when the deadline has passed too.
        if (FClientState == TFtpClientState::stIdle ||
            FClientState == TFtpClientState::stBetweenSteps)
            return FReply.FCommandResult == 0;
        if (Timeout > 0) {
            // Progress since the last pass starts the period again.
            if (FProgressCount != progress_seen) {
                progress_seen = FProgressCount;
                FDeadline = deadline_after(Timeout);
            } else if (platform::GetTickCount64() > FDeadline) {
                break;
            }
        }
        ServiceMessages();
        if (!frame.client_alive())
            return false;
        if (FClientState == TFtpClientState::stIdle ||
            FClientState == TFtpClientState::stBetweenSteps)
            continue;
        // Progress during ServiceMessages moves the deadline before any sleep.
        if (Timeout > 0 && FProgressCount != progress_seen)
            continue;
        // Sleep until the next event or the deadline.
        loop.wait_for_event(Timeout > 0 ? FDeadline + 1
                                        : std::numeric_limits<std::uint64_t>::max());
    }
    AbortRequest();
    if (!frame.client_alive())
        return false;
    FReply.error_message = "426 Timeout";
    FReply.FReplyCode = 426;
    return false;
}

bool TFtpClient::LoginSync() {
    return CallAndWait(&TCustomFtpCli::BeginLogin);
}
bool TFtpClient::ChangeDirSync() {
    return CallAndWait(&TCustomFtpCli::SendCwd);
}

bool TFtpClient::TypeBinarySync() {
    Binary(true);
    return CallAndWait(&TCustomFtpCli::SendType);
}

bool TFtpClient::TypeAsciiSync() {
    Binary(false);
    return CallAndWait(&TCustomFtpCli::SendType);
}

bool TFtpClient::GetSync() {
    return CallAndWait(&TCustomFtpCli::BeginGet);
}
bool TFtpClient::PutSync() {
    return CallAndWait(&TCustomFtpCli::BeginPut);
}
bool TFtpClient::ListSync() {
    return CallAndWait(&TCustomFtpCli::BeginList);
}
bool TFtpClient::MakeDirSync() {
    return CallAndWait(&TCustomFtpCli::SendMkd);
}
bool TFtpClient::RenameSync() {
    return CallAndWait(&TCustomFtpCli::BeginRename);
}
bool TFtpClient::DeleteSync() {
    return CallAndWait(&TCustomFtpCli::SendDele);
}
bool TFtpClient::RemoveDirSync() {
    return CallAndWait(&TCustomFtpCli::SendRmd);
}
bool TFtpClient::SizeSync() {
    return CallAndWait(&TCustomFtpCli::SendSize);
}

} // namespace vt::ftp
