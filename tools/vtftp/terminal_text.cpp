// Making outside text safe for a terminal line.
#include "terminal_text.hpp"

namespace vt::tool {

// Copies text while holding back each line break until a further character follows, then trims
// blanks at both ends.
std::string one_line(std::string_view text) {
    std::string out;
    bool pending_break = false;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            // A run of line ends gives one separator, and leading or trailing ones give none:
            // "a\r\n\r\nb\n" becomes "a; b".
            pending_break = !out.empty();
            continue;
        }
        if (pending_break) {
            out += "; ";
            pending_break = false;
        }
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    const auto first = out.find_first_not_of(' ');
    const auto last = out.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

} // namespace vt::tool
