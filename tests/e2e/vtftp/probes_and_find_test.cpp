// Probes and the recursive find through vtftp, with each engine: exists, isdir and
// can-write answer yes or no with the exit status, can-write never touches an existing
// file, and find walks the tree from the working directory as text or JSON.
#include "tool_fixture.hpp"

namespace vt::test {
namespace {

namespace fs = std::filesystem;

// Runs its tests once per engine over a small tree: pub, with two visible files, a dot file and an
// empty docs, next to top.txt. Several tests depend on these exact names and sizes, so a new entry
// here changes the expected find lists and the entry count in the root.
class VtftpProbes : public tool_test, public ::testing::WithParamInterface<tool_backend> {
protected:
    VtftpProbes() : tool_test(GetParam()) {}
    void SetUp() override {
        // This override replaces the base SetUp, so the base version has to be called by hand
        // before the tree is written.
        tool_test::SetUp();
        fs::create_directories(root() / "pub" / "docs");
        write_file(root() / "pub" / "notes.txt", "0123456789");
        write_file(root() / "pub" / ".profile", "dot files count as hidden");
        write_file(root() / "pub" / "data.bin", std::string(70000, 'x'));
        write_file(root() / "top.txt", "top");
    }
};

TEST_P(VtftpProbes, AnswersYesOrNoWithTheExitStatus) {
    struct probe_case {
        std::vector<std::string> words;
        bool yes;
    };
    // The "no" cases cover both a missing name and one of the wrong kind: isdir is asked about a
    // regular file as well as about nothing at all.
    const std::vector<probe_case> cases{
        {{"exists", "top.txt"}, true},      {{"exists", "pub/notes.txt"}, true},
        {{"exists", "nothing.txt"}, false}, {{"isdir", "pub"}, true},
        {{"isdir", "pub/docs"}, true},      {{"isdir", "pub/notes.txt"}, false},
        {{"isdir", "missing"}, false},      {{"can-write", "pub/new.tmp"}, true},
    };
    for (const auto& c : cases) {
        auto r = tool(c.words);
        EXPECT_EQ(r.exit_code, c.yes ? 0 : 1) << c.words[0] << " " << c.words[1] << ": " << said(r);
        // A refused ls also exits with 1, so the status alone could not tell a "no" from a
        // failure; the printed word settles it.
        EXPECT_EQ(r.out, c.yes ? "yes\n" : "no\n") << c.words[0] << " " << c.words[1];
    }
    EXPECT_FALSE(fs::exists(root() / "pub" / "new.tmp")) << "the write probe leaves no file";
}

TEST_P(VtftpProbes, NoAnswerDoesNotEndTheScript) {
    // On its own the first probe would exit with 1. In a script its "no" must neither stop mkdir
    // nor become the final status.
    auto r = tool({"-c", "exists nothing.txt; mkdir made"});
    EXPECT_EQ(r.exit_code, 0) << said(r);
    EXPECT_TRUE(fs::is_directory(root() / "made"));
}

TEST_P(VtftpProbes, ListingTellsAnEmptyDirectoryFromAMissingOne) {
    auto empty = tool({"ls", "pub/docs"});
    EXPECT_EQ(empty.exit_code, 0) << said(empty);
    EXPECT_EQ(empty.out, "");
    auto missing = tool({"ls", "no-such-dir"});
    EXPECT_EQ(missing.exit_code, 1) << said(missing);
    // The match stops after the first digit, so any permanent FTP refusal (5xx) passes, whatever
    // the server's exact code and wording.
    EXPECT_NE(missing.err.find("vtftp: ls no-such-dir: the server refused: 5"), std::string::npos)
        << missing.err;
}

TEST_P(VtftpProbes, CanWriteLeavesAnExistingFileUntouched) {
    auto r = tool({"can-write", "top.txt"});
    EXPECT_EQ(r.exit_code, 0) << said(r);
    EXPECT_EQ(r.out, "yes\n");
    EXPECT_EQ(read_file(root() / "top.txt"), "top");
    // Counts direct entries only: pub and top.txt make 2, so a leftover probe file under any name
    // would give 3.
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator{}), 2)
        << "the probe's own file is gone too";
}

// The paths of find's text lines, in the order printed.
std::vector<std::string> paths_in(const std::string& text) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    // For "a\nb" the first pass takes "a" and moves start to 2. The second finds no newline,
    // substr clamps the huge length to the end, and start becomes 3, which ends the loop. A final
    // newline adds no empty path, and empty text gives an empty list.
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // A line of 36 characters or fewer is kept whole, so unexpected output shows up in the
        // failed comparison instead of making substr throw.
        paths.push_back(line.size() > 36 ? line.substr(36) : line); // after kind, size, time
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return paths;
}

TEST_P(VtftpProbes, FindWalksTheTreeFromTheWorkingDirectory) {
    // Added here and not in SetUp, because the listing test needs docs to be empty.
    write_file(root() / "pub" / "docs" / "deep.txt", "d");
    auto under = tool({"find", "pub"});
    ASSERT_EQ(under.exit_code, 0) << said(under);
    // The comparison includes the order: names are sorted with the dot file first, and a directory
    // comes directly before its contents.
    EXPECT_EQ(paths_in(under.out),
              (std::vector<std::string>{"pub/.profile", "pub/data.bin", "pub/docs",
                                        "pub/docs/deep.txt", "pub/notes.txt"}))
        << under.out;
    EXPECT_NE(under.out.find("-       70000  "), std::string::npos) << under.out;
    EXPECT_NE(under.out.find("d           -  "), std::string::npos) << under.out;

    // Relative to the working directory after cd, and without DIR from there.
    auto after_cd = tool({"-c", "cd pub; find docs; find"});
    ASSERT_EQ(after_cd.exit_code, 0) << said(after_cd);
    // Both finds print into one output: the first path comes from "find docs", the other five from
    // the bare find. None starts with "pub/", since cd moved the base.
    EXPECT_EQ(paths_in(after_cd.out),
              (std::vector<std::string>{"docs/deep.txt", ".profile", "data.bin", "docs",
                                        "docs/deep.txt", "notes.txt"}))
        << after_cd.out;

    auto empty = tool({"find", "pub/docs/.."});
    EXPECT_EQ(empty.exit_code, 0) << said(empty);
    fs::create_directories(root() / "empty-dir");
    empty = tool({"find", "empty-dir"});
    EXPECT_EQ(empty.exit_code, 0) << "an empty directory is no failure: " << said(empty);
    EXPECT_EQ(empty.out, "");

    auto missing = tool({"find", "nowhere"});
    EXPECT_EQ(missing.exit_code, 1) << said(missing);
    EXPECT_NE(missing.err.find("the server refused"), std::string::npos) << missing.err;
}

// vsftpd refuses an empty CWD and lists relative paths from the login directory; find
// with and without a directory works there from the working directory too.
TEST(VtftpFindOnVsftpd, RelativeDirectoriesAndTheWorkingDirectory) {
    ensure_unix_account();
    // A plain TEST has no parameter, so the engines are looped over here, with a new server and
    // home for each. A failed ASSERT leaves the whole test, skipping the engine still to come.
    for (const char* backend : {"system", "socket"}) {
        vsftpd_options options;
        if (std::string(backend) == "socket") {
            options.address = unique_loopback_address();
            options.port = 21;
        }
        vsftpd_server server(options);
        write_file(server.root() / "at-root.txt", "r");
        fs::create_directories(server.root() / "sub" / "inner");
        write_file(server.root() / "sub" / "inner" / "deeper.txt", "d");
        server.hand_over();
        temp_dir home("vtftp-home");
        tool_options o;
        o.home = home.path();
        o.env["VTFTP_PASSWORD"] = unix_password;
        std::string target = std::string(unix_user) + "@" + server.address();
        // 21 is FTP's default port, so it is left out and the client has to assume it.
        if (server.port() != 21) {
            target += ":" + std::to_string(server.port());
        }
        auto r = run_tool({"-q", "--backend", backend, target, "-c", "find sub; cd sub; find"}, o);
        ASSERT_EQ(r.exit_code, 0) << backend << said(r) << server.logs();
        // The first two paths are from "find sub" in the login directory, the last two from the
        // bare find after cd, so they lose the "sub/" prefix.
        EXPECT_EQ(paths_in(r.out), (std::vector<std::string>{"sub/inner", "sub/inner/deeper.txt",
                                                             "inner", "inner/deeper.txt"}))
            << backend << r.out;
    }
}

TEST_P(VtftpProbes, FindAndLsPrintJson) {
    auto r = tool({"find", "pub", "--json"});
    ASSERT_EQ(r.exit_code, 0) << said(r);
    EXPECT_EQ(r.out.front(), '[');
    // Size 10 is the length of "0123456789" written in SetUp. The match ends at the comma, leaving
    // the fields after it free.
    EXPECT_NE(r.out.find("{\"name\": \"pub/notes.txt\", \"type\": \"file\", \"size\": 10,"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"name\": \"pub/docs\", \"type\": \"dir\","), std::string::npos)
        << r.out;
    // File times differ from run to run, so only the century of the year is checked.
    EXPECT_NE(r.out.find("\"modified\": \"20"), std::string::npos) << r.out;

    auto ls = tool({"ls", "--json", "pub"});
    ASSERT_EQ(ls.exit_code, 0) << said(ls);
    // Unlike find, ls gives the bare name without "pub/". The option also stands before the
    // directory here and after it above, so both positions are covered.
    EXPECT_NE(ls.out.find("{\"name\": \"notes.txt\", \"type\": \"file\", \"size\": 10,"),
              std::string::npos)
        << ls.out;
}

// The last argument names the runs after their engine instead of by index; GoogleTest needs these
// names to be unique.
INSTANTIATE_TEST_SUITE_P(Backends, VtftpProbes,
                         ::testing::Values(tool_backend::system, tool_backend::socket),
                         [](const auto& info) { return backend_name(info.param); });

} // namespace
} // namespace vt::test
