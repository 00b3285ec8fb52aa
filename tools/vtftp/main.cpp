// vtftp: the command-line FTP client over the library's C API.
#include "address.hpp"
#include "args.hpp"
#include "commands.hpp"
#include "credentials.hpp"
#include "interrupt.hpp"
#include "shell.hpp"
#include "terminal_text.hpp"
#include "usage.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef VTFTP_VERSION
// Drives the client from command line to exit status. run parses the arguments and address,
// refuses what the backend cannot do, settles the account, opens one session and runs the commands
// from the command line or from standard input. Usage problems are found before connecting where
// possible, though commands on standard input are checked as they are read. The status comes from
// the last command run, unless an interrupt overrides it.
#define VTFTP_VERSION "unknown"
#endif

namespace {

using namespace vt::tool;

int usage_error(const std::string& message) {
    std::fprintf(stderr, "vtftp: %s\n", message.c_str());
    return exit_usage;
}

// Overwrites the password written in the address word of the command line, so that it
// no longer shows in the process list once the arguments are parsed.
void hide_password(int argc, char** argv, const std::string& address_word) {
    // Searches argv itself, because the parsed words are copies and changing them would not alter
    // the process list.
    for (int i = 1; i < argc; ++i) {
        if (address_word != argv[i]) {
            continue;
        }
        char* word = argv[i];
        char* at = std::strrchr(word, '@');
        char* start = std::strstr(word, "://");
        // Skips the scheme so that its colon is not taken for the one before the password.
        start = start != nullptr ? start + 3 : word;
        char* colon = at != nullptr ? std::strchr(start, ':') : nullptr;
        if (colon != nullptr && colon < at) {
            std::memset(colon + 1, '*', static_cast<std::size_t>(at - colon - 1));
        }
        return;
    }
}

int run_commands_from_stdin(ftp_session& session) {
    line_input input;
    const bool interactive = input.interactive();
    int status = exit_ok;
    for (;;) {
        auto line = input.read("vtftp> ");
        if (!line) {
            break;
        }
        if (interactive) {
            std::string topic;
            if (asks_for_help(*line, topic)) {
                const std::string text = help_text(topic);
                if (text.empty()) {
                    std::fprintf(stderr, "vtftp: no command '%s' (help lists them)\n",
                                 one_line(topic).c_str());
                } else {
                    std::fputs(text.c_str(), stdout);
                    std::fflush(stdout);
                }
                continue;
            }
            const auto first = line->find_first_not_of(" \t");
            if (first != std::string::npos &&
                (line->compare(first, std::string::npos, "quit") == 0 ||
                 line->compare(first, std::string::npos, "exit") == 0)) {
                return status;
            }
        }
        auto commands = parse_script(*line);
        if (!commands) {
            std::fprintf(stderr, "vtftp: %s\n", commands.error.c_str());
            if (interactive) {
                continue;
            }
            return exit_usage;
        }
        for (const auto& cmd : *commands.value) {
            const outcome result = run_command(cmd, session);
            std::fflush(stdout);
            status = result.status;
            if (status == exit_interrupted || (!result.go_on && !interactive)) {
                return status;
            }
            if (!result.go_on) {
                break;
            }
        }
        if (interrupt_requested()) {
            return exit_interrupted;
        }
    }
    if (interactive) {
        std::fputc('\n', stderr);
    }
    return status;
}

int run(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    auto inv = parse_invocation(words);
    if (!inv) {
        return usage_error(inv.error + "\nTry 'vtftp --help'.");
    }
    if (inv.value->opts.help) {
        std::fputs(usage_text, stdout);
        return exit_ok;
    }
    if (inv.value->opts.version) {
        std::printf("vtftp %s\n", VTFTP_VERSION);
        return exit_ok;
    }
    std::string error;
    const auto address = parse_address(inv.value->address, error);
    if (!address) {
        return usage_error(error);
    }
    hide_password(argc, argv, inv.value->address);
    // A path in the address: a file to download, or with a final '/' a directory to
    // list; with commands, a directory to start in.
    std::vector<command> commands = inv.value->commands;
    script_source source = inv.value->source;
    std::optional<command> start_in;
    if (!address->path.empty() && address->path != "/") {
        const std::string path = address->path.substr(1);
        const bool is_dir = path.back() == '/';
        if (source == script_source::standard_input && !is_dir) {
            commands = {command{verb::get, {path}}};
            source = script_source::arguments;
        } else if (source == script_source::standard_input) {
            commands = {command{verb::ls, {path}}};
            commands.front().long_list = true;
            source = script_source::arguments;
        } else if (is_dir) {
            start_in = command{verb::cd, {path}};
        } else {
            return usage_error("the address names the file " + one_line(path) +
                               ": give either a file in the address or a command");
        }
    }

    auto account = choose_account(*address, read_credential_sources());
    for (const auto& warning : account.warnings) {
        std::fprintf(stderr, "vtftp: warning: %s\n", warning.c_str());
    }
    if (account.needs_prompt) {
        auto typed = prompt_password("Password for " + one_line(account.user) + "@" +
                                     one_line(address->host) + ": ");
        if (!typed) {
            return usage_error("no password for " + one_line(account.user) +
                               ": set VTFTP_PASSWORD, add it to ~/.netrc or run from a terminal");
        }
        account.password = *typed;
    }

    install_interrupt_handler();
    const connect_spec spec{inv.value->opts, *address, account};
    ftp_session session(spec);
    if (const int status = session.open(); status != exit_ok) {
        return interrupt_requested() ? exit_interrupted : status;
    }
    if (start_in) {
        if (const outcome result = run_command(*start_in, session); !result.go_on) {
            return result.status;
        }
    }
    int status = exit_ok;
    if (source == script_source::standard_input) {
        status = run_commands_from_stdin(session);
    } else {
        for (const auto& cmd : commands) {
            if (interrupt_requested()) {
                break;
            }
            const outcome result = run_command(cmd, session);
            status = result.status;
            if (!result.go_on) {
                break;
            }
        }
    }
    if (interrupt_requested()) {
        std::fputs("vtftp: interrupted\n", stderr);
        return exit_interrupted;
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // A closed pipe on standard output shows up as a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // run returns instead of calling exit, so the session's destructor has run by the time the
    // output is flushed here.
    const int status = run(argc, argv);
    std::fflush(stdout);
    return status;
}
