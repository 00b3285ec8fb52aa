// The socket backend's operations: each copies the names it needs into the client's
// settings and runs blocking calls; only the last call decides the result (0 or 1).
#include "socket_backend/sockftp.hpp"

#include "platform/file_stream.hpp"
#include "platform/kernel32.hpp"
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

std::int32_t sockftp_backend::list_directory(const char* Directory, std::string& Listing) {
    Listing.clear();
    TFtpClient* c = FClient.get();
    if (safe_name(Directory)) {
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
        Listing = trimmed(listing.view());
    }
    // The result is the system error code the thread holds, as with the engine.
    return static_cast<std::int32_t>(vt::platform::GetLastError());
}

std::int32_t sockftp_backend::upload(const char* LocalFile, const char* RemoteFile,
                                     ProgressCallback Callback, std::int32_t UserData) {
    TFtpClient* c = FClient.get();
    if (!safe_name(RemoteFile))
        return 1;
    c->LocalFileName(text_of(LocalFile));
    c->HostFileName = text_of(RemoteFile);
    c->TypeBinarySync();
    FAdapter->set_total_bytes(LocalFileBytes(text_of(LocalFile)));
    transfer_callback callback(*FAdapter, Callback, UserData);
    return callback.result(c->PutSync());
}

std::int32_t sockftp_backend::download(const char* LocalFile, const char* RemoteFile,
                                       ProgressCallback Callback, std::int32_t UserData) {
    TFtpClient* c = FClient.get();
    if (!safe_name(RemoteFile))
        return 1;
    c->LocalFileName(text_of(LocalFile));
    c->HostFileName = text_of(RemoteFile);
    // SIZE goes in whatever type the last operation left; a refusal gives the total 0.
    c->SizeSync();
    transfer_callback callback(*FAdapter, Callback, UserData);
    FAdapter->set_total_bytes(c->remote_size());
    c->TypeBinarySync();
    return callback.result(c->GetSync());
}

std::int32_t sockftp_backend::delete_file(const char* RemoteFile) {
    TFtpClient* c = FClient.get();
    if (!safe_name(RemoteFile))
        return 1;
    c->HostFileName = text_of(RemoteFile);
    return code_of(c->DeleteSync());
}

std::int32_t sockftp_backend::delete_folder(const char* RemoteFolder) {
    TFtpClient* c = FClient.get();
    if (!safe_name(RemoteFolder))
        return 1;
    c->HostFileName = text_of(RemoteFolder);
    return code_of(c->RemoveDirSync());
}

std::int32_t sockftp_backend::rename(const char* OldName, const char* NewName) {
    TFtpClient* c = FClient.get();
    if (!safe_name(OldName) || !safe_name(NewName))
        return 1;
    c->HostFileName = text_of(OldName);
    c->LocalFileName(text_of(NewName));
    return code_of(c->RenameSync());
}

std::int32_t sockftp_backend::create_folder(const char* RemoteFolder) {
    TFtpClient* c = FClient.get();
    if (!safe_name(RemoteFolder))
        return 1;
    c->HostFileName = text_of(RemoteFolder);
    return code_of(c->MakeDirSync());
}

const char* sockftp_backend::last_response() {
    last_response_text = FClient->reply_line();
    return last_response_text.c_str();
}

} // namespace vt::socket_backend
