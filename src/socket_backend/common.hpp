// The system proxy reader of the socket backend: the FTP proxy named in the user's
// Internet settings.
#pragma once

#include <string>

namespace vt::socket_backend {

// Host and Port of the FTP proxy in the Internet settings key, both empty when none is
// configured. The value "ProxyServer" is either "host:port" (one proxy for everything)
// or a per-protocol list "http=web:80;ftp=gate:2121"; a list without an "ftp=" entry
// means no proxy. A host without ":" gives no Host (so no proxy); "host:" gives an empty
// Port. Throws vt::session::library_error when "ProxyEnable" is not a dword or
// "ProxyServer" is not a text.
void ReadSystemProxy(std::string& Host, std::string& Port);

} // namespace vt::socket_backend
