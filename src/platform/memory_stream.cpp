#include "platform/memory_stream.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace vt::platform {

std::size_t memory_stream::read(void* data, std::size_t size) {
    // The position may lie past the end after a seek; the subtraction below would then wrap.
    if (position_ >= bytes_.size())
        return 0;
    const std::size_t count = std::min(size, bytes_.size() - position_);
    std::memcpy(data, bytes_.data() + position_, count);
    position_ += count;
    return count;
}

void memory_stream::write(const void* data, std::size_t size) {
    if (size == 0)
        return;
    if (size > bytes_.max_size() - position_)
        throw stream_error(stream_failure::io, "Memory stream too large");
    const std::size_t end = position_ + size;
    if (position_ == bytes_.size()) {
        // The common case, writing at the end: no zero fill of bytes about to be copied.
        bytes_.append(static_cast<const char*>(data), size);
        position_ = end;
        return;
    }
    if (end > bytes_.size())
        bytes_.resize(end); // a gap left by a seek past the end reads as zeros
    std::memcpy(bytes_.data() + position_, data, size);
    position_ = end;
}

std::int64_t memory_stream::seek(std::int64_t offset, seek_origin origin) {
    std::int64_t base = 0;
    switch (origin) {
    case seek_origin::begin:
        base = 0;
        break;
    case seek_origin::current:
        base = static_cast<std::int64_t>(position_);
        break;
    case seek_origin::end:
        base = static_cast<std::int64_t>(bytes_.size());
        break;
    }
    if ((offset < 0 && base < -offset) ||
        (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset))
        throw stream_error(stream_failure::io, "Invalid stream position");
    // A 32-bit size_t cannot hold every 64-bit position, and the stream can never grow
    // to one it cannot hold.
    if (!std::in_range<std::size_t>(base + offset))
        throw stream_error(stream_failure::io, "Invalid stream position");
    position_ = static_cast<std::size_t>(base + offset);
    return base + offset;
}

std::string memory_stream::take() noexcept {
    std::string out = std::move(bytes_);
    bytes_.clear();
    position_ = 0;
    return out;
}

void memory_stream::clear() noexcept {
    bytes_.clear();
    position_ = 0;
}

} // namespace vt::platform
