// The system backend behind the dispatching exports' interface.
#include "system_backend/winftp.hpp"

namespace vt::system_backend {

// Hands the dispatching exports one shared object, built on the first call, that carries the
// System* operations.
vt::session::backend& session_backend() {
    // Entries bind by position: upload and download share a signature, so swapping them would
    // still compile.
    static constexpr vt::session::backend_table operations = {
        SystemOpenSession,  SystemCloseSession, SystemListDirectory, SystemUpload,
        SystemDownload,     SystemDeleteFile,   SystemDeleteFolder,  SystemRename,
        SystemCreateFolder, SystemLastResponse,
    };
    static vt::session::table_backend instance{operations};
    return instance;
}

} // namespace vt::system_backend
