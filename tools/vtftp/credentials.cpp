// Choosing the account and reading the password.
#include "credentials.hpp"

#include "netrc.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace vt::tool {

namespace {

// Chooses the account for a server and reads passwords from their sources. read_credential_sources
// gathers the environment and ~/.netrc, and choose_account ranks them against the address without
// any input or output of its own. If it sets needs_prompt, a password is still wanted, and
// prompt_password can read one from the terminal with echo off.
bool is_anonymous(const std::string& user) {
    std::string lower;
    for (char c : user) {
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return lower.empty() || lower == "anonymous" || lower == "ftp";
}

// Restores the terminal's settings when the prompt ends, however it ends.
class echo_off {
public:
    explicit echo_off(int fd) : FFd(fd) {
        // Fails when fd is no terminal; the object then changes and restores nothing.
        FActive = tcgetattr(fd, &FSaved) == 0;
        if (FActive) {
            termios quiet = FSaved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // ECHONL still shows the final newline, so later output starts on a fresh line.
            quiet.c_lflag |= ECHONL;
            // TCSANOW keeps what was typed ahead: flushing it could swallow the password
            // of a user (or a script) that types as soon as the prompt shows.
            tcsetattr(fd, TCSANOW, &quiet);
        }
    }
    ~echo_off() {
        if (FActive) {
            tcsetattr(FFd, TCSANOW, &FSaved);
        }
    }
    echo_off(const echo_off&) = delete;
    echo_off& operator=(const echo_off&) = delete;

private:
    int FFd;
    termios FSaved{};
    bool FActive = false;
};

} // namespace

// The user comes from the address, then netrc; the password from the address, then the
// environment, then netrc. The first source that is set wins, even if empty.
account_choice choose_account(const server_address& address, const credential_sources& sources) {
    account_choice choice;
    std::optional<netrc_account> netrc;
    if (sources.netrc_text) {
        netrc = find_netrc_account(*sources.netrc_text, address.host, address.user);
    }
    if (address.user) {
        choice.user = *address.user;
    } else if (netrc && netrc->login) {
        choice.user = *netrc->login;
    }
    if (address.password) {
        choice.password = *address.password;
        choice.warnings.push_back("the password in the address can be seen by other users "
                                  "(process list, shell history); prefer VTFTP_PASSWORD or "
                                  "~/.netrc");
    } else if (sources.env_password) {
        choice.password = *sources.env_password;
    } else if (netrc && netrc->password) {
        choice.password = *netrc->password;
        if (sources.netrc_exposed) {
            choice.warnings.push_back("~/.netrc can be read by other users; chmod 600 it");
        }
    } else if (!is_anonymous(choice.user)) {
        choice.needs_prompt = true;
    }
    return choice;
}

credential_sources read_credential_sources() {
    credential_sources sources;
    if (const char* env = std::getenv("VTFTP_PASSWORD")) {
        sources.env_password = env;
    }
    const char* home = std::getenv("HOME");
    // An empty HOME would turn the path into "/.netrc", so it counts as unset.
    if (home == nullptr || *home == '\0') {
        return sources;
    }
    const std::string path = std::string(home) + "/.netrc";
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return sources;
    }
    std::ostringstream text;
    text << file.rdbuf();
    sources.netrc_text = text.str();
    struct stat info {};
    // Any group or other permission bit counts: mode 0640 sets the flag, 0600 does not.
    if (stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        sources.netrc_exposed = true;
    }
    return sources;
}

std::optional<std::string> prompt_password(const std::string& prompt) {
    if (isatty(STDIN_FILENO) == 0) {
        return std::nullopt;
    }
    // Echo goes off before the prompt shows, so nothing typed after it is echoed.
    echo_off guard(STDIN_FILENO);
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    std::string line;
    char c = 0;
    for (;;) {
        // Reads single bytes, so input after the newline stays for later readers.
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n <= 0) {
            // End of input or an error with nothing typed gives no password, whereas a bare Enter
            // returns an empty one.
            return line.empty() ? std::nullopt : std::optional<std::string>(line);
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

} // namespace vt::tool
