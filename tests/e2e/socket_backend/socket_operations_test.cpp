// The listing and the file operations of the socket backend, with the last reply line
// after each, names that would break a command line, and the exports that belong to
// the system backend answering from its absent connection.
#include "socket_session.hpp"

#include <cstring>
#include <filesystem>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

class SocketOperations : public socket_session {
protected:
    std::string listing(const char* directory) {
        char* text = nullptr;
        std::int32_t length = -1;
        GetFTPDirectory(directory, &text, &length);
        if (!text)
            return "(null)";
        EXPECT_EQ(length, static_cast<std::int32_t>(std::strlen(text)));
        return std::string(text, static_cast<std::size_t>(length));
    }
};

bool is_blank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

TEST_F(SocketOperations, ListingIsTheServersTextTrimmed) {
    fs::create_directory(remote("pub"));
    write_file(remote("pub/one.txt"), "1");
    write_file(remote("pub/two.txt"), "22");
    write_file(remote("top.txt"), "3");

    const std::string pub = listing("pub");
    ASSERT_FALSE(pub.empty());
    EXPECT_FALSE(is_blank(pub.front()));
    EXPECT_FALSE(is_blank(pub.back()));
    EXPECT_NE(pub.find("one.txt"), std::string::npos) << pub;
    EXPECT_NE(pub.find("\r\n"), std::string::npos) << pub; // lines keep their ends inside
    EXPECT_EQ(pub.find("top.txt"), std::string::npos) << pub;

    // A directory the server refuses gives no listing and leaves the working directory
    // where the last listing took it; an empty name lists the working directory.
    EXPECT_EQ(listing("missing"), "");
    EXPECT_EQ(last_response().substr(0, 4), "550 ");
    EXPECT_EQ(listing(""), pub);
    EXPECT_EQ(listing(nullptr), pub);
    EXPECT_NE(listing("/").find("top.txt"), std::string::npos);
}

TEST_F(SocketOperations, EmptyDirectoryListsAsAnEmptyText) {
    fs::create_directory(remote("empty"));
    EXPECT_EQ(listing("empty"), "");
}

TEST_F(SocketOperations, FileOperationsChangeTheServerAndLeaveTheirReply) {
    write_file(remote("old.txt"), "1");
    write_file(remote("other.txt"), "2");

    EXPECT_EQ(CreateFTPFolder("made"), 0);
    EXPECT_TRUE(fs::is_directory(remote("made")));
    EXPECT_EQ(last_response().substr(0, 4), "257 ");

    EXPECT_EQ(RenameFTPFile("old.txt", "made/new.txt"), 0);
    EXPECT_EQ(read_file(remote("made/new.txt")), "1");
    EXPECT_EQ(last_response().substr(0, 4), "250 ");

    EXPECT_EQ(DeleteFTPFolder("made"), 1); // not empty
    EXPECT_EQ(last_response().substr(0, 4), "550 ");

    EXPECT_EQ(DeleteFTPFile("made/new.txt"), 0);
    EXPECT_EQ(last_response().substr(0, 4), "250 ");
    EXPECT_EQ(DeleteFTPFolder("made"), 0);
    EXPECT_FALSE(fs::exists(remote("made")));

    // After a delete the listing is of the whole directory again.
    const std::string all = listing("/");
    EXPECT_NE(all.find("other.txt"), std::string::npos) << all;

    EXPECT_EQ(DeleteFTPFile("missing.txt"), 1);
    EXPECT_EQ(last_response().substr(0, 4), "550 ");
}

TEST_F(SocketOperations, NamesWithLineBreaksAreRefusedBeforeSending) {
    write_file(remote("victim.txt"), "stays");
    fs::create_directory(remote("keep"));
    EXPECT_EQ(DeleteFTPFile("x\r\nDELE victim.txt"), 1);
    EXPECT_EQ(DeleteFTPFolder("y\nRMD keep"), 1);
    EXPECT_EQ(RenameFTPFile("victim.txt", "z\rDELE victim.txt"), 1);
    EXPECT_EQ(CreateFTPFolder("a\nb"), 1);
    write_file(local / "up.bin", "u");
    EXPECT_EQ(UploadFTPFile((local / "up.bin").c_str(), "u\r\nDELE victim.txt", nullptr, 0), 1);
    EXPECT_EQ(read_file(remote("victim.txt")), "stays");
    EXPECT_TRUE(fs::is_directory(remote("keep")));
    // The control connection is still in step.
    EXPECT_EQ(DeleteFTPFile("victim.txt"), 0);
}

TEST_F(SocketOperations, SystemOnlyExportsAnswerFromTheAbsentConnection) {
    write_file(remote("present.txt"), "here");
    EXPECT_EQ(ExistsFTPFile("present.txt"), 0);
    EXPECT_FALSE(FTPFileExists("present.txt"));
    EXPECT_FALSE(FTPDirectoryExists("/"));
    EXPECT_FALSE(TestWriteToFTP("probe.bin"));
    FTPSearchRecord record{};
    EXPECT_NE(FTPFindFirst("/", 0x10, &record), 0);
    EXPECT_FALSE(fs::exists(remote("probe.bin")));
}

// The socket backend uses active data connections without a proxy, whatever the
// session's passive flag says: this server refuses passive ones.
class ActiveOnly : public socket_session {
protected:
    pyftpd_options options() override {
        pyftpd_options o;
        o.pasv = o.epsv = false;
        return o;
    }
};

TEST_F(ActiveOnly, PassiveFlagChangesNothing) {
    FinalizeFTPSession();
    ASSERT_EQ(InitializeFTPSession(2, 1, server->address().c_str(), "test", "secret", "", nullptr,
                                   nullptr, 0, 0, 1),
              0);
    const auto bytes = random_bytes(40'000, 31);
    write_file(local / "up.bin", bytes);
    EXPECT_EQ(UploadFTPFile((local / "up.bin").c_str(), "up.bin", nullptr, 0), 0)
        << last_response();
    EXPECT_EQ(read_file_bytes(remote("up.bin")), bytes);
}

} // namespace
} // namespace vt::test
