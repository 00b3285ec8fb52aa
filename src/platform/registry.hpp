// A read-only stand-in for the per-user registry key that holds the Internet proxy
// settings. The key is read from a file in the .reg text format, or made up from the
// ftp_proxy environment variable when there is no such file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::platform {

// Value types with their registry numbers; a hex(N) value of another number keeps N.
enum class reg_type : std::uint32_t {
    none = 0,
    sz = 1,
    expand_sz = 2,
    binary = 3,
    dword = 4,
    multi_sz = 7,
    qword = 11
};

// One value. dword holds a dword's number; text holds the characters of sz and expand_sz
// (UTF-8), the strings of multi_sz each followed by a NUL, and the raw bytes of every
// other type (binary, qword, ...).
struct reg_value {
    reg_type type = reg_type::none;
    std::uint32_t dword = 0;
    std::string text;
};

class registry_key {
public:
    // HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings, for
    // reading only. The file is $VT_FTPLIB_REGISTRY when set, else
    // ${XDG_CONFIG_HOME:-$HOME/.config}/vt_ftplib/registry.reg. When that file does not
    // exist, the key holds ProxyEnable=1 and ProxyServer="host:port" if ftp_proxy (or
    // FTP_PROXY) is an ftp://host[:port] address, and does not exist otherwise. None when
    // the key does not exist, or the file cannot be read or is not a valid .reg text.
    static std::optional<registry_key> open_internet_settings();

    // The value of that name (compared without regard to letter case), or none.
    std::optional<reg_value> query(std::string_view name) const;

private:
    friend std::optional<registry_key> parse_reg_text(std::string_view text,
                                                      std::string_view key_path);
    void set(std::string_view name, reg_value value);
    void erase(std::string_view name);

    std::vector<std::pair<std::string, reg_value>> values_;
};

// Reads a whole .reg text ("Windows Registry Editor Version 5.00" or "REGEDIT4", in
// 8-bit text, UTF-8 or UTF-16LE with its byte-order mark, LF or CR LF lines) and returns
// the key named key_path (letter case ignored) with the values the text gives it. None
// when the text does not hold that key or holds a line that is not valid .reg syntax.
std::optional<registry_key> parse_reg_text(std::string_view text, std::string_view key_path);

} // namespace vt::platform
