// Ctrl-C handling: the first SIGINT only sets a flag, which a running transfer turns
// into the library's abort flag so the session ends cleanly; a second one ends the
// process at once.
#pragma once

namespace vt::tool {

void install_interrupt_handler();
bool interrupt_requested();

} // namespace vt::tool
