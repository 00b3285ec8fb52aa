// The system backend behind the dispatching exports' interface.
#include "system_backend/winftp.hpp"

namespace vt::system_backend {

namespace {

class winftp_backend final : public vt::session::backend {
public:
    std::int32_t open_session(const char* Server, const char* User, const char* Password,
                              const char* ServerPort, const char* ProxyHost,
                              const char* ProxyPort) override {
        return SystemOpenSession(Server, User, Password, ServerPort, ProxyHost, ProxyPort);
    }
    std::int32_t close_session() override { return SystemCloseSession(); }
    void list_directory(const char* Directory, std::string& Listing) override {
        Listing = SystemListDirectory(Directory);
    }
    std::int32_t upload(const char* LocalFile, const char* RemoteFile, ProgressCallback Callback,
                        std::int32_t UserData) override {
        return SystemUpload(LocalFile, RemoteFile, Callback, UserData);
    }
    std::int32_t download(const char* LocalFile, const char* RemoteFile, ProgressCallback Callback,
                          std::int32_t UserData) override {
        return SystemDownload(LocalFile, RemoteFile, Callback, UserData);
    }
    std::int32_t delete_file(const char* RemoteFile) override {
        return SystemDeleteFile(RemoteFile);
    }
    std::int32_t delete_folder(const char* RemoteFolder) override {
        return SystemDeleteFolder(RemoteFolder);
    }
    std::int32_t rename(const char* OldName, const char* NewName) override {
        return SystemRename(OldName, NewName);
    }
    std::int32_t create_folder(const char* RemoteFolder) override {
        return SystemCreateFolder(RemoteFolder);
    }
    const char* last_response() override { return SystemLastResponse(); }
};

} // namespace

vt::session::backend& session_backend() {
    static winftp_backend instance;
    return instance;
}

} // namespace vt::system_backend
