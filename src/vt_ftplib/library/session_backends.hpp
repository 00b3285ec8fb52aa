// Which backend serves a session selector. The exports know backends only through this
// file and the interface in vt_ftplib/backend.hpp.
#pragma once

#include "vt_ftplib/backend.hpp"

#include <cstdint>

namespace vt::session {

// The backend for a selector: 1 the system engine, 2 the socket backend; null for any
// other value (a session that no backend serves). The backends live for the whole load.
backend* backend_for(std::uint8_t selector);

// The system engine's existence probe behind ExistsFTPFile, asked whatever the selector:
// 1 when an entry matches RemoteFile, else 0.
std::int32_t probe_file(const char* RemoteFile);

} // namespace vt::session
