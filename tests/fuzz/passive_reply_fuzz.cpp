// libFuzzer target: arbitrary text as a 227 reply (both clients' readings) and as a 229
// reply. Whatever is accepted must name a real place, and reading back the canonical
// form of an accepted 227 must give the same place.
#include "ftp_protocol/passive_reply.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace vt::ftp_protocol;

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Four decimal parts of at most 255, without leading zeros, joined by dots.
bool dotted(std::string_view a) {
    int parts = 0;
    std::size_t pos = 0;
    while (pos <= a.size()) {
        const std::size_t dot = std::min(a.find('.', pos), a.size());
        const std::string_view part = a.substr(pos, dot - pos);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
            return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255)
            return false;
        ++parts;
        pos = dot + 1;
    }
    return parts == 4;
}

std::string canonical(const passive_address& p) {
    std::string text = "227 Entering Passive Mode (";
    for (char c : p.address)
        text += c == '.' ? ',' : c;
    text += ',' + std::to_string(p.port >> 8) + ',' + std::to_string(p.port & 0xFF) + ").";
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const passive_reply_form& form :
         {socket_client_passive_form, system_engine_passive_form}) {
        const auto parsed = parse_passive_reply(text, form);
        if (!parsed)
            continue;
        require(parsed->port != 0 && dotted(parsed->address));
        for (const passive_reply_form& again :
             {socket_client_passive_form, system_engine_passive_form}) {
            const auto back = parse_passive_reply(canonical(*parsed), again);
            require(back && back->address == parsed->address && back->port == parsed->port);
        }
    }
    if (const auto port = parse_extended_passive_reply(text)) {
        require(*port != 0);
        require(text.find("(|||" + std::to_string(*port) + "|") != std::string_view::npos ||
                text.find("(|||0") != std::string_view::npos);
        const auto back = parse_extended_passive_reply("229 Entering Extended Passive Mode (|||" +
                                                       std::to_string(*port) + "|)");
        require(back == port);
    }
    return 0;
}
