// Reading of ~/.netrc, the account file FTP clients share: "machine HOST login USER
// password SECRET" entries, a "default" entry for every other host, and "macdef"
// macros (skipped: they run to the next empty line).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vt::tool {

struct netrc_account {
    std::optional<std::string> login;
    std::optional<std::string> password;
};

// The account for host in the file's text. With a user, only an entry with that login
// (or without a login) matches; the first matching "machine" entry wins, else the
// "default" entry. Tokens are separated by blanks and line ends; "..." quotes a token
// with blanks, a backslash escaping the next character inside it.
std::optional<netrc_account> find_netrc_account(std::string_view text, std::string_view host,
                                                const std::optional<std::string>& user);

} // namespace vt::tool
