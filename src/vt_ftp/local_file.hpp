// The local side of a transfer: a file read for an upload, appended to for a resumed
// download, or a temporary file beside the destination that replaces it only once the
// download is complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace vt::handle_api {

class local_file {
public:
    local_file() : buffer_(own_buffer_) {}
    // `buffer` is the stdio buffer, made here when still empty; it must outlive the file.
    explicit local_file(std::unique_ptr<char[]>& buffer) : buffer_(buffer) {}
    ~local_file(); // a temporary file still open is removed
    local_file(const local_file&) = delete;
    local_file& operator=(const local_file&) = delete;

    // Each returns a vt_ftp result and, on failure, a reason naming the file in `error`.
    int open_read(const std::string& path, std::string& error);
    int open_append(const std::string& path, std::string& error); // created when missing
    // A new file "<path>.part-XXXXXX" in the same directory (so the rename stays on one
    // file system), created exclusively.
    int create_temporary_beside(const std::string& path, std::string& error);

    std::uint64_t size() const { return size_; }
    int seek(std::uint64_t offset, std::string& error);
    int read(char* buffer, std::size_t room, std::size_t& got, std::string& error);
    int write(const char* data, std::size_t n, std::string& error);
    // Flushes and closes.
    int close(std::string& error);
    // Closes the temporary file and renames it over `path`.
    int replace(const std::string& path, std::string& error);
    // Closes and removes the temporary file.
    void discard() noexcept;

private:
    struct closer {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };
    // Takes the stream opened for the transfer and gives it the first `size` bytes of the
    // large buffer.
    void adopt(std::FILE* f, std::size_t size);
    // stdio's own 4 KiB buffer would make a system call of every small block; 1 MiB
    // matches the engines' reads. Writes of 64 KiB and more skip it and go to the file
    // as they are, after what it holds. The buffer is the session's when it lends one
    // (one per transfer would cost an allocation and fresh pages per small file), else
    // own_buffer_; either outlives the stream, which is closed (and flushed) here.
    std::unique_ptr<char[]> own_buffer_;
    std::unique_ptr<char[]>& buffer_;
    std::unique_ptr<std::FILE, closer> file_;
    std::string path_;
    std::uint64_t size_ = 0;
    bool temporary_ = false;
};

} // namespace vt::handle_api
