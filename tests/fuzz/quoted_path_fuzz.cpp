// libFuzzer target: arbitrary text as the text of a 257 reply, read by both clients'
// quoted-name readers. A name never holds a line end, reading stays inside the text, and
// a name quoted back the RFC 959 way reads back unchanged.
#include "ftp_protocol/reply_text.hpp"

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

std::string quote(std::string_view name) {
    std::string text = "257 \"";
    for (char c : name) {
        text += c;
        if (c == '"')
            text += '"';
    }
    return text + "\" is the current directory";
}

void check_name(std::string_view name) {
    require(name.find_first_of("\r\n") == std::string_view::npos);
    const auto back = quoted_path(quote(name));
    require(back && *back == name);
    std::string again;
    ParseQuoted(quote(name), 3, again);
    require(again == name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string name;
    const std::size_t end = ParseQuoted(text, 0, name);
    require(end <= text.size() && name.size() <= text.size());
    check_name(name);

    for (std::size_t pos : {std::size_t{0}, text.find('"')}) {
        if (pos == std::string_view::npos)
            continue;
        const quoted_name q = read_quoted(text, pos);
        require(q.end <= text.size() && q.end >= pos);
        check_name(q.name);
    }
    if (const auto path = quoted_path(text))
        check_name(*path);
    return 0;
}
