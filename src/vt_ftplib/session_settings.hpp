// The process's one session: three settings bytes, written by InitializeFTPSession and
// reset by FinalizeFTPSession, read by the backends when a session opens.
#pragma once

#include <cstdint>

namespace vt::session {

// 0: no session; 1: system backend; 2: socket backend; other values: a session that no
// backend serves.
std::uint8_t SessionMode();
// 0: system proxy settings; 1: direct; 2: the proxy the host names.
std::uint8_t ProxyMode();
// Nonzero: passive data connections (system backend only).
std::uint8_t PassiveMode();

void store_settings(std::uint8_t session_mode, std::uint8_t proxy_mode, std::uint8_t passive_mode);
void clear_settings();

// Throws library_error("FTP Session wasn't initialized!") when no session is open.
void RequireSession();

} // namespace vt::session
