// Local files of transfers: writes of any size, small ones through the stream's buffer
// and large ones straight to the file, land in the order they were made, in a new file
// and in one appended to.
#include "support/files.hpp"
#include "vt_ftp.h"
#include "vt_ftp/local_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::test {
namespace {

using handle_api::local_file;

struct writes_case {
    const char* name;
    std::vector<std::size_t> sizes;
};

std::vector<writes_case> cases() {
    std::vector<std::size_t> nearly_full(17, 60'000); // 1,020,000 bytes in the buffer
    nearly_full.push_back(70'000);
    nearly_full.push_back(5);
    return {
        {"small_only", {1, 4096, 60'000}},
        {"large_after_small", {10, 65'536, 3, 1 << 20}},
        {"small_after_large", {300'000, 7, 7, 2 << 20, 1}},
        {"large_after_a_nearly_full_buffer", nearly_full},
    };
}

// Writes the blocks of `sizes`, cut from one run of bytes, and returns that run.
std::string write_blocks(local_file& f, const std::vector<std::size_t>& sizes, std::uint32_t seed) {
    std::size_t total = 0;
    for (std::size_t n : sizes)
        total += n;
    const auto v = random_bytes(total, seed);
    const std::string bytes(v.begin(), v.end());
    std::size_t at = 0;
    for (std::size_t n : sizes) {
        std::string error;
        EXPECT_EQ(f.write(bytes.data() + at, n, error), VT_FTP_OK) << error;
        at += n;
    }
    return bytes;
}

TEST(LocalFile, WritesLandInOrderInANewFileAndAnAppendedOne) {
    for (const writes_case& c : cases()) {
        SCOPED_TRACE(c.name);
        temp_dir dir("local-file");
        const auto target = dir.path() / "file";
        std::string error;
        {
            local_file f;
            ASSERT_EQ(f.create_temporary_beside(target.string(), error), VT_FTP_OK) << error;
            const std::string bytes = write_blocks(f, c.sizes, 1);
            ASSERT_EQ(f.replace(target.string(), error), VT_FTP_OK) << error;
            EXPECT_TRUE(read_file(target) == bytes);
        }
        const std::string before = read_file(target);
        local_file f;
        ASSERT_EQ(f.open_append(target.string(), error), VT_FTP_OK) << error;
        const std::string more = write_blocks(f, c.sizes, 2);
        ASSERT_EQ(f.close(error), VT_FTP_OK) << error;
        EXPECT_TRUE(read_file(target) == before + more);
    }
}

} // namespace
} // namespace vt::test
