// A listing whose entries find no room is a failure, never a part of the listing passed
// off as the whole, and the connection stays in step with the server. The program
// replaces the global allocation functions so that large allocations of the test's
// thread can be made to fail; it is a program of its own for that reason.
#include "scripted_fixture.hpp"
#include "support/failing_allocations.hpp"

namespace vt::test {
namespace {

using vt::platform::GetLastError;

// Every allocation from this size fails while the listing is read.
constexpr std::size_t large_allocation = 4 * 1024 * 1024;

TEST(ListingWithoutRoom, FailsAndKeepsTheConnectionInStep) {
    // 200,000 entries: their records need more than 4 MiB in one piece.
    std::string listing;
    for (int i = 0; i < 200'000; ++i) {
        listing += "-rw-r--r--   1 u g  5 Jan 02  2024 entry" + std::to_string(i) + "\r\n";
    }
    ftp_script s = logged_in();
    s.on("TYPE A").reply("200 ASCII");
    s.on("PASV").pasv();
    s.on("LIST").reply("150 Listing").offer_data(listing).reply("226 Done");
    s.on("PWD").reply("257 \"/\"");
    scripted_server server(std::move(s));
    engine_connection c(server.address(), server.port(), scripted_login());
    ASSERT_EQ(c.error, 0u) << server.report();

    HINTERNET find = 0;
    DWORD error = 0;
    {
        large_allocations_fail no_room(large_allocation);
        wi::WIN32_FIND_DATAA data;
        find = wi::FtpFindFirstFileA(c.conn, nullptr, &data, 0, 0);
        error = GetLastError();
    }
    EXPECT_EQ(find, 0u);
    EXPECT_EQ(error, vt::platform::ERROR_NOT_ENOUGH_MEMORY);
    // The listing's final reply was taken: the next command gets its own.
    char path[16] = {};
    DWORD length = sizeof path;
    EXPECT_TRUE(wi::FtpGetCurrentDirectoryA(c.conn, path, &length))
        << GetLastError() << " " << last_reply() << "\n"
        << server.report();
    EXPECT_STREQ(path, "/");
}

} // namespace
} // namespace vt::test
