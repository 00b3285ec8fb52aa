// Parsing of vtftp's command line and scripts.
#include "args.hpp"

#include <array>
#include <charconv>

namespace vt::tool {

namespace {

// Turns the words of the command line, or the text of a script, into checked commands and options.
// parse_invocation walks the global options through take_option, keeps the address, and hands the
// rest to take_commands. That uses parse_command for words and parse_script for a -c text, which
// in turn splits with split_commands and parses each piece. The table built from this type drives
// name lookup, argument counts and backend support. Errors travel upwards as text: the helpers
// return an empty string for success, the public parsers a parsed value.
struct verb_rule {
    verb what;
    std::string_view name;
    std::size_t min_args;
    std::size_t max_args;
    bool socket_form;
};

// Every verb with the number of words it takes (find's flags not counted) and whether
// the socket backend can carry it out.
constexpr std::array<verb_rule, 11> verb_rules{{
    {verb::ls, "ls", 0, 1, true},
    {verb::get, "get", 1, 2, true},
    {verb::put, "put", 1, 2, true},
    {verb::rm, "rm", 1, 1, true},
    {verb::rmdir, "rmdir", 1, 1, true},
    {verb::mkdir, "mkdir", 1, 1, true},
    {verb::mv, "mv", 2, 2, true},
    {verb::exists, "exists", 1, 1, false},
    {verb::isdir, "isdir", 1, 1, false},
    {verb::find, "find", 0, 1, false},
    {verb::can_write, "can-write", 1, 1, false},
}};

// The first entry is only a fallback for a value missing from the table; a new verb needs its own
// row, or it would be treated as ls.
const verb_rule& rule_of(verb what) {
    for (const auto& rule : verb_rules) {
        if (rule.what == what) {
            return rule;
        }
    }
    return verb_rules.front();
}

// The pointer refers to the constant table, so it stays valid for the whole run; null means the
// name is unknown. Names match by exact case.
const verb_rule* rule_named(std::string_view name) {
    for (const auto& rule : verb_rules) {
        if (rule.name == name) {
            return &rule;
        }
    }
    return nullptr;
}

// Leaving value empty is what makes the result test false; the error text alone does not decide
// it.
template <typename T> parsed<T> fail(std::string error) {
    parsed<T> result;
    result.error = std::move(error);
    return result;
}

template <typename T> parsed<T> succeed(T value) {
    parsed<T> result;
    result.value = std::move(value);
    return result;
}

// The whole text must be digits: from_chars takes no plus sign or leading blank, and ptr must
// reach the end, so "80x" fails. Digits too many for an unsigned are caught through ec.
bool valid_port(std::string_view text) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc{} && ptr == end && value >= 1 && value <= 65535;
}

// Splits "HOST[:PORT]" of --proxy; the port, when written, must be a valid one.
std::string parse_proxy(std::string_view text, options& opts) {
    // With no colon, rfind gives npos and the substr below takes the whole text as host, leaving
    // proxy_port unset.
    const auto colon = text.rfind(':');
    std::string_view host = text.substr(0, colon);
    if (colon != std::string_view::npos) {
        std::string_view port = text.substr(colon + 1);
        if (!valid_port(port)) {
            return "--proxy: '" + std::string(port) + "' is not a port number (1-65535)";
        }
        opts.proxy_port = std::string(port);
    }
    if (host.empty()) {
        return "--proxy needs a host name: --proxy HOST[:PORT]";
    }
    opts.proxy_host = std::string(host);
    opts.proxy = proxy_choice::given;
    return {};
}

// Reads the value of an option written as "--name VALUE" or "--name=VALUE".
std::optional<std::string> option_value(const std::vector<std::string>& words, std::size_t& i,
                                        std::string_view name) {
    const std::string& word = words[i];
    // Callers must have matched the word with is_option first, since the "=" form below simply
    // cuts off the name and one more character.
    if (word == name) {
        if (i + 1 >= words.size()) {
            return std::nullopt;
        }
        // Moving i onto the value keeps the caller's loop from reading it as the next option or as
        // the address.
        return words[++i];
    }
    // "--proxy=" yields an empty string rather than nullopt, so a written but empty value is left
    // for the caller to judge.
    return word.substr(name.size() + 1);
}

// Demanding '=' right after the name keeps a longer word such as "--proxyhost" from passing as
// "--proxy".
bool is_option(const std::string& word, std::string_view name) {
    return word == name || (word.size() > name.size() && word.compare(0, name.size(), name) == 0 &&
                            word[name.size()] == '=');
}

} // namespace

std::string_view verb_name(verb what) {
    return rule_of(what).name;
}

bool socket_backend_serves(verb what) {
    return rule_of(what).socket_form;
}

// The first word picks the rule, the others become arguments or find flags, and the argument count
// is checked at the end because find's flags may stand before or after the directory.
parsed<command> parse_command(const std::vector<std::string>& words) {
    if (words.empty()) {
        return fail<command>("missing command");
    }
    const verb_rule* rule = rule_named(words[0]);
    if (rule == nullptr) {
        return fail<command>("unknown command '" + words[0] + "' (see vtftp --help)");
    }
    command cmd;
    cmd.what = rule->what;
    bool flags_done = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Only find has flags here; for other verbs a word like "-x" is an ordinary name. A single
        // "-" is an argument too, and after "--" so is every further word: "find -- -old" looks in
        // "-old".
        if (cmd.what == verb::find && !flags_done && word.size() > 1 && word[0] == '-') {
            if (word == "--dirs") {
                cmd.dirs = true;
            } else if (word == "--hidden") {
                cmd.hidden = true;
            } else if (word == "--system") {
                cmd.system = true;
            } else if (word == "--json") {
                cmd.json = true;
            } else if (word == "--") {
                flags_done = true;
            } else {
                return fail<command>("find: unknown option '" + word + "'");
            }
            continue;
        }
        cmd.args.push_back(word);
    }
    if (cmd.args.size() < rule->min_args || cmd.args.size() > rule->max_args) {
        // The forms are indexed by the verb's numeric value, so they must stay in the order of the
        // enum: mv is 6 and picks "mv OLD NEW". Adding or moving a verb means changing both.
        static constexpr std::array<std::string_view, 11> forms{
            "ls [DIR]",           "get REMOTE [LOCAL]",
            "put LOCAL [REMOTE]", "rm FILE",
            "rmdir DIR",          "mkdir DIR",
            "mv OLD NEW",         "exists FILE",
            "isdir DIR",          "find [DIR] [--dirs] [--hidden] [--system] [--json]",
            "can-write NAME"};
        return fail<command>("usage: " + std::string(forms[static_cast<std::size_t>(rule->what)]));
    }
    // An empty word can come from '' in a script or from the shell, and it passes the count check
    // above, so it is refused separately.
    for (const auto& arg : cmd.args) {
        if (arg.empty()) {
            return fail<command>(std::string(rule->name) + ": an empty name is not a path");
        }
    }
    return succeed(std::move(cmd));
}

// Scans once, character by character, with the open quote and the current word as state. For
// example, put a 'b c'; ls becomes {put, a, b c} and {ls}.
parsed<std::vector<std::vector<std::string>>> split_commands(std::string_view text) {
    using result = std::vector<std::vector<std::string>>;
    // Starting with one empty command means back() is valid from the first word on.
    result commands(1);
    std::string word;
    // Kept apart from word.empty() so that a quoted empty string still counts as a word.
    bool in_word = false;
    char quote = 0;
    auto end_word = [&] {
        if (in_word) {
            commands.back().push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            word.clear();
            in_word = false;
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // This test comes before the backslash case, which makes a backslash inside single quotes
        // an ordinary character.
        if (quote == '\'' && c != '\'') {
            word += c;
        } else if (c == '\\' && quote != '\'') {
            if (i + 1 >= text.size()) {
                return fail<result>("a backslash ends the script");
            }
            // The escaped character is taken as it is and skipped by the loop, so "\;" or "\#"
            // neither separates nor starts a comment.
            word += text[++i];
            in_word = true;
        } else if (quote != 0) {
            if (c == quote) {
                // Closing a quote does not end the word, so a'b c'd is the single word "ab cd".
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            end_word();
        } else if (c == ';' || c == '\n') {
            end_word();
            commands.emplace_back();
        } else if (c == '#' && !in_word) {
            // A comment runs to the end of the line; the line end still separates.
            while (i + 1 < text.size() && text[i + 1] != '\n') {
                // Stops just before the line end, so the next pass sees it and closes the command.
                ++i;
            }
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote != 0) {
        return fail<result>(std::string("unterminated ") + quote + " quote");
    }
    // The last word has no separator behind it and would be lost without this call.
    end_word();
    // Blank lines, comments and doubled or trailing ';' leave empty entries; dropping them lets
    // parse_command see at least one word.
    std::erase_if(commands, [](const auto& words) { return words.empty(); });
    return succeed(std::move(commands));
}

// Parsing is all or nothing: the first bad command fails the whole script, so a caller never gets
// just the commands before it.
parsed<std::vector<command>> parse_script(std::string_view script) {
    auto pieces = split_commands(script);
    if (!pieces) {
        return fail<std::vector<command>>(pieces.error);
    }
    std::vector<command> commands;
    for (const auto& words : *pieces.value) {
        auto cmd = parse_command(words);
        if (!cmd) {
            return fail<std::vector<command>>(cmd.error);
        }
        commands.push_back(std::move(*cmd.value));
    }
    return succeed(std::move(commands));
}

namespace {

// What the global options said, beyond the values they set.
struct option_marks {
    // An optional tells -c '' apart from no -c at all; the first is an error, the second lets the
    // commands come from elsewhere.
    std::optional<std::string> script;
    // The four marks record what was written, because the options keep only the last choice:
    // "--passive --active" leaves just passive = false, and the conflict would go unseen.
    bool proxy = false;
    bool no_proxy = false;
    bool passive = false;
    bool active = false;
    bool options_done = false;
};

// Takes the global option at words[i] (and its value, moving i past it); returns the
// reason when it is wrong.
std::string take_option(const std::vector<std::string>& words, std::size_t& i, options& opts,
                        option_marks& marks) {
    const std::string& word = words[i];
    if (word == "--") {
        marks.options_done = true;
    } else if (word == "-h" || word == "--help") {
        opts.help = true;
    } else if (word == "--version") {
        opts.version = true;
    } else if (word == "-q" || word == "--quiet") {
        opts.quiet = true;
    } else if (word == "--passive") {
        marks.passive = true;
        opts.passive = true;
    } else if (word == "--active") {
        marks.active = true;
        opts.passive = false;
    } else if (word == "--no-proxy") {
        marks.no_proxy = true;
        opts.proxy = proxy_choice::direct;
    } else if (is_option(word, "--backend")) {
        // A missing value arrives as nullopt, which equals neither name, so it ends in the same
        // message as a wrong one.
        const auto value = option_value(words, i, "--backend");
        if (value == "system") {
            opts.backend = backend_kind::system;
        } else if (value == "socket") {
            opts.backend = backend_kind::socket;
        } else {
            return "--backend takes 'system' or 'socket'";
        }
    } else if (is_option(word, "--proxy")) {
        const auto value = option_value(words, i, "--proxy");
        if (!value) {
            return "--proxy needs HOST[:PORT]";
        }
        marks.proxy = true;
        return parse_proxy(*value, opts);
    } else if (word == "-c") {
        if (i + 1 >= words.size()) {
            return "-c needs a script: -c 'CMD; CMD; ...'";
        }
        if (marks.script) {
            return "-c given twice";
        }
        // Only stored here; it is parsed in take_commands, after the conflicts between options
        // have been checked.
        marks.script = words[++i];
    } else {
        return "unknown option '" + word + "' (see vtftp --help)";
    }
    return {};
}

// The commands of the invocation: the -c script, the words after the address, or none
// (then they come from standard input).
std::string take_commands(const option_marks& marks, const std::vector<std::string>& rest,
                          invocation& inv) {
    if (marks.script) {
        if (!rest.empty()) {
            return "give either -c SCRIPT or a command, not both";
        }
        auto commands = parse_script(*marks.script);
        if (!commands) {
            return commands.error;
        }
        // A script of blanks and comments parses without error but gives no commands, so it needs
        // its own refusal.
        if (commands.value->empty()) {
            return "-c: the script holds no command";
        }
        inv.source = script_source::inline_script;
        inv.commands = std::move(*commands.value);
    } else if (rest.empty()) {
        inv.source = script_source::standard_input;
    } else {
        // The source is left at its default, arguments, which is right for a command given as
        // words.
        auto cmd = parse_command(rest);
        if (!cmd) {
            return cmd.error;
        }
        inv.commands.push_back(std::move(*cmd.value));
    }
    return {};
}

} // namespace

parsed<invocation> parse_invocation(const std::vector<std::string>& words) {
    invocation inv;
    option_marks marks;
    std::size_t i = 0;
    // Global options stand anywhere before the command; the first word that is not an
    // option is the address, the next one starts the command.
    for (; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "-" or an empty word is too short to be an option, and after "--" nothing is read
        // as one, so an address may then begin with '-'.
        if (marks.options_done || word.size() < 2 || word[0] != '-') {
            if (!inv.address.empty()) {
                // Leaves i on the command's first word. In "host -q ls -x" the -q is still a
                // global option, but -x belongs to ls.
                break;
            }
            inv.address = word;
            continue;
        }
        if (auto error = take_option(words, i, inv.opts, marks); !error.empty()) {
            return fail<invocation>(error);
        }
    }
    // Help and version come before the remaining checks, so they work without an address; a wrong
    // option met earlier in the loop still fails.
    if (inv.opts.help || inv.opts.version) {
        return succeed(std::move(inv));
    }
    // Conflicts are checked after the loop so that the order of the options makes no difference.
    if (marks.proxy && marks.no_proxy) {
        return fail<invocation>("--proxy and --no-proxy exclude each other");
    }
    if (marks.passive && marks.active) {
        return fail<invocation>("--passive and --active exclude each other");
    }
    inv.opts.mode_given = marks.passive || marks.active;
    if (inv.address.empty()) {
        return fail<invocation>("missing server address (see vtftp --help)");
    }
    // When the loop ran to the end, i equals words.size() and rest is empty, which means standard
    // input unless -c was given.
    const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(i),
                                        words.end());
    if (auto error = take_commands(marks, rest, inv); !error.empty()) {
        return fail<invocation>(error);
    }
    return succeed(std::move(inv));
}

// The backend choice and the command are parsed independently, so this is a separate check to make
// before running a command; with the system backend it refuses nothing.
std::string backend_refusal(const options& opts, const command& cmd) {
    if (opts.backend == backend_kind::socket && !socket_backend_serves(cmd.what)) {
        return std::string(verb_name(cmd.what)) +
               " works through the system engine only: use --backend system";
    }
    return {};
}

} // namespace vt::tool
