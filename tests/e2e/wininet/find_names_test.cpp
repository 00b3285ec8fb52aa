// Which listing entries a search gives, for what no real server lists on demand: names
// longer than a find block holds, and listings of other systems (VMS with a name alone on
// its line, DOS) read through the engine line by line.
#include "scripted_fixture.hpp"

#include <set>

namespace vt::test {
namespace {

using vt::platform::GetLastError;

std::set<std::string> find_names(HINTERNET conn) {
    std::set<std::string> names;
    wi::WIN32_FIND_DATAA data;
    const HINTERNET h = wi::FtpFindFirstFileA(conn, nullptr, &data, wi::INTERNET_FLAG_RELOAD, 0);
    if (h == 0) {
        ADD_FAILURE() << "find failed: " << GetLastError() << " " << last_reply();
        return names;
    }
    do {
        names.insert(data.cFileName);
    } while (wi::InternetFindNextFileA(h, &data));
    EXPECT_EQ(GetLastError(), vt::platform::ERROR_NO_MORE_FILES);
    EXPECT_TRUE(wi::InternetCloseHandle(h));
    return names;
}

ftp_script listing_script(const std::string& listing) {
    ftp_script s = logged_in();
    s.on("TYPE A").reply("200 ASCII");
    s.on("PASV").pasv();
    s.on("LIST").reply("150 Listing").send_data(listing).close_data().reply("226 Done");
    return s;
}

TEST(FindNames, ANameLongerThanTheBlockIsNoEntry) {
    // Cut to 259 bytes the second name would name nothing on the server.
    const std::string fits(259, 'a');
    const std::string too_long(260, 'b');
    const std::string listing = "-rw-r--r-- 1 u g 1 Jan 02  2024 " + fits + "\r\n" +
                                "-rw-r--r-- 1 u g 2 Jan 02  2024 " + too_long + "\r\n" +
                                "-rw-r--r-- 1 u g 3 Jan 02  2024 short\r\n";
    scripted_server server(listing_script(listing));
    engine_connection c(server.address(), server.port(), scripted_login());
    ASSERT_EQ(c.error, 0u) << server.report();
    EXPECT_EQ(find_names(c.conn), (std::set<std::string>{fits, "short"})) << server.report();
}

TEST(FindNames, ReadsListingsOfOtherSystemsLineByLine) {
    const std::string listing = "Directory DISK$USER:[FTP]\r\n"
                                "\r\n"
                                "README.TXT;4          2  18-APR-2000 10:40:39.90\r\n"
                                "A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT;12\r\n"
                                "                     12/12  1-JAN-2001 00:00:00  [U,G]  "
                                "(RWED,RWED,RE,)\r\n"
                                "PUB.DIR;1             1  23-MAR-1999 08:12\r\n"
                                "\r\n"
                                "Total of 3 files, 15 blocks.\r\n";
    scripted_server server(listing_script(listing));
    engine_connection c(server.address(), server.port(), scripted_login());
    ASSERT_EQ(c.error, 0u) << server.report();
    EXPECT_EQ(
        find_names(c.conn),
        (std::set<std::string>{"README.TXT;4", "A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT;12", "PUB"}))
        << server.report();
}

TEST(FindNames, LinesCutAcrossTheReadsOfTheListingComeOutWhole) {
    // The engine takes lines from each piece of the listing as it arrives: a line, or
    // its CR LF, cut between two reads must still give the entry, and a listing that
    // ends without a line end still gives its last one.
    const std::string a = "-rw-r--r-- 1 u g 1 Jan 02  2024 alpha";
    const std::string b = "-rw-r--r-- 1 u g 2 Jan 02  2024 beta";
    const struct {
        const char* what;
        std::vector<std::string> pieces;
    } rows[] = {
        {"a line cut in its name", {a.substr(0, a.size() - 2), "ha\r\n" + b + "\r\n"}},
        {"a line cut in its columns", {a.substr(0, 12), a.substr(12) + "\r\n" + b + "\r\n"}},
        {"CR and LF in two reads", {a + "\r", "\n" + b + "\r\n"}},
        {"a read that ends a line", {a + "\r\n", b + "\r\n"}},
        {"LF-only line ends cut before the LF", {a, "\n" + b + "\n"}},
        {"no line end after the last line", {a + "\r\n" + b}},
        {"no line end, the last line cut", {a + "\r\n" + b.substr(0, 20), b.substr(20)}},
        {"a lone CR at the end", {a + "\r\n" + b + "\r"}},
        {"the last CR in a read of its own", {a + "\r\n" + b, "\r"}},
    };
    for (const auto& row : rows) {
        ftp_script s = logged_in();
        s.on("TYPE A").reply("200 ASCII");
        s.on("PASV").pasv();
        script_step& list = s.on("LIST").reply("150 Listing");
        for (const std::string& piece : row.pieces) {
            list.send_data(piece).delay(30ms);
        }
        list.close_data().reply("226 Done");
        scripted_server server(std::move(s));
        engine_connection c(server.address(), server.port(), scripted_login());
        ASSERT_EQ(c.error, 0u) << row.what << "\n" << server.report();
        EXPECT_EQ(find_names(c.conn), (std::set<std::string>{"alpha", "beta"})) << row.what << "\n"
                                                                                << server.report();
    }
}

} // namespace
} // namespace vt::test
