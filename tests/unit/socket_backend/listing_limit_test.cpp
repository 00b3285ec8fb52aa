// The socket backend's listing limit: a listing longer than the limit fails with the
// engine's out-of-memory code and hands out nothing (never a listing cut short), the
// session goes on, and a listing of exactly the limit comes back whole. The backend is
// given a small limit here; the library's is 256 MiB.
#include "platform/kernel32.hpp"
#include "socket_backend/sockftp.hpp"
#include "support/files.hpp"
#include "support/scripted_server.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

constexpr std::size_t small_limit = 64 * 1024;

// Listing lines up to exactly `size` bytes, ending in CR LF.
std::string listing_of(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += "-rw-r--r-- 1 ftp ftp 1 Jan 01 00:00 file" + std::to_string(i) + "\r\n";
    text.resize(size - 2);
    text += "\r\n";
    return text;
}

TEST(SocketListingLimit, ALongerListingFailsAndTheNextOneComesBackWhole) {
    const std::string address = unique_loopback_address();
    const std::string too_long = listing_of(3 * small_limit);
    const std::string exact = listing_of(small_limit);
    ftp_script s;
    s.greet("220 Scripted");
    s.on("USER test").reply("331 Password please");
    s.on("PASS secret").reply("230 Logged in");
    s.on("CWD big").reply("250 Directory changed.");
    s.on("TYPE A").reply("200 Type set to A.");
    s.on_prefix("PORT ").reply("200 PORT command successful.");
    s.on("LIST")
        .reply("150 Here comes the directory listing.")
        .offer_data(too_long)
        .close_data()
        .reply("426 Connection closed; transfer aborted.");
    s.on("CWD exact").reply("250 Directory changed.");
    s.on("TYPE A").reply("200 Type set to A.");
    s.on_prefix("PORT ").reply("200 PORT command successful.");
    s.on("LIST")
        .reply("150 Here comes the directory listing.")
        .send_data(exact)
        .close_data()
        .reply("226 Directory send OK.");
    scripted_server server(address, 21);
    server.play(std::move(s));

    vt::socket_backend::sockftp_backend backend(small_limit);
    vt::session::session_settings settings;
    settings.SessionMode = 2;
    settings.ProxyMode = 1;
    ASSERT_EQ(backend.open_session(settings, {address.c_str(), "test", "secret"}), 0)
        << server.report();

    std::string listing = "stale";
    EXPECT_EQ(backend.list_directory("big", listing), VT_FTP_ERROR_NOT_ENOUGH_MEMORY)
        << server.report();
    EXPECT_EQ(listing, "");
    EXPECT_EQ(vt::platform::GetLastError(), VT_FTP_ERROR_NOT_ENOUGH_MEMORY);

    vt::platform::SetLastError(0);
    EXPECT_EQ(backend.list_directory("exact", listing), 0) << server.report();
    // The text comes back whole, only its trailing blanks trimmed as always.
    std::string expected = exact;
    while (!expected.empty() && static_cast<unsigned char>(expected.back()) <= 32)
        expected.pop_back();
    EXPECT_TRUE(listing == expected) << listing.size() << " bytes, expected " << expected.size();
    EXPECT_TRUE(server.wait_done()) << server.report();
}

} // namespace
} // namespace vt::test
