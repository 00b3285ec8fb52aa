// Large-file offsets also on 32-bit builds; must come before any system header.
#define _FILE_OFFSET_BITS 64

#include "platform/file_stream.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vt::platform {
namespace {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

constexpr std::size_t buffer_size = 1024 * 1024;

// The sharing protocol: every open holds a shared lock on the byte of each access it
// has and of each access it denies. A conflict is a lock of another open on the byte
// that the new open must not meet. The bytes lie far beyond any real file data.
constexpr off_t lock_base = std::numeric_limits<off_t>::max() - 16;
constexpr off_t lock_has_read = lock_base + 0;
constexpr off_t lock_has_write = lock_base + 1;
constexpr off_t lock_denies_read = lock_base + 2;
constexpr off_t lock_denies_write = lock_base + 3;

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

[[noreturn]] void raise_errno(int error, const std::string& what) {
    stream_failure kind = stream_failure::io;
    if (error == ENOENT || error == ENOTDIR)
        kind = stream_failure::not_found;
    else if (error == EACCES || error == EPERM || error == EROFS || error == EISDIR)
        kind = stream_failure::access_denied;
    throw stream_error(kind, what + ": " + errno_text(error));
}

// A lock of the given type on the one byte at where.
struct flock one_byte_lock(short type, off_t where) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = where;
    lock.l_len = 1;
    return lock;
}

bool lock_byte(int fd, off_t where) {
    struct flock lock = one_byte_lock(F_RDLCK, where);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when an open other than fd's holds a lock on the byte.
bool others_hold(int fd, off_t where) {
    struct flock lock = one_byte_lock(F_WRLCK, where);
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return false;
    return lock.l_type != F_UNLCK;
}

} // namespace

struct file_stream::state {
    detail::unique_fd fd;
    detail::unique_fd lock_fd; // a second description for the share locks of a write-only open
    bool readable = false;
    bool writable = false;

    std::int64_t position = 0;
    std::int64_t size_at_open = 0;
    // Allocated at the first read or write and not zero-filled: clearing 256 KiB for
    // every file opened was most of the cost of small-file transfers.
    std::unique_ptr<char[]> buffer;
    // Read side: buffer[0, read_length) holds the file's bytes from read_start on.
    std::int64_t read_start = 0;
    std::size_t read_length = 0;
    // Write side: buffer[0, write_length) still has to go to the file at write_start.
    std::int64_t write_start = 0;
    std::size_t write_length = 0;

    // The buffer's size: buffer_size, or less for a read-only file that is smaller.
    std::size_t capacity = buffer_size;

    char* storage() {
        if (!buffer)
            buffer = std::make_unique_for_overwrite<char[]>(capacity);
        return buffer.get();
    }
};

file_stream::file_stream(const std::string& name, file_mode mode, file_share share)
    : state_(std::make_unique<state>()), name_(name) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case file_mode::create:
        // No O_TRUNC: the file is emptied only once the sharing check has passed.
        flags |= O_RDWR | O_CREAT;
        break;
    case file_mode::open_read:
        flags |= O_RDONLY;
        break;
    case file_mode::open_write:
        flags |= O_WRONLY;
        break;
    case file_mode::open_read_write:
        flags |= O_RDWR;
        break;
    }
    state_->readable = mode != file_mode::open_write;
    state_->writable = mode != file_mode::open_read;

    state_->fd.reset(::open(name.c_str(), flags, 0666));
    if (state_->fd.get() < 0)
        raise_errno(errno, "Cannot open file \"" + name + "\"");
    struct stat info {};
    if (::fstat(state_->fd.get(), &info) != 0)
        raise_errno(errno, "Cannot open file \"" + name + "\"");
    if (S_ISDIR(info.st_mode))
        raise_errno(EISDIR, "Cannot open file \"" + name + "\"");
    // Devices and pipes (a download into /dev/null) are neither shared nor truncated.
    const bool regular = S_ISREG(info.st_mode);
    state_->size_at_open = mode == file_mode::create && regular ? 0 : info.st_size;
    if (!state_->writable && regular && state_->size_at_open < std::int64_t{buffer_size}) {
        // Room for the whole file and the read that finds its end: a small file read
        // through 1 MiB took the allocator to the kernel and back for every file (an
        // upload of many small files). A file that grows is read in pieces of this size.
        constexpr std::size_t page = 4096;
        const auto whole = static_cast<std::size_t>(state_->size_at_open) + 1;
        state_->capacity = std::min(buffer_size, (whole + page - 1) / page * page);
    }

    // Read locks need a description open for reading; a write-only open takes its locks
    // on a second, read-only description of the same file.
    int lock_fd = regular ? state_->fd.get() : -1;
    if (regular && !state_->readable) {
        const std::string self = "/proc/self/fd/" + std::to_string(state_->fd.get());
        state_->lock_fd.reset(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
        lock_fd = state_->lock_fd.get();
    }
    if (lock_fd >= 0) {
        const bool denies_read = share == file_share::none || share == file_share::write;
        const bool denies_write = share == file_share::none || share == file_share::read;
        // Take our own locks first, then look for conflicts: of two opens racing, the
        // one that looks last sees the other, so both can fail but never both succeed.
        bool locked = true;
        if (state_->readable)
            locked = locked && lock_byte(lock_fd, lock_has_read);
        if (state_->writable)
            locked = locked && lock_byte(lock_fd, lock_has_write);
        if (denies_read)
            locked = locked && lock_byte(lock_fd, lock_denies_read);
        if (denies_write)
            locked = locked && lock_byte(lock_fd, lock_denies_write);
        if (!locked)
            raise_errno(errno, "Cannot lock file \"" + name + "\"");
        const bool conflict = (state_->readable && others_hold(lock_fd, lock_denies_read)) ||
                              (state_->writable && others_hold(lock_fd, lock_denies_write)) ||
                              (denies_read && others_hold(lock_fd, lock_has_read)) ||
                              (denies_write && others_hold(lock_fd, lock_has_write));
        if (conflict)
            throw stream_error(stream_failure::sharing_violation,
                               "Cannot open file \"" + name +
                                   "\": it is being used by another process");
    }
    if (mode == file_mode::create && regular && ::ftruncate(state_->fd.get(), 0) != 0)
        raise_errno(errno, "Cannot create file \"" + name + "\"");
}

file_stream::~file_stream() {
    try {
        if (state_->fd.get() >= 0)
            flush();
    } catch (const stream_error&) {
        // Reported by close() to those who ask; a destructor has no one to tell.
    }
}

std::size_t file_stream::read(void* data, std::size_t size) {
    if (state_->fd.get() < 0)
        throw stream_error(stream_failure::io, "File \"" + name_ + "\" is closed");
    if (!state_->readable)
        throw stream_error(stream_failure::io, "File \"" + name_ + "\" is not open for reading");
    if (state_->write_length > 0)
        flush();
    state& s = *state_;
    auto* out = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t end = s.read_start + static_cast<std::int64_t>(s.read_length);
        if (s.position >= s.read_start && s.position < end) {
            const auto offset = static_cast<std::size_t>(s.position - s.read_start);
            const std::size_t count = std::min(size - done, s.read_length - offset);
            std::memcpy(out + done, s.buffer.get() + offset, count);
            done += count;
            s.position += static_cast<std::int64_t>(count);
            continue;
        }
        // Large reads bypass the buffer; small ones refill it.
        const bool direct = size - done >= buffer_size;
        char* target = direct ? out + done : s.storage();
        const std::size_t want = direct ? size - done : s.capacity;
        ssize_t got;
        do {
            got = ::pread(s.fd.get(), target, want, s.position);
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            raise_errno(errno, "Cannot read file \"" + name_ + "\"");
        if (got == 0)
            break;
        if (direct) {
            done += static_cast<std::size_t>(got);
            s.position += got;
        } else {
            s.read_start = s.position;
            s.read_length = static_cast<std::size_t>(got);
        }
    }
    return done;
}

const char* file_stream::read_in_place(char* scratch, std::size_t size, std::size_t& got) {
    state& s = *state_;
    if (s.fd.get() >= 0 && s.readable && s.write_length == 0 && s.position >= s.read_start &&
        s.position - s.read_start + static_cast<std::int64_t>(size) <=
            static_cast<std::int64_t>(s.read_length)) {
        const char* here = s.buffer.get() + (s.position - s.read_start);
        s.position += static_cast<std::int64_t>(size);
        got = size;
        return here;
    }
    got = read(scratch, size);
    return scratch;
}

void file_stream::write(const void* data, std::size_t size) {
    if (state_->fd.get() < 0)
        throw stream_error(stream_failure::io, "File \"" + name_ + "\" is closed");
    if (!state_->writable)
        throw stream_error(stream_failure::io, "File \"" + name_ + "\" is not open for writing");
    state& s = *state_;
    s.read_length = 0; // what was read ahead may be overwritten now
    const auto* in = static_cast<const char*>(data);
    const std::int64_t pending_end = s.write_start + static_cast<std::int64_t>(s.write_length);
    if (s.write_length > 0 && (s.position != pending_end || s.write_length + size > buffer_size))
        flush();
    if (size >= buffer_size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t put = ::pwrite(s.fd.get(), in + done, size - done,
                                         s.position + static_cast<std::int64_t>(done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                raise_errno(errno, "Cannot write file \"" + name_ + "\"");
            done += static_cast<std::size_t>(put);
        }
        s.position += static_cast<std::int64_t>(size);
        return;
    }
    if (s.write_length == 0)
        s.write_start = s.position;
    std::memcpy(s.storage() + s.write_length, in, size);
    s.write_length += size;
    s.position += static_cast<std::int64_t>(size);
}

std::int64_t file_stream::seek(std::int64_t offset, seek_origin origin) {
    if (state_->fd.get() < 0)
        throw stream_error(stream_failure::io, "File \"" + name_ + "\" is closed");
    std::int64_t base = 0;
    switch (origin) {
    case seek_origin::begin:
        base = 0;
        break;
    case seek_origin::current:
        base = state_->position;
        break;
    case seek_origin::end:
        base = size();
        break;
    }
    if ((offset < 0 && base < -offset) ||
        (offset > 0 && base > std::numeric_limits<std::int64_t>::max() / 2 - offset))
        throw stream_error(stream_failure::io, "Invalid position in file \"" + name_ + "\"");
    state_->position = base + offset;
    return state_->position;
}

std::int64_t file_stream::size_at_open() const noexcept {
    return state_->size_at_open;
}

std::int64_t file_stream::size() {
    if (state_->fd.get() < 0)
        throw stream_error(stream_failure::io, "File \"" + name_ + "\" is closed");
    struct stat info {};
    if (::fstat(state_->fd.get(), &info) != 0)
        raise_errno(errno, "Cannot query file \"" + name_ + "\"");
    const std::int64_t pending_end =
        state_->write_start + static_cast<std::int64_t>(state_->write_length);
    return state_->write_length > 0 ? std::max<std::int64_t>(info.st_size, pending_end)
                                    : info.st_size;
}

void file_stream::flush() {
    state& s = *state_;
    std::size_t done = 0;
    while (done < s.write_length) {
        const ssize_t put = ::pwrite(s.fd.get(), s.buffer.get() + done, s.write_length - done,
                                     s.write_start + static_cast<std::int64_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            // The unwritten rest is dropped: retrying a failed device gains nothing, and
            // the caller learns of the loss from this error.
            const int error = errno;
            s.write_length = 0;
            raise_errno(error, "Cannot write file \"" + name_ + "\"");
        }
        done += static_cast<std::size_t>(put);
    }
    s.write_length = 0;
}

void file_stream::close() {
    if (state_->fd.get() < 0)
        return;
    try {
        flush();
    } catch (...) {
        state_->lock_fd.reset();
        state_->fd.reset();
        throw;
    }
    state_->lock_fd.reset();
    // A close can report a write the system had deferred (network file systems).
    if (::close(state_->fd.release()) != 0)
        raise_errno(errno, "Cannot close file \"" + name_ + "\"");
}

std::int64_t file_stream::file_size(const std::string& name) noexcept {
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return info.st_size;
}

lazy_file_stream::lazy_file_stream(std::string name, file_share share)
    : name_(std::move(name)), share_(share) {}

void lazy_file_stream::create() {
    if (file_)
        return;
    // Created without sharing, so that a file someone else has open is not emptied
    // under them, then opened again with the sharing asked for.
    file_.emplace(name_, file_mode::create, file_share::none);
    if (share_ != file_share::none) {
        file_.reset();
        file_.emplace(name_, file_mode::open_read_write, share_);
    }
    if (position_ != 0)
        file_->seek(position_, seek_origin::begin);
}

std::size_t lazy_file_stream::read(void* data, std::size_t size) {
    return file_ ? file_->read(data, size) : 0;
}

void lazy_file_stream::write(const void* data, std::size_t size) {
    if (size == 0)
        return;
    create();
    file_->write(data, size);
}

std::int64_t lazy_file_stream::seek(std::int64_t offset, seek_origin origin) {
    if (file_)
        return file_->seek(offset, origin);
    // An empty stream: the end is 0.
    const std::int64_t base = origin == seek_origin::current ? position_ : 0;
    if ((offset < 0 && base < -offset) ||
        (offset > 0 && base > std::numeric_limits<std::int64_t>::max() / 2 - offset))
        throw stream_error(stream_failure::io, "Invalid position in file \"" + name_ + "\"");
    position_ = base + offset;
    return position_;
}

std::int64_t lazy_file_stream::size() {
    return file_ ? file_->size() : 0;
}

void lazy_file_stream::flush() {
    if (file_)
        file_->flush();
}

void lazy_file_stream::close() {
    if (file_)
        file_->close();
}

} // namespace vt::platform
