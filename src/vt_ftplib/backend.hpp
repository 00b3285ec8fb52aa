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
    virtual std::int32_t open_session(const char* Server, const char* User, const char* Password,
                                      const char* ServerPort, const char* ProxyHost,
                                      const char* ProxyPort) = 0;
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

// A backend given as a table of its operations, one function each, the way a protocol
// is attached to a core through one table of operations; table_backend implements the
// interface over such a table.
struct backend_table {
    std::int32_t (*open_session)(const char* Server, const char* User, const char* Password,
                                 const char* ServerPort, const char* ProxyHost,
                                 const char* ProxyPort);
    std::int32_t (*close_session)();
    std::string (*list_directory)(const char* Directory);
    std::int32_t (*upload)(const char* LocalFile, const char* RemoteFile, ProgressCallback Callback,
                           std::int32_t UserData);
    std::int32_t (*download)(const char* LocalFile, const char* RemoteFile,
                             ProgressCallback Callback, std::int32_t UserData);
    std::int32_t (*delete_file)(const char* RemoteFile);
    std::int32_t (*delete_folder)(const char* RemoteFolder);
    std::int32_t (*rename)(const char* OldName, const char* NewName);
    std::int32_t (*create_folder)(const char* RemoteFolder);
    const char* (*last_response)();
};

class table_backend final : public backend {
public:
    explicit table_backend(const backend_table& table) : table_(table) {}

    std::int32_t open_session(const char* Server, const char* User, const char* Password,
                              const char* ServerPort, const char* ProxyHost,
                              const char* ProxyPort) override {
        return table_.open_session(Server, User, Password, ServerPort, ProxyHost, ProxyPort);
    }
    std::int32_t close_session() override { return table_.close_session(); }
    void list_directory(const char* Directory, std::string& Listing) override {
        Listing = table_.list_directory(Directory);
    }
    std::int32_t upload(const char* LocalFile, const char* RemoteFile, ProgressCallback Callback,
                        std::int32_t UserData) override {
        return table_.upload(LocalFile, RemoteFile, Callback, UserData);
    }
    std::int32_t download(const char* LocalFile, const char* RemoteFile, ProgressCallback Callback,
                          std::int32_t UserData) override {
        return table_.download(LocalFile, RemoteFile, Callback, UserData);
    }
    std::int32_t delete_file(const char* RemoteFile) override {
        return table_.delete_file(RemoteFile);
    }
    std::int32_t delete_folder(const char* RemoteFolder) override {
        return table_.delete_folder(RemoteFolder);
    }
    std::int32_t rename(const char* OldName, const char* NewName) override {
        return table_.rename(OldName, NewName);
    }
    std::int32_t create_folder(const char* RemoteFolder) override {
        return table_.create_folder(RemoteFolder);
    }
    const char* last_response() override { return table_.last_response(); }

private:
    const backend_table& table_;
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
