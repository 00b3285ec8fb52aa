// Opening and closing the frames that tell a caller whether a handler it ran destroyed
// the client. Kept apart from every caller: the compiler would otherwise see a local's
// address stored in the client and left there when the client is gone, which is the
// very case where nothing reads it again.
#include "ftp_client/custom_ftp_cli.hpp"

namespace vt::ftp {

TCustomFtpCli::life_frame::life_frame(TCustomFtpCli& client) noexcept
    : client_(&client), outer_(client.FLifeFrames) {
    client.FLifeFrames = this;
}

TCustomFtpCli::life_frame::~life_frame() {
    // A destroyed client has marked this frame and must not be touched.
    if (client_ != nullptr) {
        client_->FLifeFrames = outer_;
    }
}

} // namespace vt::ftp
