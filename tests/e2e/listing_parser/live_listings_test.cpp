// Listings fetched live from pyftpdlib (LIST and MLSD) and vsftpd ("LIST -a") over a
// directory of known files: every line must give the entry the directory holds, the
// server's own "." and ".." must give none, and nothing may be left unread.
#include "ftp_protocol/listing_parser.hpp"
#include "support/files.hpp"
#include "support/net.hpp"
#include "support/peers.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <sstream>

namespace vt::test {
namespace {

using platform::wininet::listing_entry;
using platform::wininet::parse_list_line;
using platform::wininet::parse_mlsd_line;

struct known_file {
    bool is_directory = false;
    bool is_link = false;
    bool read_only = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0; // as set, in whole seconds
};

void set_mtime(const std::filesystem::path& path, std::int64_t when) {
    const timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A directory with a file of each kind: recent ones (listed with a time of day) and old
// ones (listed with a year), a name with blanks and one that looks like a link.
std::map<std::string, known_file> fill(const std::filesystem::path& root, std::int64_t now) {
    const std::int64_t recent = now - now % 60 - 3 * 3600 + 17; // seconds show in MLSD only
    const std::int64_t old = now - 400 * 86400;
    const std::map<std::string, known_file> files = {
        {"plain.txt", {false, false, false, 6, recent}},
        {"a b.txt", {false, false, false, 1234, old}},
        {"name -> arrow", {false, false, false, 2, recent - 60}},
        {"readonly.txt", {false, false, true, 3, recent - 120}},
        {".hidden", {false, false, false, 1, recent - 180}},
        {"pub", {true, false, false, 0, recent - 240}},
        {"old dir", {true, false, false, 0, old - 86400}},
        {"link", {false, true, false, 9, recent - 300}},
    };
    for (const auto& [name, file] : files) {
        const auto path = root / name;
        if (file.is_directory)
            std::filesystem::create_directory(path);
        else if (file.is_link)
            std::filesystem::create_symlink("plain.txt", path);
        else
            write_file(path, std::string(file.size, 'x'));
        if (file.read_only)
            std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
        set_mtime(path, file.modified);
    }
    return files;
}

void expect_ok(const std::optional<std::string>& reply, char first_digit) {
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->front(), first_digit) << *reply;
}

// Logs in, opens a passive data connection and returns what the command sent over it.
std::string fetch(const peer& server, const std::string& user, const std::string& password,
                  const std::string& command) {
    raw_client control(server.address(), server.port());
    expect_ok(control.read_reply(), '2');
    control.send_line("USER " + user);
    const auto user_reply = control.read_reply();
    if (user_reply && user_reply->front() == '3') { // vsftpd lets anonymous in at once
        control.send_line("PASS " + password);
        expect_ok(control.read_reply(), '2');
    } else {
        expect_ok(user_reply, '2');
    }
    control.send_line("PASV");
    const auto pasv = control.read_reply();
    expect_ok(pasv, '2');
    // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)."; the port is the last two numbers.
    std::string numbers = pasv->substr(pasv->find('(') + 1);
    numbers = numbers.substr(0, numbers.find(')'));
    std::replace(numbers.begin(), numbers.end(), ',', ' ');
    std::istringstream in(numbers);
    int part[6] = {};
    for (int& p : part)
        in >> p;
    raw_client data(server.address(), static_cast<std::uint16_t>(part[4] * 256 + part[5]));
    control.send_line(command);
    expect_ok(control.read_reply(), '1');
    auto text = data.read_to_end();
    expect_ok(control.read_reply(), '2');
    return text.value_or("");
}

void check_listing(const std::string& text, bool mlsd, std::int64_t now,
                   const std::map<std::string, known_file>& files) {
    std::map<std::string, listing_entry> seen;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        const auto entry = mlsd ? parse_mlsd_line(line) : parse_list_line(line, now);
        const bool dot_entry = line.ends_with(" .\r") || line.ends_with(" ..\r") ||
                               line.ends_with(" .") || line.ends_with(" ..");
        if (dot_entry) {
            EXPECT_FALSE(entry.has_value());
            continue;
        }
        ASSERT_TRUE(entry.has_value());
        EXPECT_TRUE(seen.emplace(entry->name, *entry).second) << "listed twice";
    }
    ASSERT_EQ(seen.size(), files.size()) << text;
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        const auto it = seen.find(name);
        ASSERT_NE(it, seen.end()) << text;
        const listing_entry& entry = it->second;
        EXPECT_EQ(entry.is_directory, file.is_directory);
        EXPECT_EQ(entry.hidden, name.front() == '.');
        // pyftpdlib's MLSD follows links: size and time are the target's.
        if (mlsd && file.is_link)
            continue;
        if (!file.is_directory) {
            EXPECT_EQ(entry.size, file.size);
        }
        // MLSD shows seconds; LIST shows minutes, or just the day for old entries.
        std::int64_t shown = file.modified;
        if (!mlsd)
            shown = now - file.modified > 180 * 86400 ? shown - shown % 86400 : shown - shown % 60;
        EXPECT_EQ(entry.modified_unix, shown);
        // LIST shows links and modes; pyftpdlib's MLSD shows the permissions of the
        // login, and root may write everything.
        if (!mlsd) {
            EXPECT_EQ(entry.is_link, file.is_link);
            EXPECT_EQ(entry.read_only, file.read_only);
        }
    }
}

TEST(LiveListings, EveryLineOfRealServersGivesTheEntryItShows) {
    const std::int64_t now = std::time(nullptr);
    {
        SCOPED_TRACE("pyftpdlib");
        pyftpd_server server;
        const auto files = fill(server.root(), now);
        check_listing(fetch(server, "test", "secret", "LIST"), false, now, files);
        check_listing(fetch(server, "test", "secret", "MLSD"), true, now, files);
    }
    {
        SCOPED_TRACE("vsftpd");
        vsftpd_server server;
        const auto files = fill(server.root(), now);
        check_listing(fetch(server, "anonymous", "guest@", "LIST -a"), false, now, files);
    }
}

} // namespace
} // namespace vt::test
