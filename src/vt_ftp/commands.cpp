// Connecting, quitting and the calls that are one or two commands.
#include "vt_ftp/results.hpp"
#include "vt_ftp/session.hpp"

#include "platform/ascii.hpp"
#include "platform/civil_time.hpp"

#include <charconv>
#include <cstring>

namespace vt::handle_api {

namespace {

// The reply text's first line, for error lines.
std::string reply_line(const vt_ftp& s) {
    return first_line(s.engine->reply_text());
}

// Reads FEAT: MLST/MLSD (RFC 3659) and UTF8 (RFC 2640).
server_features read_features(std::string_view text) {
    server_features f;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // The last line may lack a line feed. Without the npos case, eol + 1 would wrap to 0,
        // nothing would be removed and the loop would not end.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        // Features are indented, while the opening "211-..." and closing "211 End" lines start
        // with a digit and are skipped.
        if (line.empty() || line.front() != ' ') {
            continue;
        }
        while (!line.empty() && line.front() == ' ') {
            line.remove_prefix(1);
        }
        // Stops at CR or at the feature's parameters: "MLST size*;modify*;" gives "MLST", and
        // "UTF8\r" gives "UTF8".
        std::string_view word = line.substr(0, line.find_first_of(" \r"));
        if (platform::equals_nocase(word, "MLST") || platform::equals_nocase(word, "MLSD")) {
            f.mlsd = true;
        } else if (platform::equals_nocase(word, "UTF8")) {
            f.utf8 = true;
        }
    }
    return f;
}

// "257 "<path>" ..." with "" inside for a quote (RFC 959).
bool quoted_path(std::string_view text, std::string& out) {
    const std::size_t open = text.find('"');
    if (open == std::string_view::npos) {
        return false;
    }
    out.clear();
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '"') {
            // A doubled quote stands for one: from 257 "/a""b" the result is /a"b. The extra
            // increment steps over the second quote, which would otherwise end the path.
            if (i + 1 < text.size() && text[i + 1] == '"') {
                out += '"';
                ++i;
                continue;
            }
            return true;
        }
        // The closing quote has to be on the same line; a path never runs on into the next line of
        // a reply.
        if (text[i] == '\r' || text[i] == '\n') {
            return false;
        }
        out += text[i];
    }
    return false;
}

// The digits after "213 " up to the end of the line.
std::string_view reply_argument(std::string_view text) {
    std::string_view line = text.substr(0, text.find_first_of("\r\n"));
    // Shorter text has no room for three digits and a separator, and remove_prefix(4) needs at
    // least four characters.
    if (line.size() < 4) {
        return {};
    }
    line.remove_prefix(4);
    while (!line.empty() && line.front() == ' ') {
        line.remove_prefix(1);
    }
    // The callers require the digits to fill the whole view, so trailing blanks would make them
    // reject a good reply.
    while (!line.empty() && line.back() == ' ') {
        line.remove_suffix(1);
    }
    return line;
}

} // namespace

bool command_text_ok(vt_ftp& s, const char* text, std::string_view what, bool allow_empty) {
    if (text == nullptr) {
        s.error = std::string(what) + ": missing";
        return false;
    }
    if (!allow_empty && text[0] == 0) {
        s.error = std::string(what) + ": empty";
        return false;
    }
    if (std::strpbrk(text, "\r\n") != nullptr) {
        // A line end would let the text carry commands of its own.
        s.error = std::string(what) + ": holds CR or LF";
        return false;
    }
    return true;
}

int require_connection(vt_ftp& s) {
    // The handle's flag says a connect succeeded and no loss has been noticed since; the engine
    // knows the present state. Both must agree before a command goes out.
    if (!s.connected) {
        s.error = "not connected";
        return VT_FTP_E_USAGE;
    }
    if (!s.engine->connected()) {
        // The server or the network ended the session: the handle may connect again.
        s.connected = false;
        s.error = "not connected (the connection was closed)";
        return VT_FTP_E_USAGE;
    }
    return VT_FTP_OK;
}

int connect(vt_ftp& s, const char* host, int port, const char* user, const char* password) {
    if (s.connected) {
        s.error = "already connected";
        return VT_FTP_E_USAGE;
    }
    if (!command_text_ok(s, host, "host", false)) {
        return VT_FTP_E_USAGE;
    }
    // Checked before the cast to 16 bits, where 65557 would silently become port 21.
    if (port < 0 || port > 65535) {
        s.error = "port: out of range";
        return VT_FTP_E_USAGE;
    }
    // Null means not given and empty is allowed, but a line break is refused in both because they
    // end up in login commands.
    if ((user != nullptr && !command_text_ok(s, user, "user", true)) ||
        (password != nullptr && !command_text_ok(s, password, "password", true))) {
        return VT_FTP_E_USAGE;
    }
    connect_request r;
    r.host = host;
    // Port 0 is FTP's port, or the FTPS port for TLS from the first byte.
    r.port = port != 0                     ? static_cast<std::uint16_t>(port)
             : s.options.tls == "implicit" ? std::uint16_t{990}
                                           : std::uint16_t{21};
    const bool anonymous = user == nullptr || user[0] == 0;
    r.user = anonymous ? "anonymous" : user;
    r.password = password != nullptr ? password : "";
    // Only an anonymous login without a password gets this default; a named user without one logs
    // in with an empty password.
    if (anonymous && r.password.empty()) {
        r.password = "guest@";
    }
    const session_options& o = s.options;
    r.passive = o.passive;
    r.ip = o.ip;
    r.connect_timeout_s = o.connect_timeout_s;
    r.timeout_s = o.timeout_s;
    r.proxy = o.proxy;
    r.trust_pasv_address = o.trust_pasv_address;
    r.check_data_peer = o.check_data_peer;
    r.tls = o.tls;
    r.tls_verify = o.tls_verify;
    r.tls_ca_file = o.tls_ca_file;
    r.tls_clear_data = o.tls_clear_data;
    if (const int rc = s.engine->connect(r, s.error); rc != VT_FTP_OK) {
        // The attempt may have failed after the socket was opened, for instance at the login, so
        // the engine is closed here; s.connected was not set yet.
        s.engine->disconnect();
        return rc;
    }
    s.connected = true;
    // Drops what an earlier server offered on the same handle.
    s.features = {};
    std::string ignored;
    // Features decide MLSD and UTF8; a server without FEAT simply offers neither.
    std::string features;
    // True with empty text means the server already refused FEAT: both features stay off and it
    // isn't asked again. Only false leads to a FEAT from here.
    if (s.engine->login_features(features)) {
        s.features = read_features(features);
    } else if (s.engine->command("FEAT", ignored) == VT_FTP_OK &&
               s.engine->reply_code() / 100 == 2) {
        s.features = read_features(s.engine->reply_text());
    }
    // Needs both the option and the server's offer. The reply is ignored, so a refusal doesn't
    // fail the connect.
    if (o.utf8 && s.features.utf8) {
        s.engine->command("OPTS UTF8 ON", ignored);
    }
    // Binary from the start, so that SIZE counts the bytes a transfer moves.
    s.engine->command("TYPE I", ignored);
    // The results of FEAT, OPTS and TYPE were dropped above, so this one check catches a
    // connection lost during any of them.
    if (!s.engine->connected()) {
        s.connected = false;
        s.error = "connect to " + r.host + ": the server closed the connection after the login";
        return VT_FTP_E_CLOSED;
    }
    return VT_FTP_OK;
}

int quit(vt_ftp& s) {
    // If the server has already closed the connection, this returns VT_FTP_E_USAGE, and the handle
    // is marked as not connected all the same.
    if (const int rc = require_connection(s); rc != VT_FTP_OK) {
        return rc;
    }
    std::string ignored;
    // Neither the reply nor a failure matters, as the connection is closed next in either case.
    s.engine->command("QUIT", ignored);
    s.engine->disconnect();
    s.connected = false;
    return VT_FTP_OK;
}

int simple_command(vt_ftp& s, std::string_view verb, const char* path, int want_code) {
    // Arguments come before the connection check, so a bad path is reported as such even on an
    // unconnected handle.
    if (!command_text_ok(s, path, "path", false)) {
        return VT_FTP_E_USAGE;
    }
    if (const int rc = require_connection(s); rc != VT_FTP_OK) {
        return rc;
    }
    const std::string line = std::string(verb) + " " + path;
    // VT_FTP_OK means only that a reply came; whether the server agreed is decided from its code
    // below.
    if (const int rc = s.engine->command(line, s.error); rc != VT_FTP_OK) {
        return rc;
    }
    const int code = s.engine->reply_code();
    // With 0 wanted, 250 and 257 pass because 250 / 100 and 257 / 100 are both 2, while 550 gives
    // 5 and is refused. Otherwise the code must match exactly.
    if (want_code != 0 ? code != want_code : code / 100 != 2) {
        s.error = std::string(verb) + " " + path + ": " + reply_line(s);
        return VT_FTP_E_REFUSED;
    }
    return VT_FTP_OK;
}

int rename(vt_ftp& s, const char* from, const char* to) {
    // Both names are checked before RNFR goes out, so a bad target can't leave the server waiting
    // for the second half of a rename.
    if (!command_text_ok(s, from, "from", false) || !command_text_ok(s, to, "to", false)) {
        return VT_FTP_E_USAGE;
    }
    // The good answer is 350, an intermediate reply that the 2xx test would reject, hence the
    // exact code.
    if (const int rc = simple_command(s, "RNFR", from, 350); rc != VT_FTP_OK) {
        return rc;
    }
    return simple_command(s, "RNTO", to, 0);
}

int pwd(vt_ftp& s, const char** dir) {
    if (dir == nullptr) {
        s.error = "dir: missing";
        return VT_FTP_E_USAGE;
    }
    *dir = nullptr;
    if (const int rc = require_connection(s); rc != VT_FTP_OK) {
        return rc;
    }
    if (const int rc = s.engine->command("PWD", s.error); rc != VT_FTP_OK) {
        return rc;
    }
    if (s.engine->reply_code() != 257) {
        s.error = "PWD: " + reply_line(s);
        return VT_FTP_E_REFUSED;
    }
    // The path is kept in the handle because the caller receives a pointer to it; the next pwd()
    // overwrites that string.
    if (!quoted_path(s.engine->reply_text(), s.pwd)) {
        s.error = "PWD: no quoted path in \"" + reply_line(s) + "\"";
        return VT_FTP_E_PROTOCOL;
    }
    *dir = s.pwd.c_str();
    return VT_FTP_OK;
}

int size(vt_ftp& s, const char* path, std::uint64_t* size) {
    if (size == nullptr) {
        s.error = "size: missing";
        return VT_FTP_E_USAGE;
    }
    if (const int rc = simple_command(s, "SIZE", path, 213); rc != VT_FTP_OK) {
        return rc;
    }
    // Must be a named copy: reply_text() returns by value, and arg is a view into it.
    const std::string text = s.engine->reply_text();
    const std::string_view arg = reply_argument(text);
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), v);
    // The whole argument must be one number that fits 64 bits: "213 1024" gives 1024, while
    // "1024x" stops early and is rejected. The caller's variable is written only after this check.
    if (arg.empty() || ec != std::errc() || end != arg.data() + arg.size()) {
        s.error = std::string("SIZE ") + path + ": no size in \"" + reply_line(s) + "\"";
        return VT_FTP_E_PROTOCOL;
    }
    *size = v;
    return VT_FTP_OK;
}

int mtime(vt_ftp& s, const char* path, std::int64_t* mtime) {
    if (mtime == nullptr) {
        s.error = "mtime: missing";
        return VT_FTP_E_USAGE;
    }
    if (const int rc = simple_command(s, "MDTM", path, 213); rc != VT_FTP_OK) {
        return rc;
    }
    // YYYYMMDDHHMMSS, optionally with a fraction (RFC 3659), always UTC.
    const std::string text = s.engine->reply_text();
    const std::string_view arg = reply_argument(text);
    int f[6] = {};
    constexpr int widths[6] = {4, 2, 2, 2, 2, 2};
    constexpr int limits[6] = {9999, 12, 31, 23, 59, 60};
    std::size_t at = 0;
    // Guarantees the 14 characters the loop indexes. "20240102030405.250" passes because a point
    // follows them; its fraction is then ignored.
    bool ok = arg.size() >= 14 && (arg.size() == 14 || arg[14] == '.');
    for (int i = 0; ok && i < 6; ++i) {
        for (int k = 0; k < widths[i]; ++k, ++at) {
            if (!platform::is_ascii_digit(arg[at])) {
                ok = false;
                break;
            }
            // Builds the field digit by digit: the year of "20240102030405" goes 2, 20, 202, 2024,
            // and the next fields become 1, 2, 3, 4 and 5.
            f[i] = f[i] * 10 + (arg[at] - '0');
        }
        // The lower bound of 1 applies to month and day alone (i is 1 or 2); hours, minutes and
        // seconds may be 0. Seconds go up to 60 for a leap second.
        ok = ok && f[i] <= limits[i] && (i == 0 || i > 2 || f[i] >= 1);
    }
    if (!ok) {
        s.error = std::string("MDTM ") + path + ": no time in \"" + reply_line(s) + "\"";
        return VT_FTP_E_PROTOCOL;
    }
    *mtime = platform::detail::days_from_civil(f[0], f[1], f[2]) * 86400 + f[3] * 3600 + f[4] * 60 +
             f[5];
    return VT_FTP_OK;
}

int quote(vt_ftp& s, const char* command) {
    if (!command_text_ok(s, command, "command", false)) {
        return VT_FTP_E_USAGE;
    }
    if (const int rc = require_connection(s); rc != VT_FTP_OK) {
        return rc;
    }
    // The reply's code isn't judged: a 550 still returns VT_FTP_OK, and the caller reads it with
    // vt_ftp_reply_code().
    return s.engine->command(command, s.error);
}

} // namespace vt::handle_api
