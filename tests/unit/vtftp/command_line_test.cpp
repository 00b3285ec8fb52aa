// vtftp's command line: options, commands, scripts and the socket backend's refusals.
#include "args.hpp"

#include <gtest/gtest.h>

namespace vt::tool {
namespace {

// Builds the word list that parse_invocation takes and, in the checks, the argument list a command
// should end up with.
std::vector<std::string> words_of(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
}

// An option's value may be the next word, as with --backend, or follow an equals sign, as with
// --proxy. The first word that is neither is the address, and the next such word starts the
// command.
TEST(VtftpCommandLine, OptionsBeforeAndAfterTheAddressReachTheOptions) {
    auto inv = parse_invocation(words_of(
        {"--backend", "socket", "-q", "ftp://h", "--proxy=gate:2121", "--active", "ls", "pub"}));
    ASSERT_TRUE(inv) << inv.error;
    const options& o = inv.value->opts;
    EXPECT_EQ(o.backend, backend_kind::socket);
    EXPECT_TRUE(o.quiet);
    EXPECT_FALSE(o.passive);
    // Records that the mode was asked for, which the passive flag alone cannot tell, since passive
    // is also the default.
    EXPECT_TRUE(o.mode_given);
    EXPECT_EQ(o.proxy, proxy_choice::given);
    EXPECT_EQ(o.proxy_host, "gate");
    EXPECT_EQ(o.proxy_port, "2121");
    EXPECT_EQ(inv.value->address, "ftp://h");
    // Stops the test unless there is one command, because the next lines index into the list.
    ASSERT_EQ(inv.value->commands.size(), 1u);
    EXPECT_EQ(inv.value->commands[0].what, verb::ls);
    EXPECT_EQ(inv.value->commands[0].args, words_of({"pub"}));
}

TEST(VtftpCommandLine, DefaultsArePassiveSystemBackendAndSystemProxy) {
    auto inv = parse_invocation(words_of({"host", "--proxy", "gate", "ls"}));
    ASSERT_TRUE(inv) << inv.error;
    EXPECT_EQ(inv.value->opts.backend, backend_kind::system);
    EXPECT_TRUE(inv.value->opts.passive);
    EXPECT_FALSE(inv.value->opts.mode_given);
    EXPECT_FALSE(inv.value->opts.proxy_port.has_value()) << "no port: the library's default";

    // A second line without --proxy is needed, as the first one names a proxy and so cannot show
    // the default choice.
    auto plain = parse_invocation(words_of({"host", "ls"}));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain.value->opts.proxy, proxy_choice::system_settings);
}

TEST(VtftpCommandLine, CommandWordsAfterTheVerbAreNotOptions) {
    // Once the command starts, "-q" is a file name, not the quiet option.
    auto inv = parse_invocation(words_of({"host", "get", "-q", "local"}));
    ASSERT_TRUE(inv) << inv.error;
    EXPECT_FALSE(inv.value->opts.quiet);
    EXPECT_EQ(inv.value->commands[0].args, words_of({"-q", "local"}));
}

TEST(VtftpCommandLine, FindTakesItsFlagsInAnyOrder) {
    // Flags are taken out of the words wherever they stand, so that "pub" alone remains as the
    // argument.
    auto inv = parse_invocation(words_of({"host", "find", "--json", "pub", "--dirs", "--hidden"}));
    ASSERT_TRUE(inv) << inv.error;
    const command& cmd = inv.value->commands[0];
    EXPECT_EQ(cmd.args, words_of({"pub"}));
    EXPECT_TRUE(cmd.json);
    EXPECT_TRUE(cmd.dirs);
    EXPECT_TRUE(cmd.hidden);
    EXPECT_FALSE(cmd.system);
}

TEST(VtftpCommandLine, WithoutCommandOrScriptCommandsComeFromStandardInput) {
    auto inv = parse_invocation(words_of({"host"}));
    ASSERT_TRUE(inv) << inv.error;
    // The missing command is no error here: the source tells the caller where to read commands
    // from, and the list stays empty.
    EXPECT_EQ(inv.value->source, script_source::standard_input);
    EXPECT_TRUE(inv.value->commands.empty());
}

TEST(VtftpCommandLine, HelpNeedsNoAddress) {
    auto inv = parse_invocation(words_of({"--help"}));
    ASSERT_TRUE(inv) << inv.error;
    EXPECT_TRUE(inv.value->opts.help);
}

TEST(VtftpCommandLine, WrongUsageIsRefusedWithItsReason) {
    struct bad_case {
        std::vector<std::string> words;
        // Only a part of the message is compared, so the wording around it may change without
        // breaking the row.
        std::string reason_part;
    };
    // Commands are checked while parsing, before anything could run: "ls; get" is refused for its
    // second command although the first is complete. An empty file name is refused too, and so is
    // a script of nothing but separators.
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
        {{"h", "get"}, "usage: get REMOTE [LOCAL]"},
        {{"h", "mv", "a"}, "usage: mv OLD NEW"},
        {{"h", "rm", "a", "b"}, "usage: rm FILE"},
        {{"h", "rm", ""}, "empty name"},
        {{"h", "find", "--deep"}, "find: unknown option"},
        {{"h", "-c"}, "-c needs a script"},
        {{"h", "-c", "ls", "ls"}, "not both"},
        {{"h", "-c", " ; ;"}, "holds no command"},
        {{"h", "-c", "ls; get"}, "usage: get"},
        {{"h", "-c", "get 'open"}, "unterminated"},
    };
    for (const auto& c : cases) {
        auto inv = parse_invocation(c.words);
        std::string joined;
        // Brackets keep word borders and empty words visible in a failure message: the words h, rm
        // and "" print as [h][rm][].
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
    // Single quotes keep a backslash as it is, while double quotes and bare words let it escape
    // the next character. A # opens a comment only at the start of a word, and the comment
    // swallows semicolons up to the line end. Empty commands vanish, but '' remains as an empty
    // word, which splitting alone does not refuse.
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
    // A backslash with nothing after it and a quote left open both fail, instead of yielding a
    // shortened word.
    EXPECT_FALSE(split_commands("rm x\\"));
    EXPECT_FALSE(split_commands("rm \"x"));
}

TEST(VtftpBackends, SocketBackendRefusesTheSystemEngineOnlyCommands) {
    options socket;
    socket.backend = backend_kind::socket;
    // Left at its defaults, whose backend must accept every command in the table.
    options system;
    struct verb_case {
        const char* text;
        // Whether the socket backend can carry out the command; the four rows with false need the
        // system backend.
        bool socket_form;
    };
    const verb_case cases[] = {
        {"ls", true},       {"get r", true},   {"put l", true},        {"rm f", true},
        {"rmdir d", true},  {"mkdir d", true}, {"mv a b", true},       {"exists f", false},
        {"isdir d", false}, {"find", false},   {"can-write n", false},
    };
    for (const auto& c : cases) {
        // Goes through the script parser, so each text must also be a valid command with enough
        // arguments.
        auto cmds = parse_script(c.text);
        ASSERT_TRUE(cmds) << c.text;
        const command& cmd = cmds.value->at(0);
        EXPECT_TRUE(backend_refusal(system, cmd).empty()) << c.text;
        // An empty string means the command is accepted; otherwise it holds the reason.
        const std::string why = backend_refusal(socket, cmd);
        if (c.socket_form) {
            EXPECT_TRUE(why.empty()) << c.text << ": " << why;
        } else {
            // The refusal has to name the option that makes the command work, not just say no.
            EXPECT_NE(why.find("--backend system"), std::string::npos) << c.text << ": " << why;
        }
    }
}

} // namespace
} // namespace vt::tool
