// Local files of transfers, over stdio.
#include "vt_ftp/local_file.hpp"

#include "vt_ftp.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace vt::handle_api {

namespace {

constexpr std::size_t stream_buffer_size = 1024 * 1024;
// Files read from use only this much of it: less than the engines' reads (1 MiB chunks
// and blocks), which stdio then reads straight into the caller's buffer instead of
// copying them through its own.
constexpr std::size_t read_buffer_size = 256 * 1024;
// Writes at least this large bypass the stream's buffer.
constexpr std::size_t direct_write_size = 64 * 1024;

int fail(std::string& error, const std::string& what, const std::string& path, int e) {
    error = what + " " + path + ": " + std::strerror(e);
    return VT_FTP_E_LOCAL;
}

// The open file's type and size, asked of the file itself rather than of its name (which
// may name another file by now): the size is 0 for what is not a regular file, and both
// are 0 when fstat fails.
void status_of(std::FILE* f, mode_t& mode, std::uint64_t& size) {
    struct stat st {};
    if (::fstat(fileno(f), &st) != 0) {
        st = {};
    }
    mode = st.st_mode;
    size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

} // namespace

local_file::~local_file() {
    discard();
}

void local_file::adopt(std::FILE* f, std::size_t size) {
    file_.reset(f);
    if (!file_) {
        return;
    }
    if (!buffer_) {
        buffer_ = std::make_unique_for_overwrite<char[]>(stream_buffer_size);
    }
    std::setvbuf(f, buffer_.get(), _IOFBF, size);
}

int local_file::open_read(const std::string& path, std::string& error) {
    adopt(std::fopen(path.c_str(), "rb"), read_buffer_size);
    if (!file_) {
        return fail(error, "open", path, errno);
    }
    // The open file tells what it is: a directory opens too, but is no file to send.
    mode_t mode = 0;
    status_of(file_.get(), mode, size_);
    if (S_ISDIR(mode)) {
        file_.reset();
        return fail(error, "open", path, EISDIR);
    }
    path_ = path;
    return VT_FTP_OK;
}

int local_file::open_append(const std::string& path, std::string& error) {
    adopt(std::fopen(path.c_str(), "ab"), stream_buffer_size);
    if (!file_) {
        return fail(error, "open", path, errno);
    }
    path_ = path;
    mode_t mode = 0;
    status_of(file_.get(), mode, size_);
    return VT_FTP_OK;
}

int local_file::create_temporary_beside(const std::string& path, std::string& error) {
    // Seeded once per thread: setting up a random_device costs more than a small file's
    // whole transfer. The names need only be unlikely to clash; "x" below keeps them safe.
    thread_local std::mt19937_64 random(std::random_device{}());
    for (int attempt = 0; attempt < 32; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".part-%06x",
                      static_cast<unsigned>(random() & 0xFFFFFF));
        const std::string candidate = path + suffix;
        // "x": created here or not at all, never someone else's file.
        adopt(std::fopen(candidate.c_str(), "wbx"), stream_buffer_size);
        if (file_) {
            path_ = candidate;
            temporary_ = true;
            size_ = 0;
            return VT_FTP_OK;
        }
        if (errno != EEXIST) {
            return fail(error, "create", candidate, errno);
        }
    }
    return fail(error, "create", path + ".part-*", EEXIST);
}

int local_file::seek(std::uint64_t offset, std::string& error) {
    if (fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        return fail(error, "seek in", path_, errno);
    }
    return VT_FTP_OK;
}

int local_file::read(char* buffer, std::size_t room, std::size_t& got, std::string& error) {
    got = std::fread(buffer, 1, room, file_.get());
    if (got < room && std::ferror(file_.get())) {
        return fail(error, "read", path_, errno != 0 ? errno : EIO);
    }
    return VT_FTP_OK;
}

int local_file::write(const char* data, std::size_t n, std::string& error) {
    if (n >= direct_write_size) {
        // A large block goes to the file as it is: copying it into the stream's buffer
        // first would cost a pass over every byte and save hardly a system call. What
        // the buffer holds goes first, so the file keeps the order of the writes.
        if (std::fflush(file_.get()) != 0) {
            return fail(error, "write", path_, errno != 0 ? errno : EIO);
        }
        const int fd = fileno(file_.get());
        while (n > 0) {
            const ssize_t w = ::write(fd, data, n);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return fail(error, "write", path_, w < 0 ? errno : EIO);
            }
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        return VT_FTP_OK;
    }
    if (std::fwrite(data, 1, n, file_.get()) != n) {
        return fail(error, "write", path_, errno != 0 ? errno : EIO);
    }
    return VT_FTP_OK;
}

int local_file::close(std::string& error) {
    if (!file_) {
        return VT_FTP_OK;
    }
    std::FILE* f = file_.release();
    const bool flushed = std::fflush(f) == 0;
    const int e = errno;
    const bool closed = std::fclose(f) == 0;
    if (!flushed || !closed) {
        return fail(error, "write", path_, flushed ? errno : e);
    }
    return VT_FTP_OK;
}

int local_file::replace(const std::string& path, std::string& error) {
    if (const int rc = close(error); rc != VT_FTP_OK) {
        discard();
        return rc;
    }
    if (std::rename(path_.c_str(), path.c_str()) != 0) {
        const int e = errno;
        discard();
        return fail(error, "replace", path, e);
    }
    temporary_ = false;
    return VT_FTP_OK;
}

void local_file::discard() noexcept {
    file_.reset();
    if (temporary_) {
        std::remove(path_.c_str());
        temporary_ = false;
    }
}

} // namespace vt::handle_api
