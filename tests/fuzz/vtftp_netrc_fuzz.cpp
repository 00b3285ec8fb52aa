// libFuzzer target: arbitrary text as a ~/.netrc file, asked for a few hosts with and
// without a user. What is found must come from the text, and asking again with the login
// found must find the same account.
#include "netrc.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::string_view host : {"ftp.example.org", "localhost", "", "a"}) {
        for (const std::optional<std::string>& user :
             {std::optional<std::string>{}, std::optional<std::string>{"anonymous"}}) {
            const auto account = vt::tool::find_netrc_account(text, host, user);
            if (!account)
                continue;
            for (const std::optional<std::string>& field : {account->login, account->password})
                if (field)
                    require(field->size() <= text.size());
            if (user && account->login)
                require(*account->login == *user);
            if (account->login) {
                const auto again = vt::tool::find_netrc_account(text, host, account->login);
                require(again && again->login == account->login);
            }
        }
    }
    return 0;
}
