// The port of a data listener: active-mode FTP tells the server a port to connect to,
// one per transfer.
#pragma once

#include <sys/socket.h>

namespace vt::platform {

// Binds fd, a new TCP socket without SO_REUSEADDR, to address (an IPv4 or IPv6 address
// whose port is 0). The port is drawn at random from the system's ephemeral range,
// leaving out its reserved ports, ports any socket of this machine holds (TIME_WAIT
// included: the draw binds without SO_REUSEADDR) and ports this process bound in the
// last three minutes or more, so that a server connecting from a fixed port never meets
// its previous connection to us. When no such port turns up in a few draws, the system
// picks one. With reuse_address the socket has SO_REUSEADDR afterwards, and the system's
// pick may take it into account. Returns bind()'s result, errno set on -1. Safe to call
// from any thread.
int bind_fresh_port(int fd, const sockaddr* address, socklen_t length, bool reuse_address);

} // namespace vt::platform
