// Directory searches against MLSD and LIST servers: entries, attributes, sizes, times,
// patterns, single files and the end of the enumeration.
#include "engine_fixture.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

namespace vt::test {
namespace {

using vt::platform::GetLastError;
namespace fs = std::filesystem;
using namespace std::chrono;

// Turns a FILETIME, counted in 100 ns ticks since 1601, into Unix seconds so it can be compared
// with the time put on the files. 116444736000000000 ticks divide down to 11644473600 s, less the
// offset that is 0, the start of 1970. The division drops any part of a second.
std::int64_t unix_of(const VT_FTP_FILETIME& t) {
    // The high half is widened before the shift; a 32-bit value cannot be shifted by 32.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000000) - 11644473600;
}

// Result of one whole search. If the first call fails, entries stays empty and end_error stays 0.
// Entries are keyed by name, so a name listed twice would show up once here.
struct found {
    std::map<std::string, wi::WIN32_FIND_DATAA> entries;
    DWORD first_error = 0; // of FtpFindFirstFileA, 0 when it found something
    DWORD end_error = 0;   // of the InternetFindNextFileA that ended it
};

// Runs a search to its end and closes the handle before returning, which lets the next search
// start on the same connection.
found find_all(HINTERNET conn, const char* search) {
    found f;
    wi::WIN32_FIND_DATAA data;
    const HINTERNET h = wi::FtpFindFirstFileA(conn, search, &data, wi::INTERNET_FLAG_RELOAD, 0);
    if (h == 0) {
        f.first_error = GetLastError();
        return f;
    }
    // The first call has already filled data, so the body runs before the first
    // InternetFindNextFileA; a plain while loop would lose the first entry.
    do {
        f.entries[data.cFileName] = data;
    } while (wi::InternetFindNextFileA(h, &data));
    // Read before the close, so that it is the error that ended the enumeration and not one left
    // by InternetCloseHandle.
    f.end_error = GetLastError();
    EXPECT_TRUE(wi::InternetCloseHandle(h));
    return f;
}

// Reduces a result to its names, sorted, so a comparison does not depend on the order in which a
// server lists.
std::set<std::string> names(const found& f) {
    std::set<std::string> out;
    for (const auto& [name, data] : f.entries) {
        out.insert(name);
    }
    return out;
}

// A directory of a million entries, as hard links to a few empty files (a file takes
// 65,000 links at most): names, not a million inodes. LIST gives some 60 MB for it.
// A directory of its own for the server's root, on a memory file system when there is
// one: making and removing a million names on a disk takes tens of seconds.
struct scratch_root {
    scratch_root() {
        fs::path base = fs::temp_directory_path();
        std::error_code ec;
        // The error_code form makes a missing /dev/shm give false instead of throwing, and the
        // ordinary temporary directory stays in use.
        if (fs::is_directory("/dev/shm", ec) &&
            fs::space("/dev/shm", ec).available > 512ull * 1024 * 1024) {
            base = "/dev/shm";
        }
        std::string pattern = (base / "vt-many.XXXXXX").string();
        // mkdtemp writes the chosen name over the XXXXXX in place, so it needs a writable string,
        // and pattern holds the real path afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed in " + base.string());
        }
        path = pattern;
        // mkdtemp creates the directory with mode 0700. This opens it to 0755, so a server process
        // under another user can enter and list it.
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    // The error_code form does not throw on a file system error, which in a destructor would end
    // the test program.
    ~scratch_root() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

TEST(FindLargeDirectory, AMillionEntriesAllList) {
    constexpr std::size_t count = 1'000'000;
    // Declared before the server, so it is destroyed after it: the tree goes away only when the
    // server object is gone.
    scratch_root root;
    vsftpd_server server({.root = root.path});
    const fs::path dir = root.path / "many";
    fs::create_directories(dir);
    fs::path source;
    for (std::size_t i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%07zu", i);
        // A new source file every 60,000 names stays under the link limit. Index 0 makes the first
        // one, so source is set before any link; the last of the 17 starts at 960,000 and serves
        // the remaining 40,000 names.
        if (i % 60'000 == 0) {
            source = dir / name;
            write_file(source, "");
        } else {
            fs::create_hard_link(source, dir / name);
        }
    }
    engine_connection c(server.address(), server.port(), {.passive = true});
    ASSERT_EQ(c.error, 0u) << last_reply();

    // One flag for each index, so a repeated name is caught as it arrives without keeping a
    // million strings.
    std::vector<bool> seen(count);
    std::size_t found = 0;
    wi::WIN32_FIND_DATAA data;
    const HINTERNET h = wi::FtpFindFirstFileA(c.conn, "many", &data, wi::INTERNET_FLAG_RELOAD, 0);
    ASSERT_NE(h, 0u) << GetLastError() << " " << last_reply();
    do {
        const std::string name = data.cFileName;
        // These two checks must stop the test, not just record a failure: the index is used on
        // seen right after. "f0000042" has 8 characters and gives 42.
        ASSERT_EQ(name.size(), 8u) << name;
        const std::size_t i = std::stoul(name.substr(1));
        ASSERT_LT(i, count) << name;
        EXPECT_FALSE(seen[i]) << name;
        seen[i] = true;
        ++found;
    } while (wi::InternetFindNextFileA(h, &data));
    EXPECT_EQ(GetLastError(), vt::platform::ERROR_NO_MORE_FILES);
    EXPECT_TRUE(wi::InternetCloseHandle(h));
    // With no index repeated and each below count, an equal total means that no entry is missing.
    EXPECT_EQ(found, count);
}

class Find : public ::testing::TestWithParam<server_kind> {};

TEST_P(Find, ListsEntriesWithTheirAttributesSizesAndTimes) {
    server_under_test server(GetParam());
    // Within the last six months, on a whole minute: LIST shows such times to the minute.
    const sys_seconds when = floor<minutes>(system_clock::now() - hours(50));
    const std::int64_t when_unix = duration_cast<seconds>(when.time_since_epoch()).count();
    // last_write_time takes a file_clock time, hence the conversion from the system clock.
    const auto set_time = [&](const fs::path& p) {
        fs::last_write_time(p, file_clock::from_sys(when));
    };
    write_file(server.root / "a.txt", std::string(10, 'a'));
    write_file(server.root / "b.log", std::string(2000, 'b'));
    write_file(server.root / "with space.txt", "s");
    fs::create_directory(server.root / "pub");
    fs::create_directory(server.root / "empty");
    write_file(server.root / "pub" / "inner.txt", "inner");
    {
        // Sparse: the size beyond 4 GiB costs no disk.
        std::ofstream big(server.root / "big.bin");
    }
    // 5,000,000,000 is 1 * 4,294,967,296 + 705,032,704, the two halves expected of the entry's
    // size further down.
    fs::resize_file(server.root / "big.bin", 5000000000ULL);
    // Times are set last: writing inner.txt changes the time of pub, and resizing changes that of
    // big.bin. The directory "empty" is left out, as its time is not checked.
    for (const char* name : {"a.txt", "b.log", "with space.txt", "pub", "big.bin"}) {
        set_time(server.root / name);
    }
    server.hand_over();
    engine_connection c(server, true);
    ASSERT_EQ(c.error, 0u) << last_reply();

    const found all = find_all(c.conn, nullptr);
    ASSERT_EQ(all.first_error, 0u) << last_reply();
    EXPECT_EQ(all.end_error, vt::platform::ERROR_NO_MORE_FILES);
    EXPECT_EQ(names(all), (std::set<std::string>{"a.txt", "b.log", "with space.txt", "pub", "empty",
                                                 "big.bin"}));
    const auto& a = all.entries.at("a.txt");
    EXPECT_EQ(a.dwFileAttributes, wi::FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(a.nFileSizeLow, 10u);
    EXPECT_EQ(a.nFileSizeHigh, 0u);
    EXPECT_EQ(unix_of(a.ftLastWriteTime), when_unix);
    EXPECT_EQ(all.entries.at("b.log").nFileSizeLow, 2000u);
    // Only the directory bit is tested here, so other attributes may stand beside it, while a.txt
    // above must be exactly NORMAL.
    EXPECT_EQ(all.entries.at("pub").dwFileAttributes & wi::FILE_ATTRIBUTE_DIRECTORY,
              wi::FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(unix_of(all.entries.at("pub").ftLastWriteTime), when_unix);
    const auto& big = all.entries.at("big.bin");
    EXPECT_EQ(big.nFileSizeHigh, 1u);
    EXPECT_EQ(big.nFileSizeLow, 705032704u);

    // Searches: patterns, directories, single files, and nothing found.
    struct row {
        const char* search;
        std::set<std::string> expected;
    };
    // A directory's name lists what is in it, a file's name gives that one file, and the names
    // come back without the path: "pub/inner.txt" gives "inner.txt".
    const row rows[] = {
        {"*.txt", {"a.txt", "with space.txt"}},
        {"?.log", {"b.log"}},
        {"pub", {"inner.txt"}},
        {"/pub", {"inner.txt"}},
        {"pub/*.txt", {"inner.txt"}},
        {"a.txt", {"a.txt"}},
        {"pub/inner.txt", {"inner.txt"}},
        {"with space.txt", {"with space.txt"}},
    };
    for (const row& r : rows) {
        const found f = find_all(c.conn, r.search);
        EXPECT_EQ(f.first_error, 0u) << r.search << ": " << last_reply();
        EXPECT_EQ(names(f), r.expected) << r.search;
    }
    EXPECT_EQ(find_all(c.conn, "a.txt").entries.at("a.txt").nFileSizeLow, 10u);

    // "empty" exists but holds nothing. A search without a result fails in the first call with
    // ERROR_NO_MORE_FILES, and no handle is left to close.
    for (const char* nothing : {"*.none", "empty", "pub/*.log"}) {
        const found f = find_all(c.conn, nothing);
        EXPECT_EQ(f.first_error, vt::platform::ERROR_NO_MORE_FILES) << nothing;
    }
    // A path that does not exist: some servers refuse the listing, others list nothing.
    const found missing = find_all(c.conn, "nowhere/x.txt");
    EXPECT_TRUE(missing.first_error == vt::platform::ERROR_NO_MORE_FILES ||
                missing.first_error == wi::ERROR_INTERNET_EXTENDED_ERROR)
        << missing.first_error;

    // The working directory counts for a search without a path.
    ASSERT_TRUE(wi::FtpSetCurrentDirectoryA(c.conn, "pub"));
    // Comes last because the change of directory stays with the connection and would shift the
    // relative searches above.
    EXPECT_EQ(names(find_all(c.conn, "")), (std::set<std::string>{"inner.txt"}));
}

TEST_P(Find, AFindHandleHoldsTheConnectionUntilClosed) {
    server_under_test server(GetParam());
    write_file(server.root / "one", "1");
    server.hand_over();
    engine_connection c(server, true);
    ASSERT_EQ(c.error, 0u) << last_reply();

    wi::WIN32_FIND_DATAA data;
    const HINTERNET find = wi::FtpFindFirstFileA(c.conn, nullptr, &data, 0, 0);
    ASSERT_NE(find, 0u) << last_reply();
    EXPECT_STREQ(data.cFileName, "one");
    // The root holds a single file, so the second step is already the end.
    EXPECT_FALSE(wi::InternetFindNextFileA(find, &data));
    EXPECT_EQ(GetLastError(), vt::platform::ERROR_NO_MORE_FILES);
    // Reaching the end does not free the connection: a second search is refused until the first
    // handle is closed.
    EXPECT_EQ(wi::FtpFindFirstFileA(c.conn, nullptr, &data, 0, 0), 0u);
    EXPECT_EQ(GetLastError(), wi::ERROR_FTP_TRANSFER_IN_PROGRESS);
    EXPECT_FALSE(wi::InternetFindNextFileA(find, &data)); // still open, still at the end
    EXPECT_EQ(GetLastError(), vt::platform::ERROR_NO_MORE_FILES);
    EXPECT_TRUE(wi::InternetCloseHandle(find));
    EXPECT_FALSE(wi::InternetFindNextFileA(find, &data));
    EXPECT_EQ(GetLastError(), wi::ERROR_INVALID_HANDLE);
    // The find data pointer may be null when only the handle is wanted. A search that succeeds
    // also leaves the last error at 0, not the invalid handle error from just before.
    const HINTERNET again = wi::FtpFindFirstFileA(c.conn, "one", nullptr, 0, 0);
    EXPECT_NE(again, 0u) << GetLastError();
    EXPECT_EQ(GetLastError(), 0u);
    wi::InternetCloseHandle(again);
}

// Runs both tests against each kind of server, with the kind's name as the suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(Servers, Find,
                         ::testing::Values(server_kind::pyftpd_mlsd, server_kind::pyftpd_list,
                                           server_kind::vsftpd),
                         [](const auto& info) { return name_of(info.param); });

} // namespace
} // namespace vt::test
