// The interface every backend implements for the dispatching exports. The exports call
// the backend that the session's selector names; arguments pass through unchanged (text
// pointers may be null: each backend decides what a null text means).
#pragma once

#include "vt_ftplib.h"

#include <cstdint>
#include <string>

namespace vt::session {

class backend {
public:
    virtual ~backend() = default;

    // Opens the session (connects and logs in). 0 on success, else the backend's code.
    virtual std::int32_t open_session(const char* Server, const char* User,
                                      const char* Password, const char* ServerPort,
                                      const char* ProxyHost, const char* ProxyPort) = 0;
    // Releases the backend's session objects; the result is the export's result.
    virtual std::int32_t close_session() = 0;
    // Fills Listing with the listing text of Directory (left empty when nothing was found).
    virtual void list_directory(const char* Directory, std::string& Listing) = 0;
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

// The library's misuse error: what the original raised out of an export. The export
// guard turns it into a code and keeps its message for GetLastFTPError.
class library_error : public std::exception {
public:
    explicit library_error(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace vt::session
