// libFuzzer target: arbitrary text as the answer to SIZE and as an opening reply. A size
// is a non-negative number or unknown, equal to what a plain reading of its digits
// gives; an announced size is one that appears in the text as "(N bytes)".
#include "ftp_protocol/reply_text.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace vt::ftp_protocol;

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Blanks, digits that fit 63 bits, then the end or a blank.
std::optional<std::int64_t> model_size(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && blank(text[pos]))
        ++pos;
    const std::size_t first = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
        ++pos;
    if (pos == first || (pos < text.size() && !blank(text[pos])))
        return std::nullopt;
    std::string_view digits = text.substr(first, pos - first);
    while (digits.size() > 1 && digits[0] == '0')
        digits.remove_prefix(1);
    const std::string_view max = "9223372036854775807";
    if (digits.size() > max.size() || (digits.size() == max.size() && digits > max))
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_size(text, 0);
    require(parsed == model_size(text));
    if (parsed)
        require(*parsed >= 0);

    if (const auto announced = announced_size(text)) {
        require(*announced >= 0);
        require(text.find(std::to_string(*announced)) != std::string_view::npos);
        const std::string alone = "150 Opening (" + std::to_string(*announced) + " bytes).";
        require(announced_size(alone) == announced);
    }

    std::int64_t n = 0;
    const std::size_t end = ParseNumber(text, 0, n);
    require(end <= text.size());
    std::int32_t code = 0;
    ParseNumber(text, 0, code);
    require(code >= -65535 && code <= 65535);
    return 0;
}
