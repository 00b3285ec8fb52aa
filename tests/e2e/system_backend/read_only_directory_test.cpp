// A directory that the server lists as read-only carries attributes 0x11: the listing
// text shows it with its size instead of "<DIR>", while the enumeration's filter still
// treats it as a directory.
#include "system_session.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

class ReadOnlyDirectory : public system_session {
protected:
    // Unix listings, where the permission bits say read-only.
    pyftpd_options options() override {
        pyftpd_options o;
        o.mlsd = false;
        return o;
    }
};

TEST_F(ReadOnlyDirectory, ShowsItsSizeAndStaysADirectory) {
    fs::create_directory(remote("ro"));
    fs::permissions(remote("ro"), fs::perms(0555));
    struct stat info {};
    ASSERT_EQ(::stat(remote("ro").c_str(), &info), 0);

    char* text = nullptr;
    std::int32_t length = 0;
    GetFTPDirectory("/", &text, &length);
    const std::string line(text, static_cast<std::size_t>(length));
    // After the date and time: an empty kind column and the size right-aligned in 9.
    std::string size = std::to_string(info.st_size);
    size.insert(0, size.size() < 9 ? 9 - size.size() : 0, ' ');
    ASSERT_EQ(line.size(), 17 + 12 + size.size() + 5) << line;
    EXPECT_EQ(line.substr(17), std::string(12, ' ') + size + " ro\r\n") << line;

    FTPSearchRecord record{};
    EXPECT_EQ(FTPFindFirst("/", 0, &record), 18);
    ASSERT_EQ(FTPFindFirst("/", VT_FTP_ATTR_DIRECTORY, &record), 0);
    EXPECT_STREQ(record.EntryName, "ro");
    EXPECT_EQ(record.Attributes, VT_FTP_ATTR_DIRECTORY | VT_FTP_ATTR_READONLY);
    FTPFindClose(&record);
}

} // namespace
} // namespace vt::test
