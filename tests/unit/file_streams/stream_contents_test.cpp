// What goes into a stream comes back out, byte for byte, whatever the sizes of the
// calls and the seeks between them; the same script runs on both stream kinds.
#include "platform/file_stream.hpp"
#include "platform/memory_stream.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace vt::test {
namespace {

using platform::file_mode;
using platform::file_share;
using platform::file_stream;
using platform::memory_stream;
using platform::seek_origin;
using platform::stream;
using platform::stream_error;
using platform::stream_failure;

// Runs the same read, write and seek script over a memory stream, a file stream and a lazily
// created file, each made by a small factory type that the typed fixture takes as its parameter.
// The remaining tests use file_stream alone: the kind of error an open reports, errors delayed
// until close, sizes, files that grow while open, and read_in_place() held against read(). Test
// data comes from a seeded generator, so a failing run can be repeated with the same bytes.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(engine());
    return bytes;
}

// Owns a directory for one test and deletes it with its contents, so streams on files inside
// should be declared after it and thus be destroyed first.
class temp_dir {
public:
    temp_dir() {
        char pattern[] = "/tmp/vt_streams_XXXXXX";
        if (::mkdtemp(pattern) != nullptr)
            path_ = pattern;
    }
    ~temp_dir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct memory_kind {
    std::unique_ptr<stream> make(const temp_dir&) { return std::make_unique<memory_stream>(); }
};
struct file_kind {
    std::unique_ptr<stream> make(const temp_dir& dir) {
        return std::make_unique<file_stream>((dir.path() / "f").string(), file_mode::create,
                                             file_share::none);
    }
};

// The file does not exist when the script starts, so the first write of each test also goes
// through its creation.
struct lazy_file_kind {
    std::unique_ptr<stream> make(const temp_dir& dir) {
        return std::make_unique<platform::lazy_file_stream>((dir.path() / "f").string(),
                                                            file_share::read_write);
    }
};

template <class Kind> class stream_contents : public ::testing::Test {
protected:
    // Must be declared before stream_: it is initialised first, because make() needs the
    // directory, and destroyed last, after the stream has let go of its file.
    temp_dir dir_;
    std::unique_ptr<stream> stream_ = Kind().make(dir_);
};
using kinds = ::testing::Types<memory_kind, file_kind, lazy_file_kind>;
TYPED_TEST_SUITE(stream_contents, kinds);

std::string read_in_chunks(stream& s, std::size_t chunk) {
    std::string out;
    std::string block(chunk, '\0');
    // A read may return less than a full chunk, so only n bytes are appended; zero means the end.
    while (const std::size_t n = s.read(block.data(), chunk))
        out.append(block, 0, n);
    return out;
}

TYPED_TEST(stream_contents, writes_of_every_size_read_back_in_other_sizes) {
    stream& s = *this->stream_;
    // 3,145,745 bytes, a length that none of the larger write sizes divides.
    const std::string data = random_bytes(3 * 1024 * 1024 + 17, 1);
    std::size_t at = 0;
    // Small, block-sized and larger-than-buffer writes, mixed.
    const std::size_t sizes[] = {1, 1459, 1460, 1461, 4096, 300000, 1048576, 7};
    for (std::size_t i = 0; at < data.size(); ++i) {
        // Cycles through the sizes and trims the last write to what is left. One round is
        // 1,357,060 bytes, so the third round ends when the 1,048,576 write is cut to 123,148.
        const std::size_t n = std::min(sizes[i % std::size(sizes)], data.size() - at);
        s.write(data.data() + at, n);
        at += n;
    }
    EXPECT_EQ(s.size(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(s.position(), static_cast<std::int64_t>(data.size()));
    for (std::size_t chunk : {std::size_t{1460}, std::size_t{4096}, std::size_t{600000}}) {
        ASSERT_EQ(s.seek(0, seek_origin::begin), 0);
        EXPECT_EQ(read_in_chunks(s, chunk), data) << "chunk " << chunk;
    }
}

TYPED_TEST(stream_contents, overwrite_in_the_middle_and_seek_past_the_end) {
    stream& s = *this->stream_;
    s.write("0123456789", 10);
    s.seek(3, seek_origin::begin);
    char two[2];
    ASSERT_EQ(s.read(two, 2), 2u); // read ahead, then write behind it
    EXPECT_EQ(std::string(two, 2), "34");
    // The read left the position at 5, so this returns to 3 and "ab" replaces the "34" just read.
    s.seek(-2, seek_origin::current);
    s.write("ab", 2);
    // Four past the end of 10 bytes is 14. The seek alone does not lengthen the stream; writing
    // "Z" there does, to 15, with offsets 10 to 13 reading as zeros.
    EXPECT_EQ(s.seek(4, seek_origin::end), 14);
    s.write("Z", 1);
    EXPECT_EQ(s.size(), 15);
    s.seek(0, seek_origin::begin);
    EXPECT_EQ(read_in_chunks(s, 4), std::string("012ab56789\0\0\0\0Z", 15));
    char one;
    EXPECT_EQ(s.read(&one, 1), 0u);
    // 15 - 16 is -1, before the start of the stream.
    EXPECT_THROW(s.seek(-16, seek_origin::end), stream_error);
}

TEST(file_stream_errors, open_failures_carry_their_kind) {
    temp_dir dir;
    const std::string missing = (dir.path() / "missing").string();
    try {
        file_stream s(missing, file_mode::open_read, file_share::read_write);
        FAIL() << "opened a missing file";
    } catch (const stream_error& e) {
        EXPECT_EQ(e.kind(), stream_failure::not_found);
        // The message has to name the path, so that a failure can be traced to its file.
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
    }
    EXPECT_THROW(file_stream(dir.path().string(), file_mode::open_read, file_share::read_write),
                 stream_error);
    // A failed open for reading must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(file_stream_errors, a_failed_write_is_reported_by_close) {
    // Linux's /dev/full accepts being opened but fails writes with "no space left".
    file_stream full("/dev/full", file_mode::open_write, file_share::read_write);
    full.write("x", 1); // buffered: the device's refusal comes with the flush
    EXPECT_THROW(full.close(), stream_error);
    // The failed close still ends the stream's use: later writes are refused and not buffered.
    EXPECT_THROW(full.write("x", 1), stream_error);
}

TEST(file_stream_errors, devices_are_neither_shared_nor_truncated) {
    // On a regular file the second open would conflict with file_share::none; a device is exempt
    // from that check.
    file_stream first("/dev/null", file_mode::create, file_share::none);
    file_stream second("/dev/null", file_mode::create, file_share::none);
    first.write("abc", 3);
    EXPECT_NO_THROW(first.close());
}

TEST(file_stream_errors, reading_a_write_only_stream_is_refused) {
    temp_dir dir;
    const std::string name = (dir.path() / "w").string();
    // Gives the file contents, so a read that wrongly went through would have something to return.
    std::ofstream(name) << "abc";
    file_stream s(name, file_mode::open_write, file_share::read_write);
    char c;
    EXPECT_THROW(s.read(&c, 1), stream_error);
}

TEST(file_stream_size, of_missing_directory_and_file) {
    temp_dir dir;
    const std::string name = (dir.path() / "sized").string();
    EXPECT_EQ(file_stream::file_size(name), -1);
    EXPECT_EQ(file_stream::file_size(dir.path().string()), -1);
    {
        // The inner scope matters: the destructor closes the stream, so the buffered 5000 bytes
        // are in the file before its size is asked.
        file_stream s(name, file_mode::create, file_share::none);
        const std::string data = random_bytes(5000, 2);
        s.write(data.data(), data.size());
    }
    EXPECT_EQ(file_stream::file_size(name), 5000);
}

TEST(file_stream_size, create_truncates_and_open_write_does_not) {
    temp_dir dir;
    const std::string name = (dir.path() / "t").string();
    std::ofstream(name) << "0123456789";
    {
        file_stream s(name, file_mode::open_write, file_share::none);
        // Opened at offset 0 with the contents kept, so "xy" replaces "23" and the bytes on both
        // sides survive.
        s.seek(2, seek_origin::begin);
        s.write("xy", 2);
    }
    std::ifstream in(name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "01xy456789");
    { file_stream s(name, file_mode::create, file_share::none); }
    EXPECT_EQ(file_stream::file_size(name), 0);
}

TEST(file_stream_size, a_small_file_that_grows_after_the_open_is_read_whole) {
    // A read-only open of a small file keeps a buffer of about its size: what another
    // writer appends afterwards must still come out, in several refills.
    struct row {
        std::size_t at_open, appended;
    };
    // The opening sizes lie at and around 4096 and include an empty file. The row 4095 + 1 grows
    // the file to exactly 4096.
    for (const row r : {row{0, 5000}, row{10, 20'000}, row{4095, 1}, row{4096, 9000}}) {
        temp_dir dir;
        const std::string name = (dir.path() / "g").string();
        const std::string first = random_bytes(r.at_open, 3);
        const std::string more = random_bytes(r.appended, 4);
        std::ofstream(name, std::ios::binary) << first;
        file_stream s(name, file_mode::open_read, file_share::read_write);
        EXPECT_EQ(s.size_at_open(), static_cast<std::int64_t>(r.at_open));
        // Appended while s is open, after its opening size was recorded, so reading must go on
        // beyond that size.
        std::ofstream(name, std::ios::binary | std::ios::app) << more;
        std::string got;
        char block[512];
        for (std::size_t n; (n = s.read(block, sizeof block)) > 0;)
            got.append(block, n);
        EXPECT_EQ(got, first + more) << r.at_open << " + " << r.appended;
    }
}

TEST(file_stream_in_place, gives_what_read_gives_call_for_call) {
    // Two opens of one file, one read with read() and one with read_in_place(), in
    // the same sizes: blocks that straddle a refill, the end of the file, a seek back,
    // a write in between (which the buffer must not hide) and bytes appended after the
    // open must all come out the same, in the same counts.
    temp_dir dir;
    const std::string name = (dir.path() / "p").string();
    const std::string data = random_bytes(2 * 1024 * 1024 + 700, 5);
    std::ofstream(name, std::ios::binary) << data;
    // Both opens share reading and writing, which lets them coexist on one file.
    file_stream copied(name, file_mode::open_read_write, file_share::read_write);
    file_stream placed(name, file_mode::open_read_write, file_share::read_write);
    std::string a(4096, '\0'), b(4096, '\0');
    bool some_in_place = false;
    const auto step = [&](std::size_t size) {
        const std::size_t n = copied.read(a.data(), size);
        std::size_t got = 0;
        // b is the fallback space and must hold at least size bytes. The returned pointer may lead
        // into the stream's own buffer instead, so the bytes are compared at once, before another
        // call can change them.
        const char* at = placed.read_in_place(b.data(), size, got);
        ASSERT_EQ(got, n) << "size " << size << " at " << copied.position();
        EXPECT_EQ(std::string(at, got), a.substr(0, n));
        // A pointer other than b's shows that nothing was copied. Without this record the test
        // would also pass if every call fell back to copying.
        some_in_place = some_in_place || (got > 0 && at != b.data());
        EXPECT_EQ(placed.position(), copied.position());
    };
    // Three calls read 2484 bytes. After 422 such rounds the position is 1,048,248, so the next
    // 1460-byte block straddles the 1 MiB mark.
    for (int i = 0; i < 2100; ++i)
        step(i % 3 == 0 ? 1460 : 512); // crosses the 1 MiB refills off their edges
    copied.seek(10, seek_origin::begin);
    placed.seek(10, seek_origin::begin);
    step(512);
    // Both streams stand at 522 and write the same bytes, so the file ends up the same whichever
    // write lands last. The 600-byte read from the start then covers them.
    copied.write("xyz", 3);
    placed.write("xyz", 3); // what was read ahead is stale now
    copied.seek(0, seek_origin::begin);
    placed.seek(0, seek_origin::begin);
    step(600);
    std::ofstream(name, std::ios::binary | std::ios::app) << "tail";
    copied.seek(-4000, seek_origin::end);
    placed.seek(-4000, seek_origin::end);
    // Asks for 5120 bytes from 4000 before the end, so the last calls compare a short read and
    // reads that return nothing.
    for (int i = 0; i < 10; ++i)
        step(512);
    EXPECT_TRUE(some_in_place);
}

} // namespace
} // namespace vt::test
