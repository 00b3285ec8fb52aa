// mirror: a remote tree to a local one, or with -R a local tree to the server, with N
// sessions at once (one per thread), resuming what an earlier run left half done.
#pragma once

#include "commands.hpp"

namespace vt::tool {

outcome run_mirror(const command& cmd, ftp_session& session);

} // namespace vt::tool
