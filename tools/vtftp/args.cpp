// Parsing of vtftp's command line and scripts.
#include "args.hpp"

#include <array>
#include <charconv>

namespace vt::tool {

namespace {

// Turns the words of the command line, and script text, into an invocation of options, address and
// parsed commands. parse_invocation feeds words to take_option until a second plain word starts
// the command, then checks the clashes recorded in option_marks and hands the rest to
// take_commands. That sends the -c script through parse_script, or the remaining words through
// parse_command. parse_command is driven by the verb_rules table, which fixes the flags, word
// counts and usage text of each verb. Errors travel up as text: a non-empty string from some
// helpers, a parsed without a value from others.
struct verb_rule {
    verb what;
    std::string_view name;
    std::size_t min_args;
    std::size_t max_args;
    std::string_view flags; // the flags it takes, each followed by a blank
    std::string_view form;  // its usage
};

// Every verb with the number of words it takes besides its flags.
constexpr std::array<verb_rule, 19> verb_rules{{
    {verb::ls, "ls", 0, 1, "-l --json ", "ls [-l] [--json] [DIR]"},
    {verb::get, "get", 1, 2, "-c ", "get [-c] REMOTE [LOCAL|-]"},
    {verb::put, "put", 1, 2, "-c --append ", "put [-c] [--append] LOCAL|- [REMOTE]"},
    {verb::mget, "mget", 1, 1, "-c ", "mget [-c] GLOB"},
    {verb::mput, "mput", 1, 1, "-c ", "mput [-c] GLOB"},
    {verb::cd, "cd", 1, 1, "", "cd DIR"},
    {verb::pwd, "pwd", 0, 0, "", "pwd"},
    {verb::rm, "rm", 1, 1, "", "rm FILE"},
    {verb::rmdir, "rmdir", 1, 1, "", "rmdir DIR"},
    {verb::mkdir, "mkdir", 1, 1, "-p ", "mkdir [-p] DIR"},
    {verb::mv, "mv", 2, 2, "", "mv OLD NEW"},
    {verb::size, "size", 1, 1, "", "size FILE"},
    {verb::mtime, "mtime", 1, 1, "", "mtime FILE"},
    {verb::exists, "exists", 1, 1, "", "exists NAME"},
    {verb::isdir, "isdir", 1, 1, "", "isdir DIR"},
    {verb::find, "find", 0, 1, "--json ", "find [DIR] [--json]"},
    {verb::quote, "quote", 1, 64, "", "quote CMD [ARGS]"},
    {verb::mirror, "mirror", 1, 2, "-R --parallel= --delete --only-newer --dry-run --exclude= ",
     "mirror [-R] [--parallel N] [--delete] [--only-newer] [--dry-run] [--exclude GLOB] SRC "
     "[DST]"},
    {verb::can_write, "can-write", 1, 1, "", "can-write NAME"},
}};

// Looks the verb up by value. The fallback to the first row keeps the returned reference valid for
// a value that the table does not list.
const verb_rule& rule_of(verb what) {
    for (const auto& rule : verb_rules) {
        if (rule.what == what) {
            return rule;
        }
    }
    return verb_rules.front();
}

const verb_rule* rule_named(std::string_view name) {
    for (const auto& rule : verb_rules) {
        if (rule.name == name) {
            return &rule;
        }
    }
    return nullptr;
}

// Whether the verb takes the flag; takes_value: written "--name=" in the rule.
bool rule_has_flag(const verb_rule& rule, std::string_view flag, bool& takes_value) {
    std::string_view list = rule.flags;
    while (!list.empty()) {
        const auto end = list.find(' ');
        std::string_view one = list.substr(0, end);
        // Each flag in the table must end with a blank. Without it end would be npos, end + 1
        // would wrap to 0, nothing would be removed, and a flag that does not match would loop
        // forever.
        list.remove_prefix(end + 1);
        // For mirror, "--parallel=" sets takes_value and is then compared as "--parallel". After a
        // false return takes_value reflects just the last flag tried, so callers may use it only
        // after true.
        takes_value = !one.empty() && one.back() == '=';
        if (takes_value) {
            one.remove_suffix(1);
        }
        if (one == flag) {
            return true;
        }
    }
    return false;
}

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

// The whole text must be the number: from_chars skips no blanks and takes no plus sign, and the
// ptr test refuses "80x". The bounds refuse 0 and 65536.
bool valid_port(std::string_view text) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc{} && ptr == end && value >= 1 && value <= 65535;
}

// Splits "HOST[:PORT]" of --proxy; the port, when written, must be a valid one.
std::string parse_proxy(std::string_view text, options& opts) {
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
    // Returns nothing when a separate value is absent or empty, but an empty string for
    // "--trace=", so callers have to handle both. The two-word form moves i onto the value, and
    // the caller's loop then steps past it. The final substr relies on is_option having matched,
    // which guarantees an '=' right after the name.
    const std::string& word = words[i];
    if (word == name) {
        if (i + 1 >= words.size() || words[i + 1].empty()) {
            return std::nullopt;
        }
        return words[++i];
    }
    return word.substr(name.size() + 1);
}

// Demands '=' straight after the name, so that a longer word such as "--proxyfoo" is not taken for
// --proxy.
bool is_option(const std::string& word, std::string_view name) {
    return word == name || (word.size() > name.size() && word.compare(0, name.size(), name) == 0 &&
                            word[name.size()] == '=');
}

} // namespace

std::string_view verb_name(verb what) {
    return rule_of(what).name;
}

// Works in whole numbers to avoid floating-point rounding: "1.5M" gives w = 1 and f = 500, so the
// result is 1 * 1048576 + 500 * 1048576 / 1000 = 1572864. The suffix must be cut off before the
// number is split at the point.
std::optional<std::uint64_t> parse_rate(std::string_view text) {
    std::uint64_t scale = 1;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) {
        scale = 1024;
        text.remove_suffix(1);
    } else if (!text.empty() && (text.back() == 'm' || text.back() == 'M')) {
        scale = 1024 * 1024;
        text.remove_suffix(1);
    }
    // A whole number with an optional fraction, kept exact in thousandths.
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // A point needs digits on both sides, so ".5" and "5." are refused, as are more than three
    // decimals, which thousandths cannot hold.
    if (whole.empty() || (point != std::string_view::npos && fraction.empty()) ||
        fraction.size() > 3) {
        return std::nullopt;
    }
    std::uint64_t w = 0;
    auto [wp, we] = std::from_chars(whole.data(), whole.data() + whole.size(), w);
    // The cap of 2^40 keeps w * scale at 2^60 or less even with the M suffix, so the sum below
    // fits in 64 bits.
    if (we != std::errc{} || wp != whole.data() + whole.size() || w > (1ULL << 40)) {
        return std::nullopt;
    }
    std::uint64_t f = 0;
    if (!fraction.empty()) {
        auto [fp, fe] = std::from_chars(fraction.data(), fraction.data() + fraction.size(), f);
        if (fe != std::errc{} || fp != fraction.data() + fraction.size()) {
            return std::nullopt;
        }
        // Pads to thousandths: "5" becomes 500 and "25" becomes 250.
        for (std::size_t i = fraction.size(); i < 3; ++i) {
            f *= 10;
        }
    }
    // The division comes last, since f / 1000 alone would be 0. Rates under one byte round down to
    // 0 and are refused: "0.5" gives 500 * 1 / 1000 = 0.
    const std::uint64_t bytes = w * scale + f * scale / 1000;
    if (bytes == 0) {
        return std::nullopt;
    }
    return bytes;
}

// Works in two steps: the loop sorts words into flags and arguments by the verb's rule, then the
// checks after it judge the whole command. The count has to wait because flags may stand before,
// between or after the arguments, as in "find DIR --json".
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
    const std::string name(rule->name);
    auto usage = [&] { return fail<command>("usage: " + std::string(rule->form)); };
    bool flags_done = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // quote passes every word on; "-" alone is standard input or output.
        if (flags_done || cmd.what == verb::quote || word.size() < 2 || word[0] != '-') {
            cmd.args.push_back(word);
            continue;
        }
        if (word == "--") {
            flags_done = true;
            continue;
        }
        const auto eq = word.find('=');
        // With no '=' eq is npos and the flag is the whole word; "--exclude=*.o" is cut to
        // "--exclude". Short flags are looked up whole, so a cluster such as "-lc" is not split.
        const std::string flag = word.substr(0, eq);
        bool takes_value = false;
        if (!rule_has_flag(*rule, flag, takes_value)) {
            return fail<command>(name + ": unknown option '" + word +
                                 "' (usage: " + std::string(rule->form) + ")");
        }
        std::string value;
        if (takes_value) {
            if (eq != std::string::npos) {
                value = word.substr(eq + 1);
            } else if (i + 1 < words.size()) {
                // Steps i onto the value so the loop does not read it again as an argument. The
                // next word is taken even if it starts with '-'.
                value = words[++i];
            } else {
                return fail<command>(name + ": " + flag + " needs a value");
            }
        } else if (eq != std::string::npos) {
            return fail<command>(name + ": " + flag + " takes no value");
        }
        // The chain has no final else, because rule_has_flag has already refused what the verb
        // does not take. A flag added to verb_rules also needs a branch here, or it would be
        // accepted and ignored.
        if (flag == "-l") {
            cmd.long_list = true;
        } else if (flag == "--json") {
            cmd.json = true;
        } else if (flag == "-c") {
            cmd.resume = true;
        } else if (flag == "--append") {
            cmd.append = true;
        } else if (flag == "-p") {
            cmd.parents = true;
        } else if (flag == "-R") {
            cmd.reverse = true;
        } else if (flag == "--delete") {
            cmd.delete_extra = true;
        } else if (flag == "--only-newer") {
            cmd.only_newer = true;
        } else if (flag == "--dry-run") {
            cmd.dry_run = true;
        } else if (flag == "--exclude") {
            if (value.empty()) {
                return fail<command>(name + ": --exclude needs a pattern");
            }
            cmd.excludes.push_back(value);
        } else if (flag == "--parallel") {
            unsigned n = 0;
            auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // An empty value fails too, as from_chars reports an error for it, and for "4x" ptr
            // stops at the x.
            if (ec != std::errc{} || ptr != value.data() + value.size() || n < 1 || n > 64) {
                return fail<command>(name + ": --parallel takes a number from 1 to 64");
            }
            cmd.parallel = n;
        }
    }
    if (cmd.args.size() < rule->min_args || cmd.args.size() > rule->max_args) {
        return usage();
    }
    if (cmd.resume && cmd.append) {
        return fail<command>(name + ": -c and --append exclude each other");
    }
    for (std::size_t i = 0; i < cmd.args.size(); ++i) {
        if (cmd.args[i].empty()) {
            return fail<command>(name + ": an empty name is not a path");
        }
        // "-" stands for a stream only as the target of get (i == 1) or the source of put (i ==
        // 0). Elsewhere it is refused, even after "--", except for quote, which passes its words
        // on.
        const bool dash_allowed = (cmd.what == verb::get && i == 1) ||
                                  (cmd.what == verb::put && i == 0) || cmd.what == verb::quote;
        if (cmd.args[i] == "-" && !dash_allowed) {
            return fail<command>(name + ": '-' is no name here (usage: " + std::string(rule->form) +
                                 ")");
        }
    }
    // args[0] can be read here because the count check above guarantees put at least one argument.
    if (cmd.what == verb::put && cmd.args[0] == "-" && cmd.args.size() < 2) {
        return fail<command>("put: from standard input it needs a REMOTE name");
    }
    return succeed(std::move(cmd));
}

// A single pass with two pieces of state: quote holds the open quote character or 0, and in_word
// tells a started word from none. The branch order carries the rules: text inside '...' is tested
// first, so backslashes, blanks and ';' stay as they are there.
parsed<std::vector<std::vector<std::string>>> split_commands(std::string_view text) {
    using result = std::vector<std::vector<std::string>>;
    // Starts with one empty command so that commands.back() exists for the first word.
    result commands(1);
    std::string word;
    bool in_word = false;
    char quote = 0;
    auto end_word = [&] {
        // in_word decides, not word.empty(), so that '' or "" yields an empty word instead of
        // vanishing.
        if (in_word) {
            commands.back().push_back(std::move(word));
            word.clear();
            in_word = false;
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == '\'' && c != '\'') {
            word += c;
        } else if (c == '\\' && quote != '\'') {
            if (i + 1 >= text.size()) {
                return fail<result>("a backslash ends the script");
            }
            // Takes the next character whatever it is, so an escaped ';' or blank joins the word.
            // The ++i keeps the loop from seeing it again as a separator.
            word += text[++i];
            in_word = true;
        } else if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            // A quote may open inside a word, and closing it does not end the word: a'b c'd is the
            // single word "ab cd".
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
                // Stops before the line end, so the next turn of the loop sees it and closes the
                // command.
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
    end_word();
    std::erase_if(commands, [](const auto& words) { return words.empty(); });
    return succeed(std::move(commands));
}

// The first bad command fails the whole script and the ones parsed before it are dropped, so a
// caller gets either the complete list or an error.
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
    std::optional<std::string> script;
    // These marks record that a flag was seen. opts keeps only the last choice: after "--proxy
    // gate --no-proxy" it says direct, and the clash would go unnoticed without them.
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
    } else if (word == "-4" || word == "-6") {
        // Repeating the same flag is allowed. With family already v4, "-6" makes the two sides
        // true and false, so it is refused.
        if (opts.family != ip_family::any && (opts.family == ip_family::v4) != (word == "-4")) {
            return "-4 and -6 exclude each other";
        }
        opts.family = word == "-4" ? ip_family::v4 : ip_family::v6;
    } else if (word == "-v" || word == "--verbose") {
        opts.verbose = true;
    } else if (is_option(word, "--timeout") || is_option(word, "--connect-timeout")) {
        const bool connect = is_option(word, "--connect-timeout");
        const std::string_view name = connect ? "--connect-timeout" : "--timeout";
        const auto value = option_value(words, i, name);
        unsigned seconds = 0;
        const auto* end = value ? value->data() + value->size() : nullptr;
        // A number too large for unsigned leaves seconds at 0, which the lower bound then refuses.
        // The text is what gets stored; the number serves only this check.
        if (!value || value->empty() || std::from_chars(value->data(), end, seconds).ptr != end ||
            seconds < 1 || seconds > 86400) {
            return std::string(name) + " takes whole seconds from 1 to 86400";
        }
        (connect ? opts.connect_timeout : opts.timeout) = *value;
    } else if (is_option(word, "--trace")) {
        const auto value = option_value(words, i, "--trace");
        if (!value || value->empty()) {
            return "--trace needs a FILE";
        }
        opts.trace_file = *value;
    } else if (is_option(word, "--retry")) {
        const auto value = option_value(words, i, "--retry");
        unsigned n = 0;
        const auto* end = value ? value->data() + value->size() : nullptr;
        if (!value || value->empty() || std::from_chars(value->data(), end, n).ptr != end ||
            n > 100) {
            return "--retry takes a number from 0 to 100";
        }
        opts.retries = n;
    } else if (is_option(word, "--limit-rate")) {
        const auto value = option_value(words, i, "--limit-rate");
        const auto rate = value ? parse_rate(*value) : std::nullopt;
        if (!rate) {
            return "--limit-rate takes bytes per second, with k or M: --limit-rate 500k";
        }
        opts.limit_rate = *rate;
    } else if (word == "--tls") {
        opts.tls = true;
    } else if (word == "--insecure") {
        opts.insecure = true;
    } else if (is_option(word, "--cacert")) {
        const auto value = option_value(words, i, "--cacert");
        if (!value || value->empty()) {
            return "--cacert needs a FILE of CA certificates";
        }
        opts.cacert = *value;
    } else if (word == "-c") {
        if (i + 1 >= words.size()) {
            return "-c needs a script: -c 'CMD; CMD; ...'";
        }
        if (marks.script) {
            return "-c given twice";
        }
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
        // A script of nothing but blanks, ';' or comments parses without error to an empty list,
        // so it has to be refused separately.
        if (commands.value->empty()) {
            return "-c: the script holds no command";
        }
        inv.source = script_source::inline_script;
        inv.commands = std::move(*commands.value);
    } else if (rest.empty()) {
        inv.source = script_source::standard_input;
    } else {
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
        // A second plain word ends the loop with i still on it. Flags after the verb, such as the
        // -c in "host get -c f", are thus left to parse_command, while a -c before the verb
        // introduces a script.
        if (marks.options_done || word.size() < 2 || word[0] != '-') {
            if (!inv.address.empty()) {
                break;
            }
            inv.address = word;
            continue;
        }
        if (auto error = take_option(words, i, inv.opts, marks); !error.empty()) {
            return fail<invocation>(error);
        }
    }
    // Help and version need no address, so this return must come before the checks below. A
    // malformed option met in the loop still fails first.
    if (inv.opts.help || inv.opts.version) {
        return succeed(std::move(inv));
    }
    if (marks.proxy && marks.no_proxy) {
        return fail<invocation>("--proxy and --no-proxy exclude each other");
    }
    if (marks.passive && marks.active) {
        return fail<invocation>("--passive and --active exclude each other");
    }
    if (inv.address.empty()) {
        return fail<invocation>("missing server address (see vtftp --help)");
    }
    const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(i),
                                        words.end());
    if (auto error = take_commands(marks, rest, inv); !error.empty()) {
        return fail<invocation>(error);
    }
    return succeed(std::move(inv));
}

} // namespace vt::tool
