// The stream interface that transfers read from and write to: a byte sequence with a
// 64-bit position. File streams (file_stream.hpp) and in-memory streams
// (memory_stream.hpp) implement it; a caller may lend the FTP client any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vt::platform {

// What went wrong with a stream operation.
enum class stream_failure : std::uint8_t {
    not_found,         // the file does not exist (open of an existing file)
    access_denied,     // the system refused access to the file
    sharing_violation, // another open of the file does not allow this one
    io,                // a read, write, seek or other system call failed
};

// Raised by every stream operation that fails; carries a message and the kind.
class stream_error : public std::runtime_error {
public:
    stream_error(stream_failure kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    stream_failure kind() const noexcept { return kind_; }

private:
    stream_failure kind_;
};

enum class seek_origin : std::uint8_t { begin, current, end };

class stream {
public:
    virtual ~stream() = default;

    // Reads up to size bytes from the position and moves past them; returns the count,
    // 0 only at the end of the stream. Raises stream_error on failure.
    virtual std::size_t read(void* data, std::size_t size) = 0;
    // The same bytes as read(scratch, size), their count in got; a buffered stream may
    // hand them out where they lie instead of copying them. Returns where they are; the
    // pointer holds until the next call on the stream.
    virtual const char* read_in_place(char* scratch, std::size_t size, std::size_t& got) {
        got = read(scratch, size);
        return scratch;
    }
    // Writes all size bytes at the position and moves past them, growing the stream as
    // needed. Raises stream_error on failure (a buffered stream may report it later, at
    // flush()).
    virtual void write(const void* data, std::size_t size) = 0;
    // Moves the position and returns the new one; a position beyond the end is allowed
    // (a later write fills the gap with zeros). Raises stream_error for a negative result.
    virtual std::int64_t seek(std::int64_t offset, seek_origin origin) = 0;
    // The current size in bytes, buffered data included.
    virtual std::int64_t size() = 0;
    // Pushes buffered data to where it belongs; raises stream_error when that fails.
    virtual void flush() {}

    std::int64_t position() { return seek(0, seek_origin::current); }
};

} // namespace vt::platform
