// The socket backend's operations: each copies the names it needs into the client's
// settings and runs blocking calls; only the last call decides the result (0 or 1).
#include "socket_backend/sockftp.hpp"

#include "platform/file_stream.hpp"
#include "platform/kernel32.hpp"
#include "platform/memory_stream.hpp"

#include <new>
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

// The sharing the client's ShareMode gives a local file it opens itself.
vt::platform::file_share file_share_of(vt::ftp::TFtpShareMode mode) {
    switch (mode) {
    case vt::ftp::TFtpShareMode::ftpShareDenyWrite:
        return vt::platform::file_share::read;
    case vt::ftp::TFtpShareMode::ftpShareDenyRead:
        return vt::platform::file_share::write;
    case vt::ftp::TFtpShareMode::ftpShareDenyNone:
        return vt::platform::file_share::read_write;
    default:
        return vt::platform::file_share::none;
    }
}

// A stream lent to the client for one operation and taken back on every way out.
struct stream_loan {
    TFtpClient& client;
    ~stream_loan() { client.SetCallerStream(nullptr); }
};

// Takes white space and control characters off both ends, in place: a listing can be
// hundreds of megabytes, and a trimmed copy would need as much again.
void trim(std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    std::size_t begin = 0;
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    text.resize(end);
    text.erase(0, begin);
}

// Where a listing goes: memory, up to a limit of bytes. A write past the limit, or
// one that memory cannot hold, fails (the client then ends the transfer with a failure)
// and is remembered, so that a listing is never handed out cut short.
class listing_stream final : public vt::platform::stream {
public:
    explicit listing_stream(std::size_t limit) noexcept : limit_(limit) {}

    std::size_t read(void* data, std::size_t size) override { return bytes_.read(data, size); }
    void write(const void* data, std::size_t size) override {
        if (size > limit_ - static_cast<std::size_t>(bytes_.size())) {
            failed_ = true;
            throw vt::platform::stream_error(vt::platform::stream_failure::io,
                                             "The listing is longer than the limit");
        }
        try {
            bytes_.write(data, size);
        } catch (const std::bad_alloc&) {
            failed_ = true;
            throw vt::platform::stream_error(vt::platform::stream_failure::io,
                                             "Out of memory for the listing");
        }
    }
    std::int64_t seek(std::int64_t offset, vt::platform::seek_origin origin) override {
        return bytes_.seek(offset, origin);
    }
    std::int64_t size() override { return bytes_.size(); }

    // Whether a write was refused: the listing is incomplete.
    bool failed() const noexcept { return failed_; }
    // The contents, without a copy; the stream is empty afterwards.
    std::string take() noexcept { return bytes_.take(); }

private:
    std::size_t limit_;
    vt::platform::memory_stream bytes_;
    bool failed_ = false;
};

// The code the engine gives for the same cause of a listing that did not happen: too
// long or out of memory, the client's timeout, a control connection that is gone, else a
// refusal by the server (whose reply is the last response).
vt::platform::DWORD listing_failure_code(TFtpClient& client, const listing_stream& listing) {
    if (listing.failed())
        return VT_FTP_ERROR_NOT_ENOUGH_MEMORY;
    if (client.ErrorMessage() == "426 Timeout")
        return VT_FTP_ERROR_TIMEOUT;
    if (client.control_socket().State() != vt::platform::TSocketState::wsConnected)
        return VT_FTP_ERROR_CONNECTION_ABORTED;
    return VT_FTP_ERROR_EXTENDED;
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
    if (!safe_name(Directory))
        return static_cast<std::int32_t>(vt::platform::GetLastError());
    TFtpClient& c = *FClient;
    listing_stream listing(FListingLimit);
    c.SetCallerStream(&listing);
    const stream_loan loan{c};

    // Every step must succeed: a refused CWD would otherwise list the previous working
    // directory as the one asked for, and a refused PORT or LIST an empty one. An empty
    // name lists the working directory.
    c.HostDirName = text_of(Directory);
    const auto run_steps = [&c] {
        if (!c.HostDirName.empty() && !c.ChangeDirSync())
            return false;
        if (!c.TypeAsciiSync())
            return false;
        c.HostFileName.clear();
        return c.ListSync();
    };
    if (!run_steps() || listing.failed()) {
        vt::platform::SetLastError(listing_failure_code(c, listing));
        return static_cast<std::int32_t>(vt::platform::GetLastError());
    }
    Listing = listing.take();
    trim(Listing);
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
    // The local file is created or truncated with the first byte that arrives, or at the
    // successful end of an empty file: a download the server accepts and then ends
    // without data leaves an existing file as it was. A file that cannot be created
    // fails the first write, and the client then aborts the transfer.
    vt::platform::lazy_file_stream local(text_of(LocalFile), file_share_of(c->ShareMode()));
    bool ok = false;
    {
        c->SetCallerStream(&local);
        const stream_loan loan{*c};
        c->HostFileName = text_of(RemoteFile);
        // SIZE goes in whatever type the last operation left; a refusal gives the total 0.
        c->SizeSync();
        transfer_callback callback(*FAdapter, Callback, UserData);
        FAdapter->set_total_bytes(c->remote_size());
        c->TypeBinarySync();
        ok = callback.result(c->GetSync()) == 0;
    }
    try {
        if (ok)
            local.create();
        local.close();
    } catch (const vt::platform::stream_error&) {
        ok = false;
    }
    return code_of(ok);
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
