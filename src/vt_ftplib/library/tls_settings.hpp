// FTPS for the exports' sessions, which have no argument for it: the settings come from
// the environment, else from the registry file's Internet settings key.
#pragma once

#include "vt_ftplib/backend.hpp"

namespace vt::session {

// Fills settings.tls, tls_verify and tls_ca_file from VT_FTPLIB_TLS ("explicit",
// "implicit", or "" / "no" for plain FTP), VT_FTPLIB_TLS_VERIFY ("yes" or "no") and
// VT_FTPLIB_TLS_CA_FILE; each variable that is not set is looked up under the same name
// in the registry file. A value that is none of these raises library_error naming it.
void read_tls_settings(session_settings& settings);

} // namespace vt::session
