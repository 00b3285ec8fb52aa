// The .reg reader and where the Internet settings key comes from: the file named by
// VT_FTPLIB_REGISTRY, the XDG config file, or the ftp_proxy environment variable.
#include "platform/registry.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

namespace vt::test {
namespace {

using platform::parse_reg_text;
using platform::reg_type;
using platform::reg_value;
using platform::registry_key;

// Covers two layers: turning the text of a .reg file into the values of one key, and choosing
// where that key comes from. The parser tests pass strings directly and ask for this path. The
// source tests write files into a temporary directory and steer the choice through environment
// variables. Those belong to the whole process, so a fixture clears them before each test and
// restores them afterwards.
constexpr std::string_view key_path =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// ASCII text as UTF-16LE with its byte-order mark, as the system's editor saves it.
std::string utf16le_file(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    // Adding a zero byte gives correct UTF-16LE only for ASCII; other characters would need a real
    // conversion.
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// All three fields are compared, so the one a type does not use must be 0 or empty. A missing
// value ends only this helper, and the caller goes on with the next name.
void expect_value(const registry_key& key, std::string_view name, const reg_value& want) {
    SCOPED_TRACE(std::string(name));
    const auto got = key.query(name);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->type, want.type);
    EXPECT_EQ(got->dword, want.dword);
    EXPECT_EQ(got->text, want.text);
}

TEST(RegText, ReadsValuesOfEveryKindWithTheirTypes) {
    // The backslash that ends the Blob line joins it to the next one. Multi-byte data is
    // little-endian: 78,56,34,12 is 0x12345678, and ac,20 is U+20AC, which comes out as the UTF-8
    // bytes E2 82 AC.
    const std::string text = "Windows Registry Editor Version 5.00\r\n"
                             "\r\n"
                             "; exported settings\r\n"
                             "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                             "Internet Settings]\r\n"
                             "\"ProxyEnable\"=dword:00000001\r\n"
                             "\"ProxyServer\"=\"ftp=gate:2121;http=web:80\"\r\n"
                             "\"Quoted \\\"name\\\"\"=\"C:\\\\Program Files\\\\\\\"x\\\"\"\r\n"
                             "@=\"default\"\r\n"
                             "\"Blob\"=hex:01,ff,\\\r\n"
                             "  00,7f\r\n"
                             "\"Expand\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\r\n"
                             "\"List\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\r\n"
                             "\"Big\"=hex(b):01,00,00,00,02,00,00,00\r\n"
                             "\"Word\"=hex(4):78,56,34,12\r\n"
                             "\"Nothing\"=hex(0):\r\n"
                             "\"Odd\"=hex(5):aa\r\n"
                             "\"Euro\"=hex(1):ac,20,00,00\r\n"
                             "\"Max\"=dword:FFFFFFFF\r\n";
    const auto key = parse_reg_text(text, key_path);
    ASSERT_TRUE(key.has_value());
    // Strings lose one closing NUL: List is a, NUL, b, c, NUL, NUL in the file and keeps five
    // characters. "%HOME%" is stored unexpanded. A qword stays as eight raw bytes in the text
    // field, and the unnamed type 5 keeps its number and bytes. Texts holding a NUL are built with
    // an explicit length, as they would otherwise end at the first one.
    const std::map<std::string, reg_value> want = {
        {"ProxyEnable", {reg_type::dword, 1, ""}},
        {"ProxyServer", {reg_type::sz, 0, "ftp=gate:2121;http=web:80"}},
        {"Quoted \"name\"", {reg_type::sz, 0, "C:\\Program Files\\\"x\""}},
        {"", {reg_type::sz, 0, "default"}},
        {"Blob", {reg_type::binary, 0, std::string("\x01\xff\x00\x7f", 4)}},
        {"Expand", {reg_type::expand_sz, 0, "%HOME%"}},
        {"List", {reg_type::multi_sz, 0, std::string("a\0bc\0", 5)}},
        {"Big", {reg_type::qword, 0, std::string("\x01\0\0\0\x02\0\0\0", 8)}},
        {"Word", {reg_type::dword, 0x12345678, ""}},
        {"Nothing", {reg_type::none, 0, ""}},
        {"Odd", {static_cast<reg_type>(5), 0, "\xaa"}},
        {"Euro", {reg_type::sz, 0, "\xE2\x82\xAC"}},
        {"Max", {reg_type::dword, 0xFFFFFFFF, ""}},
    };
    for (const auto& [name, value] : want)
        expect_value(*key, name, value);
    // Names are compared without regard to letter case; unknown names are absent.
    expect_value(*key, "proxyenable", {reg_type::dword, 1, ""});
    EXPECT_FALSE(key->query("ProxyOverride").has_value());
}

// Lines take effect in file order: a later value replaces an earlier one, and a deletion removes
// what came before it.
TEST(RegText, TakesOnlyTheNamedKeyAsTheTextLeavesIt) {
    struct key_case {
        const char* what;
        std::string text;
        // Empty means that the key is found but lacks this value. A missing key is a different
        // result, tested further below.
        std::optional<std::string> proxy_server; // none: the value is absent
    };
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    const std::string section =
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n";
    // Variants are cut from the section line. Dropping its last two characters, "]" and the line
    // end, lets "\Connections]" be appended to name a subkey; "[-" plus the line without its first
    // character makes the deletion form. After deleting and remaking the key, the old ProxyServer
    // must not come back.
    const std::vector<key_case> cases = {
        {"LF lines", header + section + "\"ProxyServer\"=\"a:1\"\n", "a:1"},
        {"no final line end", header + section + "\"ProxyServer\"=\"a:1\"", "a:1"},
        {"key name in other case",
         header + "[hkey_current_user\\SOFTWARE\\microsoft\\windows\\currentversion\\internet "
                  "settings]\n\"ProxyServer\"=\"a:1\"\n",
         "a:1"},
        {"later line wins", header + section + "\"ProxyServer\"=\"a:1\"\n\"proxyserver\"=\"b:2\"\n",
         "b:2"},
        {"other keys and subkeys are not this key",
         header + "[HKEY_CURRENT_USER\\Software\\Other]\n\"ProxyServer\"=\"x:1\"\n" + section +
             "\"ProxyEnable\"=dword:0\n" + section.substr(0, section.size() - 2) +
             "\\Connections]\n\"ProxyServer\"=\"y:2\"\n",
         std::nullopt},
        {"value deleted", header + section + "\"ProxyServer\"=\"a:1\"\n\"ProxyServer\"=-\n",
         std::nullopt},
        {"key deleted and made again",
         header + section + "\"ProxyServer\"=\"a:1\"\n[-" + section.substr(1) + section +
             "\"ProxyEnable\"=dword:1\n",
         std::nullopt},
        {"REGEDIT4 file", "REGEDIT4\n\n" + section + "\"ProxyServer\"=\"a:1\"\n", "a:1"},
        {"UTF-8 with byte-order mark",
         "\xEF\xBB\xBF" + header + section + "\"ProxyServer\"=\"a:1\"\n", "a:1"},
        {"UTF-16LE", utf16le_file(header + section + "\"ProxyServer\"=\"a:1\"\r\n"), "a:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto key = parse_reg_text(c.text, key_path);
        ASSERT_TRUE(key.has_value());
        const auto value = key->query("ProxyServer");
        // Presence is compared first, and a mismatch ends the test, so the text below is read only
        // when both sides have one.
        ASSERT_EQ(value.has_value(), c.proxy_server.has_value());
        if (value) {
            EXPECT_EQ(value->text, *c.proxy_server);
        }
    }
}

// One line that cannot be read refuses the whole text, even when it stands in a key nobody asked
// for. A key that is missing or deleted at the end gives the same empty result.
TEST(RegText, RefusesTextsItCannotReadWhole) {
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    const std::string section =
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n";
    // A dword takes one to eight hex digits, so nine fail. The bytes 00,d8 form the unit D800,
    // which needs a low surrogate after it, but 0041 follows. hex(4) needs exactly four bytes and
    // hex(b) eight. In the last row the W is no hex digit and so ends the escape before it,
    // leaving one odd byte after the byte-order mark.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"no header", section + "\"ProxyEnable\"=dword:1\n"},
        {"other header", "Windows Registry Editor Version 4.00\n" + section},
        {"key missing", header + "[HKEY_CURRENT_USER\\Software\\Other]\n\"A\"=\"b\"\n"},
        {"key deleted", header + section + "[-" + section.substr(1)},
        {"value before any key", header + "\"A\"=\"b\"\n" + section},
        {"open section", header + "[HKEY_CURRENT_USER\\Software\n"},
        {"empty section", header + "[]\n"},
        {"no closing quote", header + section + "\"A\"=\"b\n"},
        {"unknown escape", header + section + "\"A\"=\"a\\nb\"\n"},
        {"text after the text", header + section + "\"A\"=\"b\" c\n"},
        {"no equals sign", header + section + "\"A\" \"b\"\n"},
        {"unquoted name", header + section + "A=\"b\"\n"},
        {"dword too long", header + section + "\"A\"=dword:000000001\n"},
        {"dword not hex", header + section + "\"A\"=dword:0000000g\n"},
        {"dword empty", header + section + "\"A\"=dword:\n"},
        {"unknown kind", header + section + "\"A\"=qword:1\n"},
        {"hex byte of one digit", header + section + "\"A\"=hex:1\n"},
        {"hex trailing comma", header + section + "\"A\"=hex:01,\n"},
        {"hex(4) of three bytes", header + section + "\"A\"=hex(4):01,02,03\n"},
        {"hex(b) of four bytes", header + section + "\"A\"=hex(b):01,02,03,04\n"},
        {"hex(2) odd UTF-16", header + section + "\"A\"=hex(2):41\n"},
        {"hex(1) lone surrogate", header + section + "\"A\"=hex(1):00,d8,41,00\n"},
        {"bad type number", header + section + "\"A\"=hex(z):00\n"},
        {"continuation at the end", header + section + "\"A\"=hex:01,\\\n"},
        {"a bad line in another key",
         header + "[HKEY_CURRENT_USER\\Software\\Other]\n\"A\"=dword:x\n" + section},
        {"UTF-16LE of odd length", "\xFF\xFEW"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(parse_reg_text(text, key_path).has_value());
    }
}

// Sets or clears the variables open_internet_settings reads and puts them back after.
class InternetSettingsKey : public testing::Test {
protected:
    // One list drives both saving and restoring. A further variable read by open_internet_settings
    // has to be added here, or the settings of whoever runs the tests would leak in.
    static constexpr const char* names[] = {"VT_FTPLIB_REGISTRY", "XDG_CONFIG_HOME", "HOME",
                                            "ftp_proxy", "FTP_PROXY"};

    void SetUp() override {
        for (const char* name : names) {
            // The value is copied into a string before the variable is removed, since getenv's
            // pointer need not survive that. Unset variables get no entry, which keeps them apart
            // from empty ones.
            if (const char* value = std::getenv(name))
                saved_[name] = value;
            ::unsetenv(name);
        }
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
    }
    // A name without a saved value was unset before the test, so it is removed again instead of
    // being set to an empty string.
    void TearDown() override {
        for (const char* name : names) {
            const auto it = saved_.find(name);
            if (it == saved_.end())
                ::unsetenv(name);
            else
                ::setenv(name, it->second.c_str(), 1);
        }
    }
    static void set(const char* name, const std::string& value) {
        ::setenv(name, value.c_str(), 1);
    }
    // Builds a complete file whose server text tells the tests which source was read. The text
    // goes in unescaped, so it must hold no quote or backslash.
    static std::string proxy_file(std::string_view server) {
        return "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\"
               "Microsoft\\Windows\\CurrentVersion\\Internet Settings]\r\n"
               "\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"" +
               std::string(server) + "\"\r\n";
    }
    // Folds "no key" and "key without the value" into one empty result. Tests that must tell them
    // apart open the key themselves.
    static std::optional<std::string> proxy_server() {
        const auto key = registry_key::open_internet_settings();
        if (!key)
            return std::nullopt;
        const auto value = key->query("ProxyServer");
        if (!value)
            return std::nullopt;
        return value->text;
    }

    // Each test gets a new fixture object and with it this directory, which exists before SetUp
    // points HOME into it.
    temp_dir dir_{"registry"};
    std::map<std::string, std::string> saved_;
};

// All four sources exist at once with different servers. Removing them one by one shows the order:
// named file, XDG directory, then .config under HOME. The proxy variable is set throughout and
// never wins while a file is found.
TEST_F(InternetSettingsKey, ReadsTheFileTheVariablesName) {
    dir_.make_dir("xdg/vt_ftplib");
    dir_.make_dir("home/.config/vt_ftplib");
    write_file(dir_ / "named.reg", proxy_file("named:1"));
    write_file(dir_ / "xdg/vt_ftplib/registry.reg", proxy_file("xdg:2"));
    write_file(dir_ / "home/.config/vt_ftplib/registry.reg", proxy_file("home:3"));
    set("ftp_proxy", "ftp://environment:4");

    set("VT_FTPLIB_REGISTRY", (dir_ / "named.reg").string());
    set("XDG_CONFIG_HOME", (dir_ / "xdg").string());
    EXPECT_EQ(proxy_server(), "named:1");
    ::unsetenv("VT_FTPLIB_REGISTRY");
    EXPECT_EQ(proxy_server(), "xdg:2");
    set("XDG_CONFIG_HOME", "relative/xdg"); // not absolute: ignored
    // The relative path does not stop the search; the file under HOME is used as if the variable
    // were unset.
    EXPECT_EQ(proxy_server(), "home:3");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(proxy_server(), "home:3");
    const auto key = registry_key::open_internet_settings();
    ASSERT_TRUE(key.has_value());
    const auto enable = key->query("ProxyEnable");
    ASSERT_TRUE(enable.has_value());
    EXPECT_EQ(enable->type, reg_type::dword);
    EXPECT_EQ(enable->dword, 1u);
}

// A source that exists but cannot be used ends the search. The proxy variable is set in all three
// steps to show that it is not consulted then.
TEST_F(InternetSettingsKey, AnUnreadableFileGivesNoKeyAndNoFallback) {
    set("ftp_proxy", "ftp://environment:4");
    set("VT_FTPLIB_REGISTRY", (dir_ / "bad.reg").string());
    write_file(dir_ / "bad.reg", "not a registry file\n");
    EXPECT_FALSE(registry_key::open_internet_settings().has_value());
    // The right header but far too large to be a settings file.
    write_file(dir_ / "bad.reg", proxy_file("big:1") + std::string(1024 * 1024, ';'));
    // The padding is one long comment line, which the format allows, so only the size can be the
    // reason for the refusal.
    EXPECT_FALSE(registry_key::open_internet_settings().has_value());
    // A directory where the file should be.
    set("VT_FTPLIB_REGISTRY", dir_.make_dir("dir.reg").string());
    EXPECT_FALSE(registry_key::open_internet_settings().has_value());
}

// A named file that does not exist leaves the way open to the proxy variable, unlike one that
// exists and is bad. HOME points to a directory without a settings file, so nothing else can
// supply the key.
TEST_F(InternetSettingsKey, WithoutAFileTheFtpProxyVariableMakesTheKey) {
    set("VT_FTPLIB_REGISTRY", (dir_ / "missing.reg").string());
    struct env_case {
        // A null pointer means the variable is unset; an empty string means it is set to nothing.
        const char* lower;
        const char* upper;
        std::optional<std::string> server;
    };
    // A missing port becomes 21, one closing slash is accepted, and the host keeps its letter
    // case. Another scheme, a user name, a path, a bracketed address or a port outside 1 to 65535
    // gives no key. The lower-case variable wins when it has text; when it is empty, the
    // upper-case one is used.
    const std::vector<env_case> cases = {
        {"ftp://gate:2121", nullptr, "gate:2121"},
        {"ftp://gate", nullptr, "gate:21"},
        {"FTP://Gate.example:21/", nullptr, "Gate.example:21"},
        {"ftp://127.0.0.1:8021", nullptr, "127.0.0.1:8021"},
        {nullptr, "ftp://upper:2121", "upper:2121"},
        {"", "ftp://upper:2121", "upper:2121"},
        {"ftp://lower:1", "ftp://upper:2", "lower:1"},
        {"http://web:3128", nullptr, std::nullopt},
        {"gate:2121", nullptr, std::nullopt},
        {"ftp://user:pw@gate:21", nullptr, std::nullopt},
        {"ftp://gate:21/pub", nullptr, std::nullopt},
        {"ftp://[::1]:21", nullptr, std::nullopt},
        {"ftp://gate:", nullptr, std::nullopt},
        {"ftp://gate:0", nullptr, std::nullopt},
        {"ftp://gate:70000", nullptr, std::nullopt},
        {"ftp://gate:21x", nullptr, std::nullopt},
        {"ftp://", nullptr, std::nullopt},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lower ? c.lower : "(unset)") + " / " +
                     (c.upper ? c.upper : "(unset)"));
        // Both variables are set or cleared for each row, so nothing carries over from the row
        // before. The cast gives both arms the type void, which set returns.
        c.lower ? set("ftp_proxy", c.lower) : (void)::unsetenv("ftp_proxy");
        c.upper ? set("FTP_PROXY", c.upper) : (void)::unsetenv("FTP_PROXY");
        const auto key = registry_key::open_internet_settings();
        // A mismatch ends the test here, so c.server is read below only for rows that have one.
        ASSERT_EQ(key.has_value(), c.server.has_value());
        if (!key)
            continue;
        // The key made from the variable must look like one read from a file, with the same two
        // values and types, so callers need not know the source.
        const auto enable = key->query("ProxyEnable");
        const auto server = key->query("ProxyServer");
        ASSERT_TRUE(enable && server);
        EXPECT_EQ(enable->type, reg_type::dword);
        EXPECT_EQ(enable->dword, 1u);
        EXPECT_EQ(server->type, reg_type::sz);
        EXPECT_EQ(server->text, *c.server);
    }
}

} // namespace
} // namespace vt::test
