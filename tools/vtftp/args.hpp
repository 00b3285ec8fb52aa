// The command line of vtftp: global options, the server address and the commands to
// run, parsed into plain values. Nothing here talks to a server or the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::tool {

enum class backend_kind { system, socket };
enum class proxy_choice { system_settings, direct, given };

enum class verb {
    ls,
    get,
    put,
    mget,
    mput,
    cd,
    pwd,
    rm,
    rmdir,
    mkdir,
    mv,
    size,
    mtime,
    exists,
    isdir,
    find,
    quote,
    mirror,
    can_write
};

// One command of a session with its words after the verb and the flags it was given.
struct command {
    verb what = verb::ls;
    std::vector<std::string> args;
    bool long_list = false; // ls -l
    bool json = false;      // ls, find --json
    bool resume = false;    // get, put -c
    bool append = false;    // put --append
    bool parents = false;   // mkdir -p
    // mirror
    bool reverse = false;
    bool delete_extra = false;
    bool only_newer = false;
    bool dry_run = false;
    unsigned parallel = 1;
    std::vector<std::string> excludes{};
};

enum class ip_family { any, v4, v6 };

struct options {
    backend_kind backend = backend_kind::system;
    bool passive = true;
    ip_family family = ip_family::any;
    proxy_choice proxy = proxy_choice::system_settings;
    std::string proxy_host;
    std::optional<std::string> proxy_port;
    std::optional<std::string> timeout;         // seconds, as written
    std::optional<std::string> connect_timeout; // seconds, as written
    bool verbose = false;                       // the protocol trace on standard error
    std::string trace_file;
    unsigned retries = 0;
    std::uint64_t limit_rate = 0; // bytes per second; 0: no limit
    bool tls = false;             // --tls: AUTH TLS on a plain address
    std::string cacert;           // --cacert FILE: the CA certificates to trust
    bool insecure = false;        // --insecure: no certificate check
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// "500", "200k", "1.5M": bytes per second with an optional k (1024) or M (1024^2)
// suffix; nothing for anything else or for 0.
std::optional<std::uint64_t> parse_rate(std::string_view text);

// Where the commands come from: the command line, -c, or standard input.
enum class script_source { arguments, inline_script, standard_input };

struct invocation {
    options opts;
    std::string address;
    script_source source = script_source::arguments;
    std::vector<command> commands; // empty for standard_input: read them as they come
};

// A parse result: the value, or the reason the words are wrong usage.
template <typename T> struct parsed {
    std::optional<T> value;
    std::string error;
    explicit operator bool() const { return value.has_value(); }
};

// The verb's name as written on the command line.
std::string_view verb_name(verb what);

// Parses the words after the program name.
parsed<invocation> parse_invocation(const std::vector<std::string>& words);

// Parses one command from its words (verb first).
parsed<command> parse_command(const std::vector<std::string>& words);

// Splits a script into the words of each command: ';' and line ends separate commands,
// blanks separate words, '...' and "..." quote, a backslash escapes the next character
// (not inside '...'), and '#' at the start of a word comments out the rest of the line.
// Commands without words are dropped.
parsed<std::vector<std::vector<std::string>>> split_commands(std::string_view text);

// Splits a script (-c, or one line of standard input) and parses each command.
parsed<std::vector<command>> parse_script(std::string_view script);

} // namespace vt::tool
