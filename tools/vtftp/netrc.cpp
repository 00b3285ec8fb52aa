// The ~/.netrc reader.
#include "netrc.hpp"

#include <vector>

namespace vt::tool {

namespace {

// Looks up the login and password for a host in the text of a ~/.netrc file. The tokenizer splits
// the text into words, read_entries groups them into entries in file order, and find_netrc_account
// picks the first that fits, with default entries as the second choice. Nothing is kept between
// calls, so each lookup parses the text again.
class tokenizer {
public:
    explicit tokenizer(std::string_view text) : FText(text) {}

    // The next token, or nothing at the end of the text.
    std::optional<std::string> next() {
        skip_blanks();
        // Uses >= because an unclosed quote leaves FPos one past the end of the text.
        if (FPos >= FText.size()) {
            return std::nullopt;
        }
        std::string out;
        if (FText[FPos] == '"') {
            ++FPos;
            while (FPos < FText.size() && FText[FPos] != '"') {
                // Inside quotes a backslash makes the next character literal, so "a\"b" yields
                // a"b. Outside quotes backslashes are ordinary characters.
                if (FText[FPos] == '\\' && FPos + 1 < FText.size()) {
                    ++FPos;
                }
                out += FText[FPos++];
            }
            ++FPos; // the closing quote
            return out;
        }
        while (FPos < FText.size() && !is_blank(FText[FPos])) {
            out += FText[FPos++];
        }
        return out;
    }

    // Skips a macro body: everything up to and including the next empty line.
    void skip_macro() {
        // next() stops before the blank that ends a token, so FPos is still on the newline after
        // the macro's name. An empty body, "macdef x" followed by an empty line, is therefore
        // recognised. Without an empty line the macro runs to the end of the text.
        const auto end = FText.find("\n\n", FPos);
        FPos = end == std::string_view::npos ? FText.size() : end + 2;
    }

private:
    static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    void skip_blanks() {
        while (FPos < FText.size() && is_blank(FText[FPos])) {
            ++FPos;
        }
    }

    std::string_view FText;
    std::size_t FPos = 0;
};

// Host names compare without regard to ASCII letter case.
bool same_host(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

struct entry {
    bool is_default = false;
    std::string machine;
    netrc_account account;
};

// Words that match no branch are skipped one at a time, as are login and the like before the first
// entry. A keyword at the very end of the text gets no value, and a machine without a name gets an
// empty one.
std::vector<entry> read_entries(std::string_view text) {
    std::vector<entry> entries;
    tokenizer tokens(text);
    while (auto word = tokens.next()) {
        if (*word == "machine") {
            entries.push_back({false, tokens.next().value_or(""), {}});
        } else if (*word == "default") {
            entries.push_back({true, {}, {}});
        } else if (*word == "macdef") {
            tokens.next(); // the macro's name
            tokens.skip_macro();
        } else if (!entries.empty() && (*word == "login" || *word == "password" ||
                                        *word == "account" || *word == "port")) {
            // The value is consumed for account and port too, although it is not stored; otherwise
            // it would be read as the next keyword.
            auto value = tokens.next();
            if (*word == "login") {
                entries.back().account.login = value;
            } else if (*word == "password") {
                entries.back().account.password = value;
            }
        }
    }
    return entries;
}

} // namespace

std::optional<netrc_account> find_netrc_account(std::string_view text, std::string_view host,
                                                const std::optional<std::string>& user) {
    const auto entries = read_entries(text);
    // An entry without a login fits any user, and without a requested user any entry fits. Asking
    // for "bob" skips an entry whose login is "amy"; this comparison respects case.
    auto matches = [&](const entry& e) {
        return !user || !e.account.login || *e.account.login == *user;
    };
    for (const auto& e : entries) {
        if (!e.is_default && same_host(e.machine, host) && matches(e)) {
            return e.account;
        }
    }
    // A second pass, so a default entry is used only when no machine entry fits, wherever it
    // stands in the file.
    for (const auto& e : entries) {
        if (e.is_default && matches(e)) {
            return e.account;
        }
    }
    return std::nullopt;
}

} // namespace vt::tool
