// Ctrl-C handling: the first SIGINT sets a flag and cancels the running call of every
// registered session, so each ends cleanly; a second one ends the process at once.
#pragma once

struct vt_ftp;

namespace vt::tool {

void install_interrupt_handler();
bool interrupt_requested();

// Sessions that Ctrl-C cancels; at most 128 at once (more are not cancelled).
void watch_session(vt_ftp* s);
void unwatch_session(vt_ftp* s);

} // namespace vt::tool
