// The system engine's probes and enumeration through vtftp: exists, isdir and can-write
// answer yes or no with the exit status, can-write never touches an existing file, and
// find lists entries by kind as text or JSON.
#include "tool_fixture.hpp"

#include <algorithm>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

// Builds a small folder tree on a fresh pyftpdlib server for each fixture test, runs the tool
// against it as a separate process and compares exit status, output and the server's folder with
// that tree. The expected names, sizes and entry counts are tied to what SetUp writes, so a change
// there has to be carried into the tests. The find tests pass their text output through names_in,
// which makes the order of the listing irrelevant. One test stands apart from the fixture and
// starts a vsftpd server of its own.
class VtftpProbes : public tool_test {
protected:
    void SetUp() override {
        // The base SetUp has to run first: it creates FServer, and root() dereferences it.
        tool_test::SetUp();
        fs::create_directories(root() / "pub" / "docs");
        write_file(root() / "pub" / "notes.txt", "0123456789");
        write_file(root() / "pub" / ".profile", "dot files count as hidden");
        // The only five-digit size in the tree, so the size column of find can be checked against
        // a number that no other entry has.
        write_file(root() / "pub" / "data.bin", std::string(70000, 'x'));
        write_file(root() / "top.txt", "top");
    }
};

TEST_F(VtftpProbes, AnswersYesOrNoWithTheExitStatus) {
    struct probe_case {
        std::vector<std::string> words;
        bool yes;
    };
    const std::vector<probe_case> cases{
        {{"exists", "top.txt"}, true},      {{"exists", "pub/notes.txt"}, true},
        {{"exists", "nothing.txt"}, false}, {{"isdir", "pub"}, true},
        {{"isdir", "pub/docs"}, true},      {{"isdir", "pub/notes.txt"}, false},
        {{"isdir", "missing"}, false},      {{"can-write", "pub/new.tmp"}, true},
    };
    // A "no" is exit status 1 with "no" on standard output, so both are compared. A failed command
    // also exits with 1, and the exact output is what tells the two apart.
    for (const auto& c : cases) {
        auto r = tool(c.words);
        EXPECT_EQ(r.exit_code, c.yes ? 0 : 1) << c.words[0] << " " << c.words[1] << ": " << said(r);
        EXPECT_EQ(r.out, c.yes ? "yes\n" : "no\n") << c.words[0] << " " << c.words[1];
    }
    EXPECT_FALSE(fs::exists(root() / "pub" / "new.tmp")) << "the write probe leaves no file";
}

TEST_F(VtftpProbes, NoAnswerDoesNotEndTheScript) {
    // On its own this exists call would exit with 1. Inside a script the answer must not count as
    // a failure, so mkdir still runs and the whole script exits with 0.
    auto r = tool({"-c", "exists nothing.txt; mkdir made"});
    EXPECT_EQ(r.exit_code, 0) << said(r);
    EXPECT_TRUE(fs::is_directory(root() / "made"));
}

TEST_F(VtftpProbes, ListingTellsAnEmptyDirectoryFromAMissingOne) {
    auto empty = tool({"ls", "pub/docs"});
    EXPECT_EQ(empty.exit_code, 0) << said(empty);
    // An empty listing prints nothing at all, so only the exit status and the error text separate
    // it from a missing directory.
    EXPECT_EQ(empty.out, "");
    auto missing = tool({"ls", "no-such-dir"});
    EXPECT_EQ(missing.exit_code, 1) << said(missing);
    EXPECT_NE(missing.err.find("ls no-such-dir: failed"), std::string::npos) << missing.err;
}

TEST_F(VtftpProbes, CanWriteLeavesAnExistingFileUntouched) {
    auto r = tool({"can-write", "top.txt"});
    EXPECT_EQ(r.exit_code, 0) << said(r);
    EXPECT_EQ(r.out, "yes\n");
    EXPECT_EQ(read_file(root() / "top.txt"), "top");
    // The two entries left in the root are pub and top.txt; a leftover probe file would make it
    // three.
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator{}), 2)
        << "the probe's own file is gone too";
}

// Takes the name from each line of find's text output as whatever follows the last double space,
// then sorts the names. A line ending in "70000  data.bin" gives "data.bin". Each line must hold a
// double space before the name, and a name that itself contains one would be cut short. A last
// line without a newline is still taken, because end is then npos and start jumps to the end of
// the text.
std::vector<std::string> names_in(const std::string& text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        names.push_back(line.substr(line.rfind("  ") + 2));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(VtftpProbes, FindListsPlainFilesAndDirectoriesOnRequest) {
    auto files = tool({"find", "pub"});
    ASSERT_EQ(files.exit_code, 0) << said(files);
    // Without options both docs, a directory, and .profile, a dot file, stay out of the list.
    EXPECT_EQ(names_in(files.out), (std::vector<std::string>{"data.bin", "notes.txt"}))
        << files.out;
    EXPECT_NE(files.out.find("-       70000  "), std::string::npos) << files.out;

    auto with_dirs = tool({"find", "/pub", "--dirs"});
    ASSERT_EQ(with_dirs.exit_code, 0) << said(with_dirs);
    EXPECT_EQ(names_in(with_dirs.out), (std::vector<std::string>{"data.bin", "docs", "notes.txt"}))
        << with_dirs.out;
    // A directory shows a dash in the column where a file shows its size.
    EXPECT_NE(with_dirs.out.find("d           -  "), std::string::npos) << with_dirs.out;

    auto hidden = tool({"find", "pub", "--hidden"});
    ASSERT_EQ(hidden.exit_code, 0) << said(hidden);
    // The dot sorts before the letters, so .profile comes first after names_in has sorted.
    EXPECT_EQ(names_in(hidden.out), (std::vector<std::string>{".profile", "data.bin", "notes.txt"}))
        << hidden.out;

    auto empty = tool({"find", "pub/docs"});
    EXPECT_EQ(empty.exit_code, 0) << "an empty directory is no failure: " << said(empty);
    EXPECT_EQ(empty.out, "");

    auto missing = tool({"find", "nowhere"});
    EXPECT_EQ(missing.exit_code, 1) << said(missing);
}

// vsftpd refuses an empty CWD, so this shows that find without a directory really
// names the root.
TEST(VtftpFindOnVsftpd, WithoutDirectoryListsTheRoot) {
    ensure_unix_account();
    vsftpd_server server;
    write_file(server.root() / "at-root.txt", "r");
    fs::create_directories(server.root() / "sub");
    write_file(server.root() / "sub" / "deeper.txt", "d");
    server.hand_over();
    temp_dir home("vtftp-home");
    tool_options o;
    o.home = home.path();
    o.env["VTFTP_PASSWORD"] = unix_password;
    const std::string target =
        std::string(unix_user) + "@" + server.address() + ":" + std::to_string(server.port());
    // The script enters sub first, so a bare find that stayed there would give deeper.txt twice
    // and never at-root.txt. The directory sub itself is missing from the result because --dirs is
    // not given.
    auto r = run_tool({"-q", target, "-c", "find sub; find"}, o);
    ASSERT_EQ(r.exit_code, 0) << said(r) << server.logs();
    EXPECT_EQ(names_in(r.out), (std::vector<std::string>{"at-root.txt", "deeper.txt"})) << r.out;
}

TEST_F(VtftpProbes, FindPrintsJson) {
    auto r = tool({"find", "pub", "--dirs", "--json"});
    ASSERT_EQ(r.exit_code, 0) << said(r);
    EXPECT_EQ(r.out.front(), '[');
    // The size of 10 is the length of "0123456789", written in SetUp.
    EXPECT_NE(r.out.find("{\"name\": \"notes.txt\", \"type\": \"file\", \"size\": 10,"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"name\": \"docs\", \"type\": \"dir\","), std::string::npos) << r.out;
    // The time is whenever SetUp ran, so only the first two digits of the year can be fixed here.
    EXPECT_NE(r.out.find("\"modified\": \"20"), std::string::npos) << r.out;
}

} // namespace
} // namespace vt::test
