// A listing text that finds no room is a failure of GetFTPDirectory, and the session
// goes on: the listing's find handle is closed all the same. The program replaces the
// global allocation functions so that large allocations of the test's thread can be
// made to fail; it is a program of its own for that reason.
#include "support/failing_allocations.hpp"
#include "system_session.hpp"

namespace vt::test {
namespace {

// Every allocation from this size fails while the listing is read. The engine's own
// records of the listing below stay under it (some 2 MiB at the most); the listing text
// of 60,000 lines needs more than 2.8 MB in one piece.
constexpr std::size_t large_allocation = 2560 * 1024;

TEST(SystemListingWithoutRoom, FailsAndTheSessionGoesOn) {
    std::string listing;
    for (int i = 0; i < 60'000; ++i) {
        listing += "-rw-r--r--   1 u g  5 Jan 02  2024 e" + std::to_string(100'000 + i) + "\r\n";
    }
    ftp_script s = logged_in_script();
    s.on("TYPE A").reply("200 ASCII");
    s.on("PASV").pasv();
    s.on("LIST").reply("150 Listing").send_data(listing).close_data().reply("226 Done");
    s.on("DELE other").reply("250 Deleted");
    s.on("QUIT").reply("221 Bye");
    scripted_server server(std::move(s));
    ASSERT_EQ(open_system_session(server.address(), server.port()), 0) << server.report();

    char* text = nullptr;
    std::int32_t length = -1;
    const std::int32_t result = [&] {
        large_allocations_fail no_room(large_allocation);
        return GetFTPDirectory("", &text, &length);
    }();
    EXPECT_EQ(result, -1) << server.report();
    EXPECT_EQ(length, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_NE(GetLastFTPError(), nullptr);
    // No find handle was left holding the connection.
    EXPECT_EQ(DeleteFTPFile("other"), 0) << last_response() << "\n" << server.report();
    FinalizeFTPSession();
    EXPECT_TRUE(server.wait_done()) << server.report();
}

} // namespace
} // namespace vt::test
