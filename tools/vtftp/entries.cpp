// Formatting of find's entries.
#include "entries.hpp"

#include <array>
#include <charconv>

namespace vt::tool {

namespace {

// Turns find's results into text, either aligned lines or a JSON array. Both formats take their
// time from format_dos_time and their numbers from digits, and both use the directory bit to tell
// directories from files. JSON names pass through json_string, which relies on utf8_sequence to
// decide which bytes may be copied unchanged. The functions share no state and do no output
// themselves.
constexpr std::uint32_t directory_bit = 0x10;

// Pads with zeros up to width but never cuts: digits(7, 2) is "07" and digits(6000, 0) is "6000".
// The buffer cannot run short, since a 64-bit value has at most 20 digits.
std::string digits(std::uint64_t value, std::size_t width) {
    std::array<char, 24> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    (void)ec;
    std::string text(buf.data(), end);
    if (text.size() < width) {
        text.insert(0, width - text.size(), '0');
    }
    return text;
}

// Length of the valid UTF-8 sequence at text[i], or 0 when none starts there.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t min = 0;
    // C0 and C1 could only start overlong forms, and leads above F4 only code points beyond
    // 10FFFF, so they are left out.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    // Keeps the payload bits of the lead byte; the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    std::uint32_t code = lead & (0xFFu >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    // Refuses overlong forms and surrogates, which the lead byte alone does not rule out: E0 80 80
    // decodes to 0, below the minimum of 0x800.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

} // namespace

std::string format_dos_time(std::uint32_t dos_date_time, char separator) {
    // Example: 0x5D927915 has the date 0x5D92, which is year 46, month 12, day 18, and the time
    // 0x7915, which is 15, 8 and 21. Seconds are stored in steps of two, so the result is
    // "2026-12-18 15:08:42".
    const std::uint32_t date = dos_date_time >> 16;
    const std::uint32_t time = dos_date_time & 0xFFFF;
    const std::uint32_t day = date & 0x1F;
    const std::uint32_t month = (date >> 5) & 0x0F;
    const std::uint32_t year = 1980 + (date >> 9);
    if (date == 0 || day == 0 || month == 0 || month > 12) {
        return {};
    }
    return digits(year, 4) + "-" + digits(month, 2) + "-" + digits(day, 2) + separator +
           digits(time >> 11, 2) + ":" + digits((time >> 5) & 0x3F, 2) + ":" +
           digits((time & 0x1F) * 2, 2);
}

std::string format_entry_line(const find_entry& entry) {
    const bool is_dir = (entry.attributes & directory_bit) != 0;
    std::string size = is_dir ? "-" : digits(entry.size, 0);
    std::string when = format_dos_time(entry.dos_date_time);
    if (when.empty()) {
        // 19 is the length of a formatted time, so names stay aligned when the time is unknown.
        when = std::string(19, ' ');
    }
    std::string line(1, is_dir ? 'd' : '-');
    // Right-aligns the size in 12 columns after the kind letter: "6000" gets eight spaces. A size
    // of 12 digits or more still gets one space.
    line += std::string(size.size() < 12 ? 12 - size.size() : 1, ' ') + size;
    line += "  " + when + "  " + entry.name;
    return line;
}

std::string json_string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t n = utf8_sequence(text, i); n > 0) {
            out.append(text.substr(i, n));
            // The loop's own increment covers the last byte of the sequence.
            i += n - 1;
        } else {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out + "\"";
}

std::string format_entries_json(const std::vector<find_entry>& entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const find_entry& e = entries[i];
        const std::string when = format_dos_time(e.dos_date_time, 'T');
        out += i == 0 ? "\n  " : ",\n  ";
        out += "{\"name\": " + json_string(e.name);
        out += ", \"type\": ";
        out += (e.attributes & directory_bit) != 0 ? "\"dir\"" : "\"file\"";
        out += ", \"size\": " + digits(e.size, 0);
        out += ", \"attributes\": " + digits(e.attributes, 0);
        out += ", \"modified\": " + (when.empty() ? std::string("null") : json_string(when));
        out += "}";
    }
    // An empty list gives "[]" on one line; otherwise the closing bracket gets its own line.
    out += entries.empty() ? "]\n" : "\n]\n";
    return out;
}

} // namespace vt::tool
