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

enum class verb { ls, get, put, rm, rmdir, mkdir, mv, exists, isdir, find, can_write };

// One command of a session with its words after the verb.
struct command {
    verb what = verb::ls;
    std::vector<std::string> args;
    // find only: which attribute kinds to return besides plain files, and the output form.
    bool dirs = false;
    bool hidden = false;
    bool system = false;
    bool json = false;
};

struct options {
    backend_kind backend = backend_kind::system;
    bool passive = true;
    bool mode_given = false; // --passive or --active was written
    proxy_choice proxy = proxy_choice::system_settings;
    std::string proxy_host;
    std::optional<std::string> proxy_port;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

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

// True when the socket backend has a form for the verb; the others work only through
// the system engine.
bool socket_backend_serves(verb what);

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

// Refuses a command that the chosen backend cannot carry out; empty when it can.
std::string backend_refusal(const options& opts, const command& cmd);

} // namespace vt::tool
