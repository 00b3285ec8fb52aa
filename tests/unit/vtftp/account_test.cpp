// Where the user and password come from: address, VTFTP_PASSWORD, ~/.netrc, prompt.
#include "credentials.hpp"
#include "netrc.hpp"

#include <gtest/gtest.h>

namespace vt::tool {
namespace {

// Checks two steps of finding an account: looking up a host and user in .netrc text, and choosing
// between the sources of a password. The rows hand .netrc text and the environment password over
// as plain values, to find_netrc_account and choose_account. The sample below serves the lookup
// rows, and its entry order matters: a lookup without a user takes the first entry for its host.
// The choice rows use a one-line text of their own.
constexpr const char* sample_netrc = R"(# accounts
machine files.example.org
    login alice
    password "open sesame"
machine FILES.example.org login bob password bobpw
macdef init
cd /pub
machine evil login mallory password fake

machine other.example port 2121 login carol password "a\"b"
default login anonymous password guest@
)";

TEST(VtftpNetrc, FindsTheEntryForHostAndUser) {
    struct lookup_case {
        const char* host;
        std::optional<std::string> user;
        // An empty login means that no entry may be found at all; the loop compares it with
        // whether a result came back.
        std::optional<std::string> login;
        std::optional<std::string> password;
    };
    // The default entry answers for unlisted hosts, but its login still has to fit: "nowhere"
    // without a user gives anonymous, while "nowhere" with "dave" gives nothing.
    const lookup_case cases[] = {
        {"files.example.org", {}, "alice", "open sesame"},
        {"files.example.org", "bob", "bob", "bobpw"}, // host names ignore case
        {"other.example", {}, "carol", "a\"b"},
        {"nowhere", {}, "anonymous", "guest@"},
        {"nowhere", "dave", {}, {}},
        // "machine evil" sits inside a macro body and is no entry.
        {"evil", {}, "anonymous", "guest@"},
    };
    for (const auto& c : cases) {
        auto account = find_netrc_account(sample_netrc, c.host, c.user);
        ASSERT_EQ(account.has_value(), c.login.has_value()) << c.host;
        if (account) {
            EXPECT_EQ(account->login, c.login) << c.host;
            EXPECT_EQ(account->password, c.password) << c.host;
        }
    }
    EXPECT_FALSE(find_netrc_account("", "h", std::nullopt));
    // The text ends where the machine's name should follow, which has to end the search without an
    // entry.
    EXPECT_FALSE(find_netrc_account("machine", "h", std::nullopt));
}

server_address address_of(const char* host, std::optional<std::string> user,
                          std::optional<std::string> password = {}) {
    server_address a;
    a.host = host;
    a.user = std::move(user);
    a.password = std::move(password);
    return a;
}

TEST(VtftpAccount, PasswordSourcesInOrder) {
    const std::string netrc = "machine h login alice password fromnetrc\n";
    struct choice_case {
        const char* what;
        server_address address;
        // In order: the password from the environment, the .netrc text, and whether others can
        // read that file.
        credential_sources sources;
        std::string user;
        std::string password;
        bool prompt;
        std::size_t warnings;
    };
    const std::vector<choice_case> cases{
        {"address first, with a warning",
         address_of("h", "alice", "inurl"),
         {"fromenv", netrc, false},
         "alice",
         "inurl",
         false,
         1},
        {"then the environment",
         address_of("h", "alice"),
         {"fromenv", netrc, false},
         "alice",
         "fromenv",
         false,
         0},
        {"then .netrc, which also names the user",
         address_of("h", {}),
         {{}, netrc, false},
         "alice",
         "fromnetrc",
         false,
         0},
        {"a readable .netrc warns",
         address_of("h", "alice"),
         {{}, netrc, true},
         "alice",
         "fromnetrc",
         false,
         1},
        {"another user in .netrc does not match",
         address_of("h", "bob"),
         {{}, netrc, false},
         "bob",
         "",
         true,
         0},
        {"no user: anonymous, no prompt",
         address_of("x", {}),
         {{}, netrc, false},
         "",
         "",
         false,
         0},
        {"anonymous by name: no prompt",
         address_of("x", "Anonymous"),
         {},
         "Anonymous",
         "",
         false,
         0},
        {"ftp by name: no prompt", address_of("x", "ftp"), {}, "ftp", "", false, 0},
    };
    for (const auto& c : cases) {
        const account_choice got = choose_account(c.address, c.sources);
        EXPECT_EQ(got.user, c.user) << c.what;
        EXPECT_EQ(got.password, c.password) << c.what;
        EXPECT_EQ(got.needs_prompt, c.prompt) << c.what;
        EXPECT_EQ(got.warnings.size(), c.warnings) << c.what;
        for (const auto& w : got.warnings) {
            // Searching for an empty string succeeds at position 0, so a row without a password
            // searches for a control byte instead, which no warning should hold.
            EXPECT_EQ(w.find(c.password.empty() ? "\x01" : c.password), std::string::npos)
                << "a warning shows the password: " << w;
        }
    }
}

} // namespace
} // namespace vt::tool
