// The names of the client's states, for traces.
#include "ftp_client/custom_ftp_cli.hpp"

namespace vt::ftp {

const char* state_name(TFtpClientState state) noexcept {
    // No default: a state added without a name fails the build.
    switch (state) {
    case TFtpClientState::stDisconnected:
        return "stDisconnected";
    case TFtpClientState::stIdle:
        return "stIdle";
    case TFtpClientState::stBetweenSteps:
        return "stBetweenSteps";
    case TFtpClientState::stResolving:
        return "stResolving";
    case TFtpClientState::stGreeted:
        return "stGreeted";
    case TFtpClientState::stAborting:
        return "stAborting";
    case TFtpClientState::stAwaitingGreeting:
        return "stAwaitingGreeting";
    case TFtpClientState::stAwaitingReply:
        return "stAwaitingReply";
    case TFtpClientState::stPassiveReady:
        return "stPassiveReady";
    }
    return "(unknown)";
}

} // namespace vt::ftp
