// An in-memory stream: a growable byte string with a position, used for listings taken
// into memory and by callers that lend the FTP client a buffer.
#pragma once

#include "platform/stream.hpp"

#include <string>
#include <string_view>

namespace vt::platform {

class memory_stream final : public stream {
public:
    memory_stream() = default;
    // Starts with the given contents, the position at 0.
    explicit memory_stream(std::string contents) : bytes_(std::move(contents)) {}

    std::size_t read(void* data, std::size_t size) override;
    void write(const void* data, std::size_t size) override;
    std::int64_t seek(std::int64_t offset, seek_origin origin) override;
    std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }

    // The whole contents, whatever the position; valid until the next write or clear.
    std::string_view view() const noexcept { return bytes_; }
    // Hands out the contents without a copy; the stream is empty afterwards, as after
    // clear().
    std::string take() noexcept;
    // Empties the stream and sets the position to 0.
    void clear() noexcept;

private:
    std::string bytes_;
    std::size_t position_ = 0;
};

} // namespace vt::platform
