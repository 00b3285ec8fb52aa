// Where the account's password comes from: the address, VTFTP_PASSWORD, ~/.netrc, or a
// prompt without echo. The password is never printed anywhere.
#pragma once

#include "address.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vt::tool {

struct credential_sources {
    std::optional<std::string> env_password; // VTFTP_PASSWORD
    std::optional<std::string> netrc_text;   // the contents of ~/.netrc
    bool netrc_exposed = false;              // other users may read ~/.netrc
};

struct account_choice {
    std::string user;     // empty: anonymous, the library's default account
    std::string password; // empty with an anonymous account: the library's default
    bool needs_prompt = false;
    std::vector<std::string> warnings;
};

// Picks the user and password in this order: the address, then VTFTP_PASSWORD, then
// the ~/.netrc entry for the host (which may also name the user). A named account
// without a password from any of them needs a prompt; "anonymous" and "ftp" do not.
// Warns about a password in the address, and about one taken from a ~/.netrc that
// other users can read.
account_choice choose_account(const server_address& address, const credential_sources& sources);

// Reads the sources of this process: VTFTP_PASSWORD and $HOME/.netrc.
credential_sources read_credential_sources();

// Prompts on standard error and reads one line from standard input with echo off.
// Nothing when standard input is not a terminal or the input ended.
std::optional<std::string> prompt_password(const std::string& prompt);

} // namespace vt::tool
