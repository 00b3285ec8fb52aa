// The interface both backends implement, the session settings they are opened with, and
// the library's misuse error. The session object (vt_ftplib/library/session.hpp) owns
// one backend per selector in use and calls it through this interface only.
#pragma once

#include "vt_ftplib.h"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace vt::session {

// What InitializeFTPSession stores for the whole session. A backend reads what it needs
// from here when it opens. A new session option is one more field here: the export that
// takes it fills it in the settings it hands to session::initialize (or a setter of the
// session object stores it for the next open), and each backend's open_session applies
// it to what it owns (the engine handles, the FTP client).
struct session_settings {
    session_settings() = default;
    // The three values InitializeFTPSession takes; the FTPS settings come afterwards.
    session_settings(std::uint8_t mode, std::uint8_t proxy, std::uint8_t passive)
        : SessionMode(mode), ProxyMode(proxy), PassiveMode(passive) {}

    // 0: no session; 1: system backend; 2: socket backend; other values: a session that
    // no backend serves.
    std::uint8_t SessionMode = 0;
    // 0: system proxy settings; 1: direct; 2: the proxy the host names. Other values: the
    // system backend takes them as 0, the socket backend as 1.
    std::uint8_t ProxyMode = 0;
    // Nonzero: passive data connections (system backend only).
    std::uint8_t PassiveMode = 0;
    // FTPS for hosts that cannot ask for it: from VT_FTPLIB_TLS ("explicit", "implicit";
    // empty for plain FTP), VT_FTPLIB_TLS_VERIFY ("yes", "no") and VT_FTPLIB_TLS_CA_FILE
    // in the environment, else the same names in the registry file.
    std::string tls;
    bool tls_verify = true;
    std::string tls_ca_file;
};

// The texts InitializeFTPSession passes to the backend it opens, unchanged (any may be
// null: each backend decides what a null text means).
struct open_arguments {
    const char* Server = nullptr;
    const char* User = nullptr;
    const char* Password = nullptr;
    const char* ServerPort = nullptr;
    const char* ProxyHost = nullptr;
    const char* ProxyPort = nullptr;
};

// One backend's session. Every operation returns what its export returns: 0 for
// success, else the backend's code (the system backend the engine's code, the socket
// backend 1). Text arguments pass through unchanged and may be null. Misuse and local
// failures may raise library_error; the export guard turns it into the export's
// failure result. An object lives from the session's open to its release.
class backend {
public:
    virtual ~backend() = default;

    // Connects and logs in with the settings and texts given.
    virtual std::int32_t open_session(const session_settings& settings,
                                      const open_arguments& arguments) = 0;
    // Releases the backend's connection; the result is FinalizeFTPSession's.
    virtual std::int32_t close_session() = 0;
    // Replaces Listing with the listing text of Directory (empty when there is none).
    // The result is the thread's last system error code once the backend has finished:
    // the value GetFTPDirectory returns.
    virtual std::int32_t list_directory(const char* Directory, std::string& Listing) = 0;
    // Callback is null or callable (the exports drop unusable addresses).
    virtual std::int32_t upload(const char* LocalFile, const char* RemoteFile,
                                ProgressCallback Callback, std::int32_t UserData) = 0;
    virtual std::int32_t download(const char* LocalFile, const char* RemoteFile,
                                  ProgressCallback Callback, std::int32_t UserData) = 0;
    virtual std::int32_t delete_file(const char* RemoteFile) = 0;
    virtual std::int32_t delete_folder(const char* RemoteFolder) = 0;
    virtual std::int32_t rename(const char* OldName, const char* NewName) = 0;
    virtual std::int32_t create_folder(const char* RemoteFolder) = 0;
    // The last response text; owned by the backend, valid until the next call.
    virtual const char* last_response() = 0;
};

// Misuse of the library, and local failures that end an export with a message: the
// export guard turns it into the export's failure result and keeps the message for
// GetLastFTPError.
class library_error : public std::exception {
public:
    explicit library_error(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace vt::session
