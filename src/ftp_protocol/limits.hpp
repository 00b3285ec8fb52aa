// Limits both FTP clients apply to what a server sends.
#pragma once

#include <cstddef>

namespace vt::ftp_protocol {

// The largest listing taken into memory, in bytes (256 MiB): far above a real directory
// of a million entries, far below what a listing that never ends would take. A longer
// listing is a failure (the backends report VT_FTP_ERROR_NOT_ENOUGH_MEMORY), never a
// listing cut short.
inline constexpr std::size_t listing_limit = std::size_t{256} * 1024 * 1024;

} // namespace vt::ftp_protocol
