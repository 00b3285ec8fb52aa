// The selector table: 1 is the system backend. The socket backend (2) is entered here
// once it is built; until then selector 2 answers like an unknown selector.
#include "vt_ftplib/library/session_backends.hpp"

#include "system_backend/winftp.hpp"

namespace vt::session {

backend* backend_for(std::uint8_t selector) {
    switch (selector) {
    case 1:
        return &vt::system_backend::session_backend();
    default:
        return nullptr;
    }
}

std::int32_t probe_file(const char* RemoteFile) {
    return vt::system_backend::SystemProbeFile(RemoteFile);
}

} // namespace vt::session
