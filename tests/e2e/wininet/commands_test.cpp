// Single commands on a connection: directories, delete, rename, the working directory,
// and the names that must never reach the server.
#include "engine_fixture.hpp"

namespace vt::test {
namespace {

using vt::platform::GetLastError;
namespace fs = std::filesystem;

// The parameter chooses the server program. The instantiation below runs each test against both
// pyftpd_mlsd and vsftpd, so an expectation here has to hold for either one.
class Commands : public ::testing::TestWithParam<server_kind> {};

TEST_P(Commands, ChangeTheServersFilesAndReportRefusals) {
    server_under_test server(GetParam());
    write_file(server.root / "old.txt", "x");
    write_file(server.root / "victim.txt", "keep me");
    // Comes after both files are written and before the first command: a vsftpd session runs as
    // the FTP account, which has to be allowed to rename and delete them.
    server.hand_over();
    engine_connection c(server, true);
    // Without a login c.conn is 0 and every later check would fail for the same reason, so the
    // test stops here.
    ASSERT_EQ(c.error, 0u) << last_reply();

    EXPECT_TRUE(wi::FtpCreateDirectoryA(c.conn, "made")) << last_reply();
    EXPECT_TRUE(fs::is_directory(server.root / "made"));
    EXPECT_TRUE(wi::FtpRenameFileA(c.conn, "old.txt", "made/new.txt")) << last_reply();
    EXPECT_EQ(read_file(server.root / "made" / "new.txt"), "x");
    EXPECT_FALSE(fs::exists(server.root / "old.txt"));

    EXPECT_TRUE(wi::FtpSetCurrentDirectoryA(c.conn, "made")) << last_reply();
    char path[260];
    DWORD length = sizeof path;
    ASSERT_TRUE(wi::FtpGetCurrentDirectoryA(c.conn, path, &length)) << last_reply();
    EXPECT_EQ(std::string(path), "/made");
    // On success the length leaves out the NUL: "/made" gives 5, while the failing call below asks
    // for 6.
    EXPECT_EQ(length, 5u);
    // Too small a buffer: the size it needs, NUL included.
    length = 3;
    // The length goes in as the buffer size and comes back as the result. Here it claims 3 bytes,
    // although path really has 260.
    EXPECT_FALSE(wi::FtpGetCurrentDirectoryA(c.conn, path, &length));
    EXPECT_EQ(GetLastError(), wi::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 6u);

    EXPECT_TRUE(wi::FtpDeleteFileA(c.conn, "new.txt")) << last_reply();
    // An absolute path leaves "made" before it is removed, and lets the relative name in the next
    // call resolve from the root. The file inside was deleted first, so the directory is empty by
    // then.
    EXPECT_TRUE(wi::FtpSetCurrentDirectoryA(c.conn, "/"));
    EXPECT_TRUE(wi::FtpRemoveDirectoryA(c.conn, "made")) << last_reply();
    EXPECT_FALSE(fs::exists(server.root / "made"));

    // Refusals: the extended error, and the reply that says why.
    struct refusal {
        const char* what;
        // Deferred, so that the last error and the last reply read in the loop belong to this
        // row's call and not to a later one.
        std::function<int()> call;
    };
    const refusal refusals[] = {
        {"delete missing", [&] { return wi::FtpDeleteFileA(c.conn, "nope.txt"); }},
        {"rmdir missing", [&] { return wi::FtpRemoveDirectoryA(c.conn, "nope"); }},
        {"cwd missing", [&] { return wi::FtpSetCurrentDirectoryA(c.conn, "nope"); }},
        {"rename missing", [&] { return wi::FtpRenameFileA(c.conn, "nope", "other"); }},
    };
    for (const refusal& r : refusals) {
        EXPECT_FALSE(r.call()) << r.what;
        EXPECT_EQ(GetLastError(), wi::ERROR_INTERNET_EXTENDED_ERROR) << r.what;
        // Only the first digit is compared: 5 marks a permanent failure, and the rest of the code
        // and its wording may differ between servers.
        EXPECT_EQ(last_reply().front(), '5') << r.what << ": " << last_reply();
    }

    // A name carrying a line end would smuggle a second command: refused, never sent.
    const refusal injections[] = {
        {"delete", [&] { return wi::FtpDeleteFileA(c.conn, "x\r\nDELE victim.txt"); }},
        {"mkdir", [&] { return wi::FtpCreateDirectoryA(c.conn, "x\nDELE victim.txt"); }},
        {"rename", [&] { return wi::FtpRenameFileA(c.conn, "victim.txt", "y\rDELE z"); }},
        {"cwd", [&] { return wi::FtpSetCurrentDirectoryA(c.conn, "/\r\nDELE victim.txt"); }},
        {"null name", [&] { return wi::FtpDeleteFileA(c.conn, nullptr); }},
        {"empty name", [&] { return wi::FtpRemoveDirectoryA(c.conn, ""); }},
        {"null rename target", [&] { return wi::FtpRenameFileA(c.conn, "victim.txt", nullptr); }},
    };
    for (const refusal& r : injections) {
        EXPECT_FALSE(r.call()) << r.what;
        // This error, unlike the extended error above, means the call itself turned the name down
        // and no server reply is involved.
        EXPECT_EQ(GetLastError(), wi::ERROR_INVALID_PARAMETER) << r.what;
    }
    // The open call returns a handle, so its refusal is 0. It is checked apart from the table,
    // whose loop looks at success flags.
    EXPECT_EQ(wi::FtpOpenFileA(c.conn, "a\r\nDELE victim.txt", wi::GENERIC_WRITE,
                               wi::FTP_TRANSFER_TYPE_BINARY, 0),
              0u);
    EXPECT_EQ(GetLastError(), wi::ERROR_INVALID_PARAMETER);
    // Most rows above carry a DELE for this file or try to rename it, so its unchanged content
    // shows that nothing got through.
    EXPECT_EQ(read_file(server.root / "victim.txt"), "keep me");
    // The connection still works after all of that.
    length = sizeof path;
    EXPECT_TRUE(wi::FtpGetCurrentDirectoryA(c.conn, path, &length)) << last_reply();
    // Still the directory set before the refusals: none of the failed changes moved it.
    EXPECT_EQ(std::string(path), "/");
}

// name_of gives each test a readable suffix; GoogleTest needs these to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, Commands,
                         ::testing::Values(server_kind::pyftpd_mlsd, server_kind::vsftpd),
                         [](const auto& info) { return name_of(info.param); });

} // namespace
} // namespace vt::test
