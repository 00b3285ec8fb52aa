// Uploads and downloads in 512-byte blocks, one progress report to the host after each
// block. Counters are 64-bit, so transfers beyond 4 GiB report true counts.
#include "system_backend/winftp.hpp"

#include "platform/file_stream.hpp"
#include "platform/kernel32.hpp"

#include <array>
#include <optional>

namespace vt::system_backend {

namespace wi = vt::platform::wininet;
using vt::platform::file_mode;
using vt::platform::file_share;
using vt::platform::file_stream;
using vt::platform::lazy_file_stream;
using vt::platform::stream_error;
using vt::session::library_error;

namespace {

std::string text_of(const char* text) {
    return text ? text : "";
}

// What a transfer the host cancelled records: judged on the bytes moved so far, as the
// last read or write left it, it would often read as a success.
DWORD cancelled() {
    vt::platform::SetLastError(wi::ERROR_INTERNET_OPERATION_CANCELLED);
    return wi::ERROR_INTERNET_OPERATION_CANCELLED;
}

[[noreturn]] void raise_cancelled() {
    throw library_error("The transfer was cancelled.");
}

// Ends a transfer that went wrong on our side: the message says which local file.
[[noreturn]] void raise_local_failure(const char* what, const char* LocalFile,
                                      const std::string& reason) {
    throw library_error(std::string(what) + " '" + text_of(LocalFile) + "' failed: " + reason);
}

} // namespace

std::int32_t winftp_backend::upload(const char* LocalFile, const char* RemoteFile,
                                    ProgressCallback Callback, std::int32_t UserData) {
    // Others may read and write the file meanwhile; a file we cannot open asks nothing
    // of the server and leaves LastErrorCode as it was.
    file_stream local(text_of(LocalFile), file_mode::open_read, file_share::read_write);
    const std::int64_t total = local.size_at_open();
    std::uint64_t done = 0;
    std::uint8_t abort = 0;

    const HINTERNET remote = wi::FtpOpenFileA(ConnectionHandle(), RemoteFile, wi::GENERIC_WRITE,
                                              wi::FTP_TRANSFER_TYPE_BINARY, 0);
    if (remote == 0) {
        set_last_error_code(vt::platform::GetLastError());
        return static_cast<std::int32_t>(LastErrorCode());
    }

    std::array<char, block_size> buffer;
    DWORD send_error = 0;
    std::optional<std::string> read_failure;
    for (;;) {
        std::size_t n = 0;
        const char* block = nullptr;
        try {
            block = local.read_in_place(buffer.data(), buffer.size(), n);
        } catch (const stream_error& e) {
            read_failure = e.what();
            break;
        }
        done += n;
        DWORD written = 0;
        if (!wi::InternetWriteFile(remote, block, static_cast<DWORD>(n), &written) && n > 0)
            send_error = vt::platform::GetLastError();
        if (Callback)
            Callback(UserData, &abort, total, static_cast<std::int64_t>(done));
        if (abort != 0 || written == 0)
            break;
    }

    DWORD code = done >= static_cast<std::uint64_t>(total) ? 0 : vt::platform::GetLastError();
    // A block the engine refused, or a final reply that refuses the file, is a failed
    // upload even when every byte was read.
    if (code == 0)
        code = send_error;
    if (!wi::InternetCloseHandle(remote) && code == 0)
        code = vt::platform::GetLastError();
    set_last_error_code(abort != 0 ? cancelled() : code);
    if (read_failure)
        raise_local_failure("Reading", LocalFile, *read_failure);
    if (abort != 0)
        raise_cancelled();
    return static_cast<std::int32_t>(code);
}

std::int32_t winftp_backend::download(const char* LocalFile, const char* RemoteFile,
                                      ProgressCallback Callback, std::int32_t UserData) {
    const HINTERNET remote = wi::FtpOpenFileA(ConnectionHandle(), RemoteFile, wi::GENERIC_READ,
                                              wi::FTP_TRANSFER_TYPE_BINARY, 0);
    if (remote == 0) {
        set_last_error_code(vt::platform::GetLastError());
        return static_cast<std::int32_t>(LastErrorCode());
    }

    // The local file is created or truncated with the first byte that arrives, or at the
    // successful end of an empty file: a transfer the server accepted and then failed
    // without delivering anything leaves an existing file as it was.
    lazy_file_stream local(text_of(LocalFile), file_share::none);

    std::array<char, block_size> buffer;
    std::uint64_t done = 0;
    std::uint8_t abort = 0;
    DWORD read_error = 0;
    std::optional<std::string> write_failure;
    DWORD read = 0;
    do {
        read = 0;
        const bool ok = wi::InternetReadFile(remote, buffer.data(), block_size, &read) != 0;
        read_error = ok ? 0 : vt::platform::GetLastError();
        if (read > 0) {
            if (!local.created()) {
                try {
                    local.create();
                } catch (const stream_error& e) {
                    // Nothing is recorded: this is our failure, not the server's. Closing
                    // the remote file drops the data connection, which ends the transfer.
                    wi::InternetCloseHandle(remote);
                    raise_local_failure("Creating", LocalFile, e.what());
                }
            }
            try {
                local.write(buffer.data(), read);
            } catch (const stream_error& e) {
                write_failure = e.what();
                break;
            }
        }
        done += read;
        if (Callback)
            Callback(UserData, &abort, 0, static_cast<std::int64_t>(done));
        if (abort != 0)
            break;
    } while (read == block_size && read_error == 0);

    DWORD code = read_error;
    const bool complete = !write_failure && abort == 0;
    if (!wi::InternetCloseHandle(remote) && code == 0 && complete)
        code = vt::platform::GetLastError();
    try {
        if (code == 0 && complete && !local.created())
            local.create(); // an empty file, transferred whole
        local.close();
    } catch (const stream_error& e) {
        if (!write_failure)
            write_failure = e.what();
    }
    set_last_error_code(abort != 0 ? cancelled() : code);
    if (write_failure)
        raise_local_failure("Writing", LocalFile, *write_failure);
    if (abort != 0)
        raise_cancelled();
    return static_cast<std::int32_t>(code);
}

} // namespace vt::system_backend
