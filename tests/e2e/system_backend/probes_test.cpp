// The existence probes and the write test, with and without a session, and the file
// operations that record their codes.
#include "system_session.hpp"

#include <filesystem>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

using SystemProbes = system_session;

TEST_F(SystemProbes, ExistenceProbesFindFilesAndPatterns) {
    write_file(remote("present.txt"), "here");
    fs::create_directory(remote("dir"));
    EXPECT_EQ(ExistsFTPFile("present.txt"), 1);
    // The probe accepts a wildcard and answers 1 when a name on the server matches it.
    EXPECT_EQ(ExistsFTPFile("pres*.txt"), 1);
    EXPECT_EQ(ExistsFTPFile("absent.txt"), 0);
    EXPECT_TRUE(FTPFileExists("present.txt"));
    EXPECT_FALSE(FTPFileExists("absent.txt"));
    // The two Boolean probes tell the kinds apart: a directory is not a file here, and a file is
    // not a directory two lines down.
    EXPECT_FALSE(FTPFileExists("dir"));
    EXPECT_TRUE(FTPDirectoryExists("dir"));
    EXPECT_FALSE(FTPDirectoryExists("present.txt"));
}

// The write test has to answer true for a name already in use without changing that file's
// contents, so it cannot simply upload over the name and delete it.
TEST_F(SystemProbes, WriteTestNeverTouchesAnExistingFile) {
    write_file(remote("keep.bin"), "the server's own data");
    EXPECT_TRUE(TestWriteToFTP("keep.bin"));
    EXPECT_EQ(read_file(remote("keep.bin")), "the server's own data");

    fs::create_directory(remote("sub"));
    // Same file name as in the root but other contents, so mixing up the two directories would
    // show in one of the comparisons.
    write_file(remote("sub/keep.bin"), "deeper");
    EXPECT_TRUE(TestWriteToFTP("sub/keep.bin"));
    EXPECT_EQ(read_file(remote("sub/keep.bin")), "deeper");

    // A new name is written and deleted again; nothing is left behind anywhere.
    EXPECT_TRUE(TestWriteToFTP("fresh.bin"));
    EXPECT_FALSE(fs::exists(remote("fresh.bin")));
    std::size_t entries = 0;
    // Counting the whole tree also catches a leftover under another name or in another directory,
    // which the exists check on fresh.bin would miss.
    for (const auto& e : fs::recursive_directory_iterator(server->root())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 3u); // keep.bin, sub, sub/keep.bin
    EXPECT_EQ(last_response(), "The operation completed successfully (Code 0)");
}

class ReadOnlyProbes : public system_session {
protected:
    // Adds an account without write permission next to the one that SetUp logs in with.
    pyftpd_options options() override {
        pyftpd_options o;
        o.read_only_user = {{"reader", "secret"}};
        return o;
    }
};

TEST_F(ReadOnlyProbes, WriteTestFailsForAnAccountThatMayNotWrite) {
    // SetUp has already opened a session with the default account. It is closed here so that the
    // test can log in as the reader.
    FinalizeFTPSession();
    ASSERT_EQ(open_system_session(server->address(), server->port(), 1, "reader", "secret"), 0);
    EXPECT_FALSE(TestWriteToFTP("probe.bin"));
    EXPECT_FALSE(fs::exists(remote("probe.bin")));
    EXPECT_EQ(last_response().substr(0, 4), "550 ");
}

TEST(SystemProbesWithoutSession, AnswerFromTheAbsentConnection) {
    // Makes sure that no session is open, whatever ran before. Finalizing without a session is
    // allowed and answers 0.
    ASSERT_EQ(FinalizeFTPSession(), 0);
    EXPECT_FALSE(FTPFileExists("x"));
    EXPECT_FALSE(TestWriteToFTP("x"));
    EXPECT_FALSE(FTPDirectoryExists("/"));
    FTPSearchRecord record{};
    // Without a connection the call answers 6, the code that FTPFindNext gives for a handle that
    // is no enumeration.
    EXPECT_EQ(FTPFindFirst("/", 0x10, &record), 6);
    EXPECT_EQ(record.SearchHandle, 0u);
    // None of them is a misuse: no error message.
    EXPECT_EQ(GetLastFTPError(), nullptr);
}

// A null record is a misuse of the interface, unlike an absent session: it gives
// VT_FTP_ERROR_RAISED and sets a message. FTPFindClose has no result to check, so the test only
// needs it to return.
TEST(SystemProbesWithoutSession, NullRecordIsRefusedWithAMessage) {
    EXPECT_EQ(FTPFindFirst("/", 0, nullptr), VT_FTP_ERROR_RAISED);
    EXPECT_NE(GetLastFTPError(), nullptr);
    EXPECT_EQ(FTPFindNext(nullptr), VT_FTP_ERROR_RAISED);
    FTPFindClose(nullptr);
}

using SystemFileOperations = system_session;

TEST_F(SystemFileOperations, ChangeTheServerAndRecordTheirCodes) {
    write_file(remote("old.txt"), "1");
    EXPECT_EQ(CreateFTPFolder("made"), 0);
    EXPECT_TRUE(fs::is_directory(remote("made")));
    // The new name carries a directory, so the rename also moves the file. That leaves the folder
    // non-empty for the refusal below, and the file must be deleted before the folder can go.
    EXPECT_EQ(RenameFTPFile("old.txt", "made/new.txt"), 0);
    EXPECT_EQ(read_file(remote("made/new.txt")), "1");
    EXPECT_EQ(DeleteFTPFolder("made"), 12003); // not empty
    EXPECT_EQ(last_response().substr(0, 4), "550 ");
    EXPECT_EQ(DeleteFTPFile("made/new.txt"), 0);
    EXPECT_EQ(DeleteFTPFolder("made"), 0);
    EXPECT_FALSE(fs::exists(remote("made")));
}

// FTP commands end at a line break, so the first name, sent as it stands, would reach the server
// as two commands, the second deleting victim.txt. The rename case shows that the new name is
// checked as well as the old one.
TEST_F(SystemFileOperations, NamesWithLineBreaksAreRefusedBeforeSending) {
    write_file(remote("victim.txt"), "stays");
    EXPECT_EQ(DeleteFTPFile("x\r\nDELE victim.txt"), 87);
    EXPECT_EQ(CreateFTPFolder("a\nb"), 87);
    EXPECT_EQ(RenameFTPFile("victim.txt", "y\rz"), 87);
    EXPECT_EQ(read_file(remote("victim.txt")), "stays");
    // The session is still in step afterwards.
    EXPECT_EQ(DeleteFTPFile("victim.txt"), 0);
}

} // namespace
} // namespace vt::test
