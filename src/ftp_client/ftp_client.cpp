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
    const std::shared_ptr<bool> guard = alive;
    const bool go_on = TCustomFtpCli::DoProgress();
    if (!*guard)
        return false; // a handler destroyed the client
    if (Timeout > 0)
        FDeadline = deadline_after(Timeout);
    return go_on;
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
    const std::shared_ptr<bool> guard = alive;
    for (;;) {
        // The end test comes first: a request that ended is reported by its own result
        // even when the deadline has passed too.
        if (FClientState == TFtpClientState::stIdle ||
            FClientState == TFtpClientState::stBetweenSteps)
            return FCommandResult == 0;
        if (Timeout > 0 && platform::GetTickCount64() > FDeadline)
            break;
        ServiceMessages();
        if (!*guard)
            return false;
        if (FClientState == TFtpClientState::stIdle ||
            FClientState == TFtpClientState::stBetweenSteps)
            continue;
        // Sleep until the next event; a progress report during ServiceMessages may have
        // moved the deadline, which is read anew on every pass.
        loop.wait_for_event(Timeout > 0 ? FDeadline + 1
                                        : std::numeric_limits<std::uint64_t>::max());
    }
    AbortRequest();
    if (!*guard)
        return false;
    error_message = "426 Timeout";
    FReplyCode = 426;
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
