// The .reg reader and the Internet settings key built from it. A .reg text looks like:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings]
//   "ProxyEnable"=dword:00000001
//   "ProxyServer"="ftp=gate:2121;http=web:80"
//   "Path"="C:\\Program Files\\\"x\""
//   "Blob"=hex:01,02,03
//   "More"=hex(7):61,00,00,00,00,00
//   "Gone"=-
//
// A long hex list goes on over several lines, each but the last ending in a backslash.
// The whole text must be valid: a line this reader cannot read makes it refuse the text
// rather than guess what the settings were meant to be.
#include "platform/registry.hpp"

#include "platform/ascii.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vt::platform {
namespace {

constexpr std::string_view internet_settings_path =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Far more than any settings file; a larger file is not read.
constexpr std::uintmax_t max_file_bytes = 1024 * 1024;
constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";
constexpr std::string_view utf16le_bom = "\xFF\xFE";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    const char lower = ascii_lower(c);
    if (lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    return -1;
}

// One to eight hex digits.
std::optional<std::uint32_t> parse_hex32(std::string_view s) {
    if (s.empty() || s.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : s) {
        const int digit = hex_digit(c);
        if (digit < 0)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// "01,ab, 7f": two hex digits a byte, separated by commas; may be empty.
std::optional<std::string> parse_hex_bytes(std::string_view s) {
    std::string bytes;
    s = trim(s);
    while (!s.empty()) {
        const auto comma = s.find(',');
        const std::string_view item = trim(s.substr(0, comma));
        if (item.size() != 2)
            return std::nullopt;
        const auto byte = parse_hex32(item);
        if (!byte)
            return std::nullopt;
        bytes.push_back(static_cast<char>(*byte));
        if (comma == std::string_view::npos)
            break;
        s = trim(s.substr(comma + 1));
        if (s.empty())
            return std::nullopt; // a trailing comma
    }
    return bytes;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16LE bytes as UTF-8; none for an odd length or an unpaired surrogate.
std::optional<std::string> utf16le_to_utf8(std::string_view bytes) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(bytes.size() / 2);
    const auto unit = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 3 >= bytes.size())
                return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        append_utf8(out, cp);
    }
    return out;
}

// A quoted text at the start of s, with \\ and \" unescaped; s is moved past it.
std::optional<std::string> read_quoted(std::string_view& s) {
    if (s.empty() || s.front() != '"')
        return std::nullopt;
    std::string text;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return text;
        }
        if (c == '\\') {
            if (i + 1 == s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
                return std::nullopt;
            ++i;
        }
        text.push_back(s[i]);
    }
    return std::nullopt; // no closing quote
}

std::string strip_trailing_nuls(std::string s) {
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

// The bytes of a hex(N) value as the value of type N. Texts are UTF-16LE in version 5
// files and 8-bit in REGEDIT4 files.
std::optional<reg_value> typed_bytes(std::uint32_t type, std::string bytes, bool utf16) {
    reg_value value;
    value.type = static_cast<reg_type>(type);
    switch (value.type) {
    case reg_type::sz:
    case reg_type::expand_sz:
    case reg_type::multi_sz: {
        auto text = utf16 ? utf16le_to_utf8(bytes) : std::optional<std::string>(std::move(bytes));
        if (!text)
            return std::nullopt;
        value.text = strip_trailing_nuls(std::move(*text));
        // Each string of a list keeps its terminating NUL; the list's own final NUL goes.
        if (value.type == reg_type::multi_sz && !value.text.empty())
            value.text.push_back('\0');
        return value;
    }
    case reg_type::dword:
        if (bytes.size() != 4)
            return std::nullopt;
        for (std::size_t i = 4; i-- > 0;)
            value.dword = (value.dword << 8) | static_cast<unsigned char>(bytes[i]);
        return value;
    case reg_type::qword:
        if (bytes.size() != 8)
            return std::nullopt;
        value.text = std::move(bytes);
        return value;
    case reg_type::none:
    case reg_type::binary:
        break;
    }
    value.text = std::move(bytes);
    return value;
}

// What follows the "=" of a value line: none for bad syntax; a value of type none with
// erase set for "-", which deletes the value.
struct value_data {
    bool erase = false;
    reg_value value;
};

std::optional<value_data> parse_data(std::string_view data, bool utf16) {
    data = trim(data);
    if (data == "-")
        return value_data{true, {}};
    if (!data.empty() && data.front() == '"') {
        auto text = read_quoted(data);
        if (!text || !trim(data).empty())
            return std::nullopt;
        return value_data{false, reg_value{reg_type::sz, 0, std::move(*text)}};
    }
    const auto colon = data.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view kind = data.substr(0, colon);
    const std::string_view rest = data.substr(colon + 1);
    if (equals_nocase(kind, "dword")) {
        const auto number = parse_hex32(trim(rest));
        if (!number)
            return std::nullopt;
        return value_data{false, reg_value{reg_type::dword, *number, {}}};
    }
    std::uint32_t type = static_cast<std::uint32_t>(reg_type::binary);
    if (kind.size() > 5 && equals_nocase(kind.substr(0, 4), "hex(") && kind.back() == ')') {
        const auto number = parse_hex32(kind.substr(4, kind.size() - 5));
        if (!number)
            return std::nullopt;
        type = *number;
    } else if (!equals_nocase(kind, "hex")) {
        return std::nullopt;
    }
    auto bytes = parse_hex_bytes(rest);
    if (!bytes)
        return std::nullopt;
    auto value = typed_bytes(type, std::move(*bytes), utf16);
    if (!value)
        return std::nullopt;
    return value_data{false, std::move(*value)};
}

// Hands out the lines of a text, LF or CR LF; a value whose hex list ends with "\"
// continues on the next line.
class line_source {
public:
    explicit line_source(std::string_view text) : text_(text) {}

    std::optional<std::string_view> next() {
        if (pos_ >= text_.size())
            return std::nullopt;
        const auto lf = text_.find('\n', pos_);
        const std::size_t end = lf == std::string_view::npos ? text_.size() : lf;
        std::string_view line = text_.substr(pos_, end - pos_);
        pos_ = lf == std::string_view::npos ? text_.size() : lf + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::optional<std::string> read_small_file(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > max_file_bytes)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return std::nullopt;
    return text;
}

// Where the settings file is looked for; none when neither variable names a place.
std::optional<std::filesystem::path> registry_file() {
    if (const char* file = std::getenv("VT_FTPLIB_REGISTRY"); file && *file)
        return std::filesystem::path(file);
    std::filesystem::path config;
    // The base directory rules: a relative XDG_CONFIG_HOME is ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        config = std::filesystem::path(home) / ".config";
    else
        return std::nullopt;
    return config / "vt_ftplib" / "registry.reg";
}

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// "host:port" of an ftp://host[:port] address (port 21 when it names none); none for any
// other scheme, for user names or paths in the address and for a port out of range.
std::optional<std::string> ftp_proxy_address(std::string_view url) {
    constexpr std::string_view scheme = "ftp://";
    if (url.size() < scheme.size() || !equals_nocase(url.substr(0, scheme.size()), scheme))
        return std::nullopt;
    url.remove_prefix(scheme.size());
    if (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    const auto colon = url.find(':');
    const std::string_view host = url.substr(0, colon);
    if (host.empty())
        return std::nullopt;
    for (char c : host)
        if (!host_char(c))
            return std::nullopt;
    if (colon == std::string_view::npos)
        return std::string(host) + ":21";
    const std::string_view port = url.substr(colon + 1);
    if (port.empty() || port.size() > 5)
        return std::nullopt;
    std::uint32_t number = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (number == 0 || number > 65535)
        return std::nullopt;
    return std::string(url);
}

} // namespace

void registry_key::set(std::string_view name, reg_value value) {
    for (auto& [existing, held] : values_) {
        if (equals_nocase(existing, name)) {
            held = std::move(value);
            return;
        }
    }
    values_.emplace_back(std::string(name), std::move(value));
}

void registry_key::erase(std::string_view name) {
    std::erase_if(values_, [&](const auto& entry) { return equals_nocase(entry.first, name); });
}

std::optional<reg_value> registry_key::query(std::string_view name) const {
    for (const auto& [existing, value] : values_)
        if (equals_nocase(existing, name))
            return value;
    return std::nullopt;
}

std::optional<registry_key> parse_reg_text(std::string_view text, std::string_view key_path) {
    // Version 5 files come from the system's editor as UTF-16LE; read them as UTF-8.
    std::string converted;
    if (text.starts_with(utf16le_bom)) {
        auto utf8 = utf16le_to_utf8(text.substr(utf16le_bom.size()));
        if (!utf8)
            return std::nullopt;
        converted = std::move(*utf8);
        text = converted;
    } else if (text.starts_with(utf8_bom)) {
        text.remove_prefix(utf8_bom.size());
    }

    line_source lines(text);
    std::optional<std::string_view> line;
    while ((line = lines.next()) && trim(*line).empty()) {
    }
    if (!line)
        return std::nullopt;
    const std::string_view header = trim(*line);
    const bool utf16 = header == "Windows Registry Editor Version 5.00";
    if (!utf16 && header != "REGEDIT4")
        return std::nullopt;

    registry_key key;
    bool key_exists = false;
    bool in_key = false;     // the lines below belong to key_path
    bool in_section = false; // a section line came before
    while ((line = lines.next())) {
        std::string_view current = trim(*line);
        if (current.empty() || current.front() == ';')
            continue;
        if (current.front() == '[') {
            if (current.back() != ']')
                return std::nullopt;
            std::string_view name = current.substr(1, current.size() - 2);
            const bool deleted = name.starts_with('-');
            if (deleted)
                name.remove_prefix(1);
            if (name.empty())
                return std::nullopt;
            in_section = true;
            in_key = !deleted && equals_nocase(name, key_path);
            if (deleted && equals_nocase(name, key_path)) {
                key = registry_key{};
                key_exists = false;
            }
            key_exists = key_exists || in_key;
            continue;
        }
        if (!in_section)
            return std::nullopt;

        std::string value_name;
        if (current.front() == '@') {
            current.remove_prefix(1);
        } else {
            auto quoted = read_quoted(current);
            if (!quoted)
                return std::nullopt;
            value_name = std::move(*quoted);
        }
        current = trim(current);
        if (current.empty() || current.front() != '=')
            return std::nullopt;
        std::string data(current.substr(1));
        // Long hex lists go on over several lines, each but the last ending in "\".
        while (!data.empty() && data.back() == '\\' && trim(data).starts_with("hex")) {
            data.pop_back();
            const auto more = lines.next();
            if (!more)
                return std::nullopt;
            data += trim(*more);
        }
        auto parsed = parse_data(data, utf16);
        if (!parsed)
            return std::nullopt;
        if (!in_key)
            continue;
        if (parsed->erase)
            key.erase(value_name);
        else
            key.set(value_name, std::move(parsed->value));
    }
    if (!key_exists)
        return std::nullopt;
    return key;
}

std::optional<registry_key> registry_key::open_internet_settings() {
    if (const auto file = registry_file()) {
        std::error_code error;
        const bool exists = std::filesystem::exists(*file, error);
        if (exists || error) {
            const auto text = read_small_file(*file);
            if (!text)
                return std::nullopt;
            return parse_reg_text(*text, internet_settings_path);
        }
    }
    const char* url = std::getenv("ftp_proxy");
    if (!url || !*url)
        url = std::getenv("FTP_PROXY");
    if (!url || !*url)
        return std::nullopt;
    auto address = ftp_proxy_address(url);
    if (!address)
        return std::nullopt;
    registry_key key;
    key.set("ProxyEnable", reg_value{reg_type::dword, 1, {}});
    key.set("ProxyServer", reg_value{reg_type::sz, 0, std::move(*address)});
    return key;
}

} // namespace vt::platform
