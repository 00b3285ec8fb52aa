// libFuzzer target: arbitrary lines, placed into replies by both multi-line rules, are
// checked against a plain model of the reply code rule. The input is split into lines
// at LF.
#include "ftp_protocol/reply_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

using vt::ftp_protocol::multiline_end;
using vt::ftp_protocol::read_reply_code;
using vt::ftp_protocol::reply_assembler;
using vt::ftp_protocol::reply_line;

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// The rule, written out once more: three digits, then a space, a hyphen or the end.
std::optional<int> model_code(std::string_view line, bool& continued) {
    continued = false;
    if (line.size() < 3 || !digit(line[0]) || !digit(line[1]) || !digit(line[2]))
        return std::nullopt;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return std::nullopt;
    continued = line.size() > 3 && line[3] == '-';
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

void check_line(std::string_view line, reply_assembler& same, reply_assembler& any) {
    bool continued = false;
    const std::optional<int> code = model_code(line, continued);
    const auto read = read_reply_code(line);
    require(read.has_value() == code.has_value());
    if (read)
        require(read->value == *code && read->continued == continued && *code < 1000);

    for (reply_assembler* a : {&same, &any}) {
        const bool was_open = a->in_reply();
        const int opening = a->code();
        const reply_line place = a->take(line);
        // Without a reply under way, a line without a code is stray and nothing else is.
        require((place == reply_line::stray) == (!was_open && !code));
        // A reply ends only at a line with a code and no hyphen.
        if (place == reply_line::last)
            require(code && !continued && !a->in_reply() && a->code() == *code);
        if (place == reply_line::part)
            require(a->in_reply());
        if (place == reply_line::stray)
            require(!a->in_reply());
        // By RFC 959 a multi-line reply ends only at its own code.
        if (a == &same && was_open && place == reply_line::last)
            require(*code == opening);
        if (a == &same && was_open)
            require(a->code() == opening);
    }
    // The any_code rule ends a reply at every line that the same_code rule ends it at,
    // and sooner: it is never still open where same_code is closed.
    require(!any.in_reply() || same.in_reply());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    reply_assembler same(multiline_end::same_code);
    reply_assembler any(multiline_end::any_code);
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        check_line(text.substr(0, lf), same, any);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    }
    return 0;
}
