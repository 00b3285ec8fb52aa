// vtftp's command line: options, commands and their flags, scripts.
#include "args.hpp"

#include <gtest/gtest.h>

namespace vt::tool {
namespace {

// Feeds word lists to parse_invocation and script text to parse_script and split_commands, then
// checks the outcome, which tests true when it holds a value and otherwise carries an error text.
// The value is therefore read only after an assertion that parsing succeeded. split_commands
// yields plain words per command, while parse_script yields commands with their flags and
// arguments set apart. words_of builds both the input words and the expected arguments, so the two
// compare as equal vectors of strings.
std::vector<std::string> words_of(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
}

// Options are taken on either side of the address, with the value as the next word or after '='.
// "gate:2121" is split at the colon, and the port stays text.
TEST(VtftpCommandLine, OptionsBeforeAndAfterTheAddressReachTheOptions) {
    auto inv = parse_invocation(words_of(
        {"--backend", "socket", "-q", "ftp://h", "--proxy=gate:2121", "--active", "ls", "pub"}));
    ASSERT_TRUE(inv) << inv.error;
    const options& o = inv.value->opts;
    EXPECT_EQ(o.backend, backend_kind::socket);
    EXPECT_TRUE(o.quiet);
    EXPECT_FALSE(o.passive);
    EXPECT_EQ(o.proxy, proxy_choice::given);
    EXPECT_EQ(o.proxy_host, "gate");
    EXPECT_EQ(o.proxy_port, "2121");
    EXPECT_EQ(inv.value->address, "ftp://h");
    // An assertion rather than an expectation, since the next lines index the first command.
    ASSERT_EQ(inv.value->commands.size(), 1u);
    EXPECT_EQ(inv.value->commands[0].what, verb::ls);
    EXPECT_EQ(inv.value->commands[0].args, words_of({"pub"}));
}

TEST(VtftpCommandLine, DefaultsArePassiveSystemBackendAndSystemProxy) {
    auto inv = parse_invocation(words_of({"host", "--proxy", "gate", "ls"}));
    ASSERT_TRUE(inv) << inv.error;
    EXPECT_EQ(inv.value->opts.backend, backend_kind::system);
    EXPECT_TRUE(inv.value->opts.passive);
    EXPECT_EQ(inv.value->opts.family, ip_family::any);
    EXPECT_EQ(inv.value->opts.retries, 0u);
    EXPECT_EQ(inv.value->opts.limit_rate, 0u);
    EXPECT_FALSE(inv.value->opts.proxy_port.has_value()) << "no port: the library's default";

    // A second parse is needed here: the first one names a proxy, which replaces the default proxy
    // choice.
    auto plain = parse_invocation(words_of({"host", "ls"}));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain.value->opts.proxy, proxy_choice::system_settings);
}

TEST(VtftpCommandLine, GlobalOptionsTakeTheirValues) {
    auto inv =
        parse_invocation(words_of({"-6", "--timeout", "9", "--connect-timeout=4", "-v", "--trace",
                                   "t.log", "--retry", "3", "--limit-rate", "1.5M", "h", "ls"}));
    ASSERT_TRUE(inv) << inv.error;
    const options& o = inv.value->opts;
    EXPECT_EQ(o.family, ip_family::v6);
    EXPECT_EQ(o.timeout, "9");
    EXPECT_EQ(o.connect_timeout, "4");
    EXPECT_TRUE(o.verbose);
    EXPECT_EQ(o.trace_file, "t.log");
    EXPECT_EQ(o.retries, 3u);
    // 1.5 times 1048576, as M counts in units of 1024 * 1024.
    EXPECT_EQ(o.limit_rate, 1572864u);
}

// A suffix multiplies by 1024 or 1024 * 1024 in either case, so "200k" is 204800, and a fraction
// is applied before the result is a whole count: "0.5k" is 512.
TEST(VtftpCommandLine, RatesTakeKAndMSuffixes) {
    EXPECT_EQ(parse_rate("500"), 500u);
    EXPECT_EQ(parse_rate("200k"), 204800u);
    EXPECT_EQ(parse_rate("2K"), 2048u);
    EXPECT_EQ(parse_rate("1M"), 1048576u);
    EXPECT_EQ(parse_rate("0.5k"), 512u);
    // "0" is refused as a given rate, although limit_rate is 0 when the option is absent. The last
    // entry would come to about 1.05e19 bytes, more than a signed 64-bit count holds.
    for (const char* bad : {"", "0", "k", "1.k", "-5", "5x", "1.2345M", "9999999999999M"}) {
        EXPECT_FALSE(parse_rate(bad)) << bad;
    }
}

TEST(VtftpCommandLine, CommandFlagsAreTheirOwnAndOthersAreRefused) {
    // A flag a command does not take is wrong usage, not a file name; after "--" it is one.
    auto refused = parse_invocation(words_of({"host", "get", "-r", "local"}));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error.find("get: unknown option '-r'"), std::string::npos) << refused.error;
    auto named = parse_invocation(words_of({"host", "get", "--", "-r", "local"}));
    ASSERT_TRUE(named) << named.error;
    EXPECT_EQ(named.value->commands[0].args, words_of({"-r", "local"}));

    // One script covers the flags of several commands at once. A lone "-" is kept as an argument,
    // not read as a flag, and the quotes around *.tmp are gone from the parsed pattern.
    auto cmds = parse_script("get -c a -; put --append - b; mkdir -p x/y; ls -l --json d; "
                             "mirror -R --parallel 8 --delete --only-newer --dry-run "
                             "--exclude '*.tmp' --exclude=.git src dst; quote SITE -x y");
    ASSERT_TRUE(cmds) << cmds.error;
    const auto& c = *cmds.value;
    // Guards the indexing below: six commands, c[0] to c[5], in the order written.
    ASSERT_EQ(c.size(), 6u);
    EXPECT_TRUE(c[0].resume);
    EXPECT_EQ(c[0].args, words_of({"a", "-"}));
    EXPECT_TRUE(c[1].append);
    EXPECT_EQ(c[1].args, words_of({"-", "b"}));
    EXPECT_TRUE(c[2].parents);
    EXPECT_TRUE(c[3].long_list);
    EXPECT_TRUE(c[3].json);
    EXPECT_TRUE(c[4].reverse);
    EXPECT_EQ(c[4].parallel, 8u);
    EXPECT_TRUE(c[4].delete_extra && c[4].only_newer && c[4].dry_run);
    // A repeated --exclude adds to the list instead of replacing it, and both ways of giving the
    // value end up there in order.
    EXPECT_EQ(c[4].excludes, words_of({"*.tmp", ".git"}));
    EXPECT_EQ(c[4].args, words_of({"src", "dst"}));
    EXPECT_EQ(c[5].args, words_of({"SITE", "-x", "y"})) << "quote passes every word on";
}

TEST(VtftpCommandLine, WithoutCommandOrScriptCommandsComeFromStandardInput) {
    auto inv = parse_invocation(words_of({"host"}));
    ASSERT_TRUE(inv) << inv.error;
    // The empty command list alone is no error; source tells the caller where the commands are to
    // come from.
    EXPECT_EQ(inv.value->source, script_source::standard_input);
    EXPECT_TRUE(inv.value->commands.empty());
}

// Without --help, a line lacking an address fails with "missing server address", the first row of
// the wrong-usage table.
TEST(VtftpCommandLine, HelpNeedsNoAddress) {
    auto inv = parse_invocation(words_of({"--help"}));
    ASSERT_TRUE(inv) << inv.error;
    EXPECT_TRUE(inv.value->opts.help);
}

TEST(VtftpCommandLine, WrongUsageIsRefusedWithItsReason) {
    struct bad_case {
        std::vector<std::string> words;
        // Only a part of the message, so the wording around it can change without touching the
        // table.
        std::string reason_part;
    };
    // The meaning of -c depends on its place: right after the address it introduces a script,
    // after get or put it is that command's own flag. A script is checked as a whole before
    // anything is returned, so "ls; get" is refused for its second command although the first is
    // fine.
    const std::vector<bad_case> cases{
        {{}, "missing server address"},
        {{"--backend", "tcp", "h", "ls"}, "--backend takes"},
        {{"--backend"}, "--backend takes"},
        {{"--proxy"}, "--proxy needs"},
        {{"--proxy", "gate:0", "h", "ls"}, "not a port"},
        {{"--proxy", ":21", "h", "ls"}, "needs a host"},
        {{"--proxy", "g", "--no-proxy", "h", "ls"}, "exclude each other"},
        {{"--passive", "--active", "h", "ls"}, "exclude each other"},
        {{"--frobnicate", "h", "ls"}, "unknown option"},
        {{"h", "fetch", "x"}, "unknown command 'fetch'"},
        {{"h", "get"}, "usage: get [-c] REMOTE [LOCAL|-]"},
        {{"h", "put", "-"}, "needs a REMOTE"},
        {{"h", "rm", "-"}, "'-' is no name"},
        {{"h", "put", "-c", "--append", "a"}, "exclude each other"},
        {{"h", "mirror", "--parallel", "0", "a"}, "--parallel takes"},
        {{"h", "mirror", "--exclude"}, "--exclude needs"},
        {{"h", "ls", "-l=3"}, "takes no value"},
        {{"-4", "-6", "h", "ls"}, "exclude each other"},
        {{"--timeout", "0", "h", "ls"}, "--timeout takes"},
        {{"--connect-timeout", "x", "h", "ls"}, "--connect-timeout takes"},
        {{"--retry", "-1", "h", "ls"}, "--retry takes"},
        {{"--limit-rate", "fast", "h", "ls"}, "--limit-rate takes"},
        {{"--trace", "", "h", "ls"}, "--trace needs"},
        {{"h", "mv", "a"}, "usage: mv OLD NEW"},
        {{"h", "rm", "a", "b"}, "usage: rm FILE"},
        {{"h", "rm", ""}, "empty name"},
        {{"h", "find", "--deep"}, "find: unknown option"},
        {{"h", "pwd", "x"}, "usage: pwd"},
        {{"h", "-c"}, "-c needs a script"},
        {{"h", "-c", "ls", "ls"}, "not both"},
        {{"h", "-c", " ; ;"}, "holds no command"},
        {{"h", "-c", "ls; get"}, "usage: get"},
        {{"h", "-c", "get 'open"}, "unterminated"},
    };
    for (const auto& c : cases) {
        auto inv = parse_invocation(c.words);
        // Brackets keep word borders and empty words visible in a failure: the words h, rm and ""
        // print as [h][rm][].
        std::string joined;
        for (const auto& w : c.words) {
            joined += "[" + w + "]";
        }
        ASSERT_FALSE(inv) << joined;
        EXPECT_NE(inv.error.find(c.reason_part), std::string::npos) << joined << ": " << inv.error;
    }
}

TEST(VtftpScript, SplitsCommandsAtSemicolonsAndLineEndsOutsideQuotes) {
    struct split_case {
        std::string text;
        std::vector<std::vector<std::string>> commands;
    };
    const std::vector<split_case> cases{
        {"ls; get a b", {{"ls"}, {"get", "a", "b"}}},
        {"ls\nmkdir  x\r\n", {{"ls"}, {"mkdir", "x"}}},
        {"put 'my file;1' \"a \\\"b\\\"\"", {{"put", "my file;1", "a \"b\""}}},
        {"rm a\\ b\\;c", {{"rm", "a b;c"}}},
        {"rm 'it\\s'", {{"rm", "it\\s"}}},
        {"rm ''", {{"rm", ""}}},
        {"# a comment; rm x\nls", {{"ls"}}},
        {"ls # lists; rm x", {{"ls"}}},
        {"rm a#b", {{"rm", "a#b"}}},
        {" ;; \n ", {}},
    };
    for (const auto& c : cases) {
        auto split = split_commands(c.text);
        ASSERT_TRUE(split) << c.text << ": " << split.error;
        EXPECT_EQ(*split.value, c.commands) << c.text;
    }
    // Both texts end too early: a backslash with nothing after it to escape, and a double quote
    // that is never closed.
    EXPECT_FALSE(split_commands("rm x\\"));
    EXPECT_FALSE(split_commands("rm \"x"));
}

} // namespace
} // namespace vt::tool
