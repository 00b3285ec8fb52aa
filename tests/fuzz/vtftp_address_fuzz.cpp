// libFuzzer target: arbitrary text as vtftp's server address. An accepted address has a
// host without the characters that separate the parts, and a port (21, or 990 for
// ftps://, when none is written); percent decoding
// never turns an escape into a NUL.
#include "address.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto address = vt::tool::parse_address(text, error);
    if (address) {
        require(!address->host.empty());
        require(address->host.find_first_of("@/") == std::string::npos);
        // Without a port: FTP's, or the FTPS port for TLS from the first byte (ftps://).
        const bool implicit_tls =
            address->tls == vt::tool::server_address::tls_scheme::implicit_tls;
        require(address->port_given || address->port == (implicit_tls ? 990 : 21));
    } else {
        require(!error.empty());
    }
    std::string decoded;
    if (vt::tool::percent_decode(text, decoded)) {
        // An encoded NUL is refused; only one written as it is comes through.
        require(decoded.find('\0') == std::string::npos || text.find('\0') != std::string::npos);
        require(decoded.size() <= text.size());
        require(text.find('%') != std::string::npos || decoded == text);
    }
    return 0;
}
