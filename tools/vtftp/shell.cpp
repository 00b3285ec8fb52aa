// Reading the shell's lines through libedit, and help from the usage text.
#include "shell.hpp"

#include "usage.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <editline/readline.h>

namespace vt::tool {

namespace {

constexpr int history_entries = 1000;

// "  get REMOTE [LOCAL]   download ..." and its continuation lines, for each command of
// the usage text's command list.
struct help_entry {
    std::string name;
    std::string text;
};

std::vector<help_entry> help_entries() {
    std::vector<help_entry> entries;
    const std::string_view usage = usage_text;
    auto start = usage.find("\nCommands:\n");
    if (start == std::string_view::npos) {
        return entries;
    }
    start += std::strlen("\nCommands:\n");
    while (start < usage.size()) {
        const auto end = usage.find('\n', start);
        const std::string_view line = usage.substr(start, end - start);
        start = end == std::string_view::npos ? usage.size() : end + 1;
        if (line.empty()) {
            break;
        }
        if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ') {
            const auto word_end = line.find(' ', 2);
            entries.push_back({std::string(line.substr(2, word_end - 2)), std::string(line)});
        } else if (!entries.empty()) {
            entries.back().text += "\n" + std::string(line);
        }
    }
    return entries;
}

char* next_command_name(const char* text, int state) {
    static std::vector<help_entry> names;
    static std::size_t index = 0;
    if (state == 0) {
        names = help_entries();
        names.push_back({"help", ""});
        names.push_back({"quit", ""});
        index = 0;
    }
    const std::size_t length = std::strlen(text);
    while (index < names.size()) {
        const std::string& name = names[index++].name;
        if (name.compare(0, length, text) == 0) {
            return strdup(name.c_str());
        }
    }
    return nullptr;
}

char** complete(const char* text, int start, int /*end*/) {
    // Command names complete in the first word only; remote names are not looked up.
    rl_attempted_completion_over = 1;
    return start == 0 ? rl_completion_matches(text, next_command_name) : nullptr;
}

std::string history_path() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return {};
    }
    return std::string(home) + "/.vtftp_history";
}

} // namespace

line_input::line_input() : FInteractive(isatty(STDIN_FILENO) != 0) {
    if (!FInteractive) {
        return;
    }
    // The prompt and the editing go to standard error, so that standard output carries
    // only what the commands print.
    rl_instream = stdin;
    rl_outstream = stderr;
    rl_readline_name = "vtftp";
    rl_attempted_completion_function = complete;
    using_history();
    stifle_history(history_entries);
    FHistoryPath = history_path();
    if (!FHistoryPath.empty()) {
        read_history(FHistoryPath.c_str());
    }
}

line_input::~line_input() {
    if (!FInteractive || FHistoryPath.empty()) {
        return;
    }
    // The history can hold names a user typed: readable by its owner only.
    const int fd = ::open(FHistoryPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
        write_history(FHistoryPath.c_str());
    }
}

std::optional<std::string> line_input::read(const char* prompt) {
    if (!FInteractive) {
        std::string line;
        if (!std::getline(std::cin, line)) {
            return std::nullopt;
        }
        return line;
    }
    char* typed = readline(prompt);
    if (typed == nullptr) {
        return std::nullopt;
    }
    std::string line(typed);
    std::free(typed);
    if (line.find_first_not_of(" \t") != std::string::npos) {
        add_history(line.c_str());
    }
    return line;
}

std::string help_text(std::string_view topic) {
    const auto entries = help_entries();
    std::string text;
    if (topic.empty()) {
        text = "Commands (help COMMAND for one of them):\n";
        for (const auto& entry : entries) {
            text += entry.text.substr(0, entry.text.find('\n')) + "\n";
        }
        text += "  help [COMMAND]           this list, or what COMMAND does\n"
                "  quit                     end the session\n";
        return text;
    }
    for (const auto& entry : entries) {
        if (entry.name == topic) {
            return entry.text + "\n";
        }
    }
    return {};
}

bool asks_for_help(std::string_view line, std::string& topic) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return false;
    }
    line.remove_prefix(first);
    const auto word_end = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, word_end);
    if (word != "help" && word != "?") {
        return false;
    }
    topic.clear();
    if (word_end != std::string_view::npos) {
        std::string_view rest = line.substr(word_end);
        const auto a = rest.find_first_not_of(" \t");
        if (a != std::string_view::npos) {
            rest.remove_prefix(a);
            topic = std::string(rest.substr(0, rest.find_first_of(" \t")));
        }
    }
    return true;
}

} // namespace vt::tool
