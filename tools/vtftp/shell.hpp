// The interactive shell's input: line editing, history and completion of command names
// (libedit) when standard input is a terminal, plain lines otherwise; and the help that
// the shell's `help` command prints.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vt::tool {

class line_input {
public:
    line_input();
    ~line_input(); // saves the history of an interactive shell
    line_input(const line_input&) = delete;
    line_input& operator=(const line_input&) = delete;

    bool interactive() const { return FInteractive; }
    // The next line without its line end; nothing at the end of the input.
    std::optional<std::string> read(const char* prompt);

private:
    bool FInteractive;
    std::string FHistoryPath; // empty: no history file
};

// The help for `help` (all commands, one line each) or `help COMMAND` (that command's
// description), taken from the usage text; empty for an unknown command.
std::string help_text(std::string_view topic);

// True when the line asks for help ("help", "help get", "?"); topic gets the command.
bool asks_for_help(std::string_view line, std::string& topic);

} // namespace vt::tool
