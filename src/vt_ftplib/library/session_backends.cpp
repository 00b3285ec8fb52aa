// The selector table: 1 is the system backend, 2 the socket backend.
#include "vt_ftplib/library/session_backends.hpp"

#include "socket_backend/sockftp.hpp"
#include "system_backend/winftp.hpp"

namespace vt::session {

backend* backend_for(std::uint8_t selector) {
    switch (selector) {
    case 1:
        return &vt::system_backend::session_backend();
    case 2:
        return &vt::socket_backend::session_backend();
    default:
        return nullptr;
    }
}

std::int32_t probe_file(const char* RemoteFile) {
    return vt::system_backend::SystemProbeFile(RemoteFile);
}

} // namespace vt::session
