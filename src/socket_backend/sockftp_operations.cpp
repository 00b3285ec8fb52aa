// The socket backend's operations: each copies the names it needs into the client's
// settings and runs blocking calls; only the last call decides the result (0 or 1).
#include "socket_backend/sockftp.hpp"

#include "platform/file_stream.hpp"
#include "platform/memory_stream.hpp"

#include <string_view>

namespace vt::socket_backend {

using vt::ftp::TFtpClient;

namespace {

std::string text_of(const char* text) {
    return text ? text : "";
}

// A name with a line break would end the command it goes into and start another on
// the server; such a name is refused before anything is sent. (A C string cannot hold
// a NUL.)
bool safe_name(const char* text) {
    return std::string_view(text ? text : "").find_first_of("\r\n") == std::string_view::npos;
}

std::int32_t code_of(bool ok) {
    return ok ? 0 : 1;
}

// The session's client; every operation runs only while a socket session is open.
TFtpClient* client() {
    return SessionClient();
}

// The host's callback, installed for one transfer and removed on every way out.
class transfer_callback {
public:
    transfer_callback(TInnerObj& adapter, ProgressCallback callback, std::int32_t user_data)
        : adapter_(adapter) {
        adapter_.begin_transfer(callback, user_data);
    }
    ~transfer_callback() { adapter_.end_transfer(); }
    transfer_callback(const transfer_callback&) = delete;
    transfer_callback& operator=(const transfer_callback&) = delete;

    // A transfer the host cancelled fails, whatever the server's final reply said.
    std::int32_t result(bool ok) const { return code_of(ok && !adapter_.host_aborted()); }

private:
    TInnerObj& adapter_;
};

std::string trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.remove_suffix(1);
    return std::string(text);
}

std::string last_response_text;

} // namespace

std::int64_t LocalFileBytes(const std::string& path) {
    try {
        vt::platform::file_stream file(path, vt::platform::file_mode::open_read,
                                       vt::platform::file_share::read);
        return file.size();
    } catch (const vt::platform::stream_error&) {
        return 0;
    }
}

std::string SocketListDirectory(const char* Directory) {
    TFtpClient* c = client();
    if (!c || !safe_name(Directory))
        return {};
    vt::platform::memory_stream listing;
    c->SetCallerStream(&listing);
    struct stream_loan {
        TFtpClient& client;
        ~stream_loan() { client.SetCallerStream(nullptr); }
    } loan{*c};

    c->HostDirName = text_of(Directory);
    // A directory the server refuses (or an empty name, which the client does not
    // send) leaves the listing to be the one of the current directory.
    c->ChangeDirSync();
    c->TypeAsciiSync();
    c->HostFileName.clear();
    c->ListSync();
    return trimmed(listing.view());
}

std::int32_t SocketUpload(const char* LocalFile, const char* RemoteFile, ProgressCallback Callback,
                          std::int32_t UserData) {
    TFtpClient* c = client();
    if (!c || !safe_name(RemoteFile))
        return 1;
    c->LocalFileName(text_of(LocalFile));
    c->HostFileName = text_of(RemoteFile);
    c->TypeBinarySync();
    SessionAdapter()->set_total_bytes(LocalFileBytes(text_of(LocalFile)));
    transfer_callback callback(*SessionAdapter(), Callback, UserData);
    return callback.result(c->PutSync());
}

std::int32_t SocketDownload(const char* LocalFile, const char* RemoteFile,
                            ProgressCallback Callback, std::int32_t UserData) {
    TFtpClient* c = client();
    if (!c || !safe_name(RemoteFile))
        return 1;
    c->LocalFileName(text_of(LocalFile));
    c->HostFileName = text_of(RemoteFile);
    // SIZE goes in whatever type the last operation left; a refusal gives the total 0.
    c->SizeSync();
    transfer_callback callback(*SessionAdapter(), Callback, UserData);
    SessionAdapter()->set_total_bytes(c->remote_size());
    c->TypeBinarySync();
    return callback.result(c->GetSync());
}

std::int32_t SocketDeleteFile(const char* RemoteFile) {
    TFtpClient* c = client();
    if (!c || !safe_name(RemoteFile))
        return 1;
    c->HostFileName = text_of(RemoteFile);
    return code_of(c->DeleteSync());
}

std::int32_t SocketDeleteFolder(const char* RemoteFolder) {
    TFtpClient* c = client();
    if (!c || !safe_name(RemoteFolder))
        return 1;
    c->HostFileName = text_of(RemoteFolder);
    return code_of(c->RemoveDirSync());
}

std::int32_t SocketRename(const char* OldName, const char* NewName) {
    TFtpClient* c = client();
    if (!c || !safe_name(OldName) || !safe_name(NewName))
        return 1;
    c->HostFileName = text_of(OldName);
    c->LocalFileName(text_of(NewName));
    return code_of(c->RenameSync());
}

std::int32_t SocketCreateFolder(const char* RemoteFolder) {
    TFtpClient* c = client();
    if (!c || !safe_name(RemoteFolder))
        return 1;
    c->HostFileName = text_of(RemoteFolder);
    return code_of(c->MakeDirSync());
}

const char* SocketLastResponse() {
    TFtpClient* c = client();
    last_response_text = c ? c->reply_line() : std::string();
    return last_response_text.c_str();
}

namespace {

// The socket backend always connects to the FTP service port: ServerPort is not used.
std::int32_t open_on_ftp_port(const char* Server, const char* User, const char* Password,
                              const char* /*ServerPort*/, const char* ProxyHost,
                              const char* ProxyPort) {
    return SocketOpenSession(Server, User, Password, ProxyHost, ProxyPort);
}

} // namespace

vt::session::backend& session_backend() {
    static constexpr vt::session::backend_table operations = {
        open_on_ftp_port,   SocketCloseSession, SocketListDirectory, SocketUpload,
        SocketDownload,     SocketDeleteFile,   SocketDeleteFolder,  SocketRename,
        SocketCreateFolder, SocketLastResponse,
    };
    static vt::session::table_backend instance{operations};
    return instance;
}

} // namespace vt::socket_backend
