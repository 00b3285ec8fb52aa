// Formatting of find's entries.
#include "entries.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace vt::tool {

namespace {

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

bool name_list::add(std::string_view name) {
    if (FText.size() + name.size() + 1 > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    FStarts.push_back(static_cast<std::uint32_t>(FText.size()));
    FText.append(name);
    FText += '\n';
    return true;
}

std::string_view name_list::line(std::size_t i) const {
    const std::string_view text(FText);
    const std::size_t start = FStarts[i];
    return text.substr(start, text.find('\n', start) + 1 - start);
}

void name_list::sort() {
    // Each name ends at its line feed: listing names hold no control character.
    std::sort(FStarts.begin(), FStarts.end(), [this](std::uint32_t a, std::uint32_t b) {
        const std::string_view text(FText);
        return text.substr(a, text.find('\n', a) - a) < text.substr(b, text.find('\n', b) - b);
    });
}

std::string format_utc_time(std::int64_t mtime, char separator) {
    if (mtime == std::numeric_limits<std::int64_t>::min()) {
        return {};
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    std::int64_t days = mtime / 86400;
    std::int64_t secs = mtime % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 0 || year > 9999) {
        return {};
    }
    return digits(static_cast<std::uint64_t>(year), 4) + "-" +
           digits(static_cast<std::uint64_t>(month), 2) + "-" +
           digits(static_cast<std::uint64_t>(day), 2) + separator +
           digits(static_cast<std::uint64_t>(secs / 3600), 2) + ":" +
           digits(static_cast<std::uint64_t>(secs / 60 % 60), 2) + ":" +
           digits(static_cast<std::uint64_t>(secs % 60), 2);
}

char kind_letter(entry_kind kind) {
    switch (kind) {
    case entry_kind::dir:
        return 'd';
    case entry_kind::link:
        return 'l';
    case entry_kind::file:
        return '-';
    case entry_kind::other:
        break;
    }
    return '?';
}

std::string format_entry_line(const find_entry& entry) {
    const bool is_dir = entry.kind == entry_kind::dir;
    std::string size = is_dir ? "-" : digits(entry.size, 0);
    std::string when = format_utc_time(entry.mtime);
    if (when.empty()) {
        when = std::string(19, ' ');
    }
    std::string line(1, kind_letter(entry.kind));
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
    static constexpr std::array<const char*, 4> kinds{"\"file\"", "\"dir\"", "\"link\"",
                                                      "\"other\""};
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const find_entry& e = entries[i];
        const std::string when = format_utc_time(e.mtime, 'T');
        out += i == 0 ? "\n  " : ",\n  ";
        out += "{\"name\": " + json_string(e.name);
        out += ", \"type\": ";
        out += kinds[static_cast<std::size_t>(e.kind)];
        out += ", \"size\": " + digits(e.size, 0);
        out += ", \"mode\": " + (e.mode == 0 ? std::string("null") : digits(e.mode, 0));
        out += ", \"modified\": " + (when.empty() ? std::string("null") : json_string(when + "Z"));
        out += "}";
    }
    out += entries.empty() ? "]\n" : "\n]\n";
    return out;
}

} // namespace vt::tool
