// Share modes between processes: a second process of ours opening a file that the first
// holds open is refused or allowed by what each open does and lets others do.
#include "platform/file_stream.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vt::test {
namespace {

using platform::file_mode;
using platform::file_share;
using platform::file_stream;
using platform::stream_error;
using platform::stream_failure;

// Checks that an open file_stream decides whether a second open of the same file succeeds, mostly
// with the second open made in a forked child. The fixture gives each test a new directory holding
// one file of known contents. The child reports its outcome as an exit status, which the parent
// compares with the expected one while its own stream is still open. A table covers the pairs of
// modes and shares; separate tests cover truncation, release on close and two opens in one
// process.
class scratch_file : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vt_file_streams_XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and is copied only afterwards.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ / "data.bin";
        // The temporary stream closes at the end of this statement, so the contents are in the
        // file before a test opens it.
        std::ofstream(path_, std::ios::binary) << "original contents";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string read_all() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path dir_;
    std::filesystem::path path_;
};

// Opens the file in a child process; its exit status tells what happened:
// 0 opened, 1 sharing violation, 2 another failure.
int open_in_child(const std::string& path, file_mode mode, file_share share) {
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 0;
        try {
            // The stream is destroyed when the try block ends, so a successful child has closed
            // the file again before it exits.
            file_stream opened(path, mode, share);
        } catch (const stream_error& e) {
            code = e.kind() == stream_failure::sharing_violation ? 1 : 2;
        } catch (...) {
            // No exception may leave this branch, or the child would carry on as a second copy of
            // the test run. The _exit that follows also skips the exit handlers and stdio buffers
            // inherited from the parent.
            code = 2;
        }
        ::_exit(code);
    }
    int status = 0;
    // A failed fork or a child killed by a signal gives -1, which matches neither expected result
    // and so fails the test.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The parent holds the first open while the child tries the second. A share value names what an
// open lets others do, so file_share::none is exclusive.
struct share_case {
    const char* what;
    file_mode first_mode;
    file_share first_share;
    file_mode second_mode;
    file_share second_share;
    bool allowed;
};

// Each row runs as a test with its own new file, so a row that creates, and thereby empties, the
// file cannot affect the next.
class share_table : public scratch_file, public ::testing::WithParamInterface<share_case> {};

TEST_P(share_table, second_process_is_refused_or_allowed) {
    const share_case& c = GetParam();
    file_stream first(path_.string(), c.first_mode, c.first_share);
    // A refusal has to be exactly 1: a child that failed for another reason returns 2 and does not
    // pass as a sharing violation.
    EXPECT_EQ(open_in_child(path_.string(), c.second_mode, c.second_share), c.allowed ? 0 : 1)
        << c.what;
}

constexpr file_mode rd = file_mode::open_read;
constexpr file_mode wr = file_mode::open_write;
constexpr file_mode cr = file_mode::create;

// Both directions must agree: each open's mode has to fit the other's share. In "deny write
// refuses a writer" the first shares only reading, so the child's write is refused although the
// child itself shares everything. In "a newcomer that denies writing meets a writer" it is the
// child's share that clashes with the first open's mode.
INSTANTIATE_TEST_SUITE_P(
    modes, share_table,
    ::testing::Values(share_case{"exclusive refuses readers", rd, file_share::none, rd,
                                 file_share::read_write, false},
                      share_case{"exclusive refuses writers", wr, file_share::none, wr,
                                 file_share::read_write, false},
                      share_case{"deny write lets a reader in", cr, file_share::read, rd,
                                 file_share::read_write, true},
                      share_case{"deny write refuses a writer", cr, file_share::read, wr,
                                 file_share::read_write, false},
                      share_case{"deny read lets a writer in", wr, file_share::write, wr,
                                 file_share::read_write, true},
                      share_case{"deny read refuses a reader", wr, file_share::write, rd,
                                 file_share::read_write, false},
                      share_case{"deny none lets a reader in", cr, file_share::read_write, rd,
                                 file_share::read_write, true},
                      share_case{"deny none lets a writer in", cr, file_share::read_write, wr,
                                 file_share::read_write, true},
                      share_case{"a newcomer may not deny what the first already does", rd,
                                 file_share::read_write, cr, file_share::none, false},
                      share_case{"a newcomer that denies writing meets a writer", wr,
                                 file_share::read_write, rd, file_share::read, false},
                      share_case{"two readers that both deny writing", rd, file_share::read, rd,
                                 file_share::read, true}));

// A successful create empties the file, so intact contents show that the refusal came before any
// truncation.
TEST_F(scratch_file, refused_create_leaves_the_existing_file_untouched) {
    {
        file_stream holder(path_.string(), file_mode::open_read, file_share::read);
        EXPECT_EQ(open_in_child(path_.string(), file_mode::create, file_share::none), 1);
    }
    EXPECT_EQ(read_all(), "original contents");
}

TEST_F(scratch_file, closing_the_first_open_lets_the_second_in) {
    {
        file_stream holder(path_.string(), file_mode::open_read, file_share::none);
        // Shows that the holder really blocks the child, so the 0 expected below can be put down
        // to the close.
        ASSERT_EQ(open_in_child(path_.string(), file_mode::open_read, file_share::read_write), 1);
    }
    EXPECT_EQ(open_in_child(path_.string(), file_mode::open_read, file_share::read_write), 0);
}

// Locks owned by a process, such as POSIX record locks, do not conflict within it, so this case
// needs a test without a child.
TEST_F(scratch_file, same_process_opens_are_checked_too) {
    file_stream first(path_.string(), file_mode::open_write, file_share::none);
    try {
        file_stream second(path_.string(), file_mode::open_read, file_share::read_write);
        // Reached only if the constructor did not throw.
        FAIL() << "second open was allowed";
    } catch (const stream_error& e) {
        EXPECT_EQ(e.kind(), stream_failure::sharing_violation);
    }
}

} // namespace
} // namespace vt::test
