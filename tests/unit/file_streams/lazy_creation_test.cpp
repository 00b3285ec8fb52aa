// The local file of a download appears only with its first byte or an explicit create:
// until then an existing file keeps its contents and a missing one stays missing, and a
// file that cannot be created fails at that moment, not before.
#include "platform/file_stream.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using platform::file_mode;
using platform::file_share;
using platform::file_stream;
using platform::lazy_file_stream;
using platform::seek_origin;
using platform::stream_error;
using platform::stream_failure;

// Checks when lazy_file_stream touches the disk, by comparing the file's contents before and after
// each use. Each test gets its own temporary directory, which the fixture removes at the end. The
// tests cover uses that must or must not create the file, creation that fails, and a file held
// open by another stream.
class lazy_creation : public ::testing::Test {
protected:
    lazy_creation() {
        char pattern[] = "/tmp/vt_lazy_XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern holds the real directory name
        // afterwards.
        if (::mkdtemp(pattern) != nullptr)
            dir_ = pattern;
    }
    ~lazy_creation() override { fs::remove_all(dir_); }

    std::string path(const char* name) const { return (dir_ / name).string(); }
    static void put(const std::string& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // The file's contents, or none when it does not exist.
    static std::optional<std::string> contents(const std::string& file) {
        // Keeps a missing file (no value) apart from an empty one (an empty string); the rows
        // below depend on that difference.
        if (!fs::exists(file))
            return std::nullopt;
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

TEST_F(lazy_creation, TheFileAppearsOnlyWithTheFirstByteOrCreate) {
    struct row {
        const char* what;
        bool existed;
        std::function<void(lazy_file_stream&)> use;
        bool created;
        std::optional<std::string> after;
    };
    const row rows[] = {
        {"nothing written, old file kept", true, [](lazy_file_stream&) {}, false, "precious"},
        {"nothing written, no file made", false, [](lazy_file_stream&) {}, false, std::nullopt},
        {"empty writes and flushes create nothing", true,
         [](lazy_file_stream& s) {
             // A write of no bytes is not a first byte. Until the file is created the stream reads
             // as empty, so size() is 0 although the old file on disk holds 8 bytes.
             s.write("", 0);
             s.flush();
             char c;
             EXPECT_EQ(s.read(&c, 1), 0u);
             EXPECT_EQ(s.size(), 0);
         },
         false, "precious"},
        {"the first byte replaces the old file", true,
         [](lazy_file_stream& s) { s.write("new", 3); }, true, "new"},
        {"create() empties the old file", true, [](lazy_file_stream& s) { s.create(); }, true, ""},
        {"create() makes an empty file", false, [](lazy_file_stream& s) { s.create(); }, true, ""},
        {"a seek before the file exists places the first byte", false,
         [](lazy_file_stream& s) {
             // The position is remembered without a file. The byte then lands at offset 2 and two
             // zero bytes fill the gap, giving 3 bytes in all.
             EXPECT_EQ(s.seek(2, seek_origin::begin), 2);
             s.write("x", 1);
         },
         true, std::string("\0\0x", 3)},
    };
    for (const row& r : rows) {
        const std::string file = path("f");
        // The rows share one file name, so what the previous row left must go first.
        fs::remove(file);
        if (r.existed)
            put(file, "precious");
        {
            lazy_file_stream s(file, file_share::read_write);
            r.use(s);
            // Asked before close(), so the answer reflects the row's own calls. The contents are
            // compared after close(), when buffered bytes have been written out.
            EXPECT_EQ(s.created(), r.created) << r.what;
            s.close();
        }
        EXPECT_EQ(contents(file), r.after) << r.what;
    }
}

TEST_F(lazy_creation, AFileThatCannotBeCreatedFailsAtTheFirstByte) {
    struct row {
        const char* what;
        std::string file;
        stream_failure kind;
    };
    fs::create_directory(dir_ / "a-directory");
    const row rows[] = {
        {"missing directory", path("missing/f"), stream_failure::not_found},
        {"a directory", path("a-directory"), stream_failure::access_denied},
    };
    for (const row& r : rows) {
        // Constructed outside the try block: an exception here would fail the test, which shows
        // that the bad path goes unnoticed until the write.
        lazy_file_stream s(r.file, file_share::none);
        try {
            s.write("x", 1);
            ADD_FAILURE() << r.what << ": the write succeeded";
        } catch (const stream_error& e) {
            EXPECT_EQ(e.kind(), r.kind) << r.what << ": " << e.what();
        }
        // A failed attempt must not leave the stream claiming that it made the file.
        EXPECT_FALSE(s.created()) << r.what;
    }
}

TEST_F(lazy_creation, AFileOpenElsewhereIsNotEmptied) {
    const std::string file = path("held");
    put(file, "in use");
    // Stays open to the end of the test; this open is what the write below collides with.
    file_stream other(file, file_mode::open_read, file_share::read_write);
    // Even a stream that would share everything does not empty a file another open holds.
    lazy_file_stream s(file, file_share::read_write);
    try {
        s.write("x", 1);
        ADD_FAILURE() << "the write succeeded";
    } catch (const stream_error& e) {
        EXPECT_EQ(e.kind(), stream_failure::sharing_violation) << e.what();
    }
    // Catches a stream that truncates first and notices the conflict afterwards.
    EXPECT_EQ(contents(file), "in use");
}

} // namespace
} // namespace vt::test
