// Arbitrary bytes as a .reg text: the reader must refuse or read them without harm, and
// what it reads must be queryable.
#include "platform/registry.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto key = vt::platform::parse_reg_text(text, "HKEY_CURRENT_USER\\Software\\A");
    if (!key)
        return 0;
    for (const char* name : {"ProxyEnable", "ProxyServer", "", "a"}) {
        const auto value = key->query(name);
        if (value && value->type == vt::platform::reg_type::dword && !value->text.empty())
            __builtin_trap(); // a dword has no bytes besides its number
    }
    return 0;
}
