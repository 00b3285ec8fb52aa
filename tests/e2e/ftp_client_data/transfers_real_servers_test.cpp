// Transfers against pyftpdlib and vsftpd, in active and passive mode: byte-exact files of
// the sizes around the block sizes and large ones both ways, append, resumed download
// and upload, and listings into a stream and into OnDisplayFile.
#include "ftp_client/ftp_client.hpp"
#include "platform/memory_stream.hpp"
#include "scripted/ftp_client_data/client_setup.hpp"
#include "support/files.hpp"
#include "support/peers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using ftp::TCustomFtpCli;
using ftp::TFtpClient;
using ftp::TFtpRequest;

enum class server_kind { pyftpdlib, vsftpd };

// Every TEST_P below runs once per server and data mode, each time with a fresh server, client and
// local directory. The bodies start from a client that is already logged in and in binary type.
class real_server_transfers : public ::testing::TestWithParam<std::tuple<server_kind, data_mode>> {
protected:
    void SetUp() override {
        if (std::get<0>(GetParam()) == server_kind::pyftpdlib) {
            // The root is read before the move, because s is null once server_ has taken the peer
            // over.
            auto s = std::make_unique<pyftpd_server>();
            root_ = s->root();
            server_ = std::move(s);
        } else {
            ensure_unix_account();
            auto s = std::make_unique<vsftpd_server>();
            root_ = s->root();
            // A plain pointer to the object that server_ owns. It stays null for pyftpdlib, which
            // is how place() tells whether the files have to be handed over.
            vsftpd_ = s.get();
            server_ = std::move(s);
        }
        aim(client_, server_->address(), server_->port());
        use_mode(client_, std::get<1>(GetParam()));
        client_.Timeout = 30;
        // A fatal failure in SetUp makes googletest skip the test body, so no test goes on with a
        // client that is not logged in.
        ASSERT_TRUE(client_.LoginSync()) << client_.ErrorMessage() << "\n" << server_->logs();
        // Binary type has to be set before any transfer: ASCII type may convert line ends, which
        // would break the byte comparisons and the resume offsets.
        ASSERT_TRUE(client_.TypeBinarySync()) << client_.ErrorMessage();
    }

    // Puts a file into the server's root, readable and writable by the logged-in user.
    void place(const std::string& name, std::string_view bytes) {
        write_file(root_ / name, bytes);
        if (vsftpd_ != nullptr)
            vsftpd_->hand_over();
    }

    // Both names stay set in the client afterwards; the append test relies on that for its remote
    // name.
    bool put(const fs::path& local, const std::string& remote) {
        client_.LocalFileName(local.string());
        client_.HostFileName = remote;
        return client_.PutSync();
    }
    bool get(const std::string& remote, const fs::path& local) {
        client_.HostFileName = remote;
        client_.LocalFileName(local.string());
        return client_.GetSync();
    }
    // Streamed into assertions, so the transcript is only put together when one fails.
    std::string failure() const {
        return client_.ErrorMessage() + " / " + client_.reply_line() + "\n" + record_.transcript();
    }

    // Members are destroyed in reverse order: record_ goes before the client it was built on, and
    // the client before its server.
    std::unique_ptr<peer> server_;
    vsftpd_server* vsftpd_ = nullptr;
    fs::path root_;
    temp_dir local_{"vt_data_e2e"};
    TFtpClient client_;
    client_record record_{client_};
};

TEST_P(real_server_transfers, files_of_every_size_arrive_byte_exact_both_ways) {
    // Sizes one below, at and one above the 1460-byte block, plus the empty file, a few blocks, 1
    // MiB and 64 MiB.
    const std::size_t sizes[] = {0, 1, 1459, 1460, 1461, 4096, 1 << 20, 64 << 20};
    for (std::size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string bytes = as_text(random_bytes(size, static_cast<std::uint32_t>(size)));
        const std::string name = "f" + std::to_string(size);
        write_file(local_ / ("up_" + name), bytes);

        record_.progress.clear();
        ASSERT_TRUE(put(local_ / ("up_" + name), name)) << failure();
        EXPECT_EQ(client_.request_kind(), TFtpRequest::rqPut);
        // One report per block before it is read; the last, at the end, has it all.
        ASSERT_FALSE(record_.progress.empty());
        EXPECT_TRUE(std::is_sorted(record_.progress.begin(), record_.progress.end()));
        EXPECT_EQ(record_.progress.back(), static_cast<std::int64_t>(size));
        // The division rounds up to whole blocks and the 1 is the final report. 1461 bytes give 2
        // + 1 = 3 reports (0, 1460, 1461); an empty file gives just one, of 0.
        EXPECT_EQ(record_.progress.size(), (size + 1459) / 1460 + 1);
        ASSERT_EQ(fs::file_size(root_ / name), size);
        // Compared inside EXPECT_TRUE so that a mismatch does not print up to 64 MiB of random
        // bytes.
        EXPECT_TRUE(read_file(root_ / name) == bytes);

        record_.progress.clear();
        ASSERT_TRUE(get(name, local_ / ("down_" + name))) << failure();
        EXPECT_TRUE(read_file(local_ / ("down_" + name)) == bytes);
        // Counts never go back; the report that comes with the server's close, when no
        // data is left, has the whole file.
        EXPECT_TRUE(std::is_sorted(record_.progress.begin(), record_.progress.end()));
        // Unlike the upload, the number of reports is not checked: how the bytes are split up on
        // arrival depends on the connection.
        ASSERT_FALSE(record_.progress.empty());
        EXPECT_EQ(record_.progress.back(), static_cast<std::int64_t>(size));
        // One line from the upload and one from the download; the display record is cleared only
        // after both.
        EXPECT_EQ(record_.shown("! " + std::to_string(size) + " bytes received/sent in ").size(),
                  2u);
        record_.display.clear();
    }
}

TEST_P(real_server_transfers, blocks_of_other_sizes_move_files_byte_exact_both_ways) {
    struct sizes_case {
        std::size_t receive, send;
    };
    // Blocks beyond a batch of default ones (one per send), odd ones, and 1 MiB, which
    // the socket reads straight into the client's buffer.
    const sizes_case cases[] = {{1000, 300'000}, {65'537, 7}, {1 << 20, 1 << 20}};
    const std::size_t size = (3 << 20) + 7;
    const std::string bytes = as_text(random_bytes(size, 9));
    write_file(local_ / "up", bytes);
    for (const sizes_case& c : cases) {
        SCOPED_TRACE("receive " + std::to_string(c.receive) + ", send " + std::to_string(c.send));
        client_.set_block_sizes(c.receive, c.send);
        record_.progress.clear();
        ASSERT_TRUE(put(local_ / "up", "f")) << failure();
        EXPECT_TRUE(read_file(root_ / "f") == bytes);
        // One report per block before it is read, and one at the end.
        EXPECT_EQ(record_.progress.size(), (size + c.send - 1) / c.send + 1);
        EXPECT_EQ(record_.progress.back(), static_cast<std::int64_t>(size));

        record_.progress.clear();
        ASSERT_TRUE(get("f", local_ / "down")) << failure();
        EXPECT_TRUE(read_file(local_ / "down") == bytes);
        ASSERT_FALSE(record_.progress.empty());
        std::int64_t largest = 0;
        for (std::size_t i = 1; i < record_.progress.size(); ++i)
            largest = std::max(largest, record_.progress[i] - record_.progress[i - 1]);
        EXPECT_LE(largest, static_cast<std::int64_t>(c.receive));
        EXPECT_EQ(record_.progress.back(), static_cast<std::int64_t>(size));
    }
}

TEST_P(real_server_transfers, append_adds_to_the_remote_file) {
    const std::string first = as_text(random_bytes(5000, 1));
    const std::string second = as_text(random_bytes(3000, 2));
    write_file(local_ / "first", first);
    write_file(local_ / "second", second);
    ASSERT_TRUE(put(local_ / "first", "joined")) << failure();

    // Only the local name changes; the host name is still "joined" from the put above.
    client_.LocalFileName((local_ / "second").string());
    ASSERT_TRUE(client_.CallAndWait(&TCustomFtpCli::BeginAppend)) << failure();
    EXPECT_EQ(client_.request_kind(), TFtpRequest::rqAppend);
    EXPECT_TRUE(read_file(root_ / "joined") == first + second);
    EXPECT_EQ(record_.shown("> APPE joined").size(), 1u);
}

// No offset is set here: the client takes it from the length of the local file, 70001 bytes, and
// fetches the other 129999. Comparing the whole file would show a gap or an overlap at the seam.
TEST_P(real_server_transfers, resumed_download_continues_the_local_file) {
    const std::string whole = as_text(random_bytes(200000, 3));
    place("big", whole);
    write_file(local_ / "partial", whole.substr(0, 70001));

    client_.HostFileName = "big";
    client_.LocalFileName((local_ / "partial").string());
    ASSERT_TRUE(client_.CallAndWait(&TCustomFtpCli::BeginResumeGet)) << failure();
    EXPECT_TRUE(read_file(local_ / "partial") == whole);
    EXPECT_EQ(record_.shown("> REST 70001").size(), 1u);
    ASSERT_FALSE(record_.progress.empty());
    EXPECT_EQ(record_.progress.front(), 70001); // counts start at the offset
    EXPECT_EQ(client_.resume_offset(), 0);
}

TEST_P(real_server_transfers, resumed_upload_stores_the_rest_and_the_offset_does_not_linger) {
    const std::string whole = as_text(random_bytes(150000, 4));
    place("half", whole.substr(0, 60000));
    write_file(local_ / "whole", whole);

    client_.LocalFileName((local_ / "whole").string());
    client_.HostFileName = "half";
    // For an upload the caller gives the offset, here the 60000 bytes the server already holds,
    // leaving 90000 to send.
    client_.set_resume_offset(60000);
    ASSERT_TRUE(client_.CallAndWait(&TCustomFtpCli::BeginResumePut)) << failure();
    EXPECT_EQ(client_.request_kind(), TFtpRequest::rqPut);
    EXPECT_TRUE(read_file(root_ / "half") == whole);
    EXPECT_EQ(client_.resume_offset(), 0);

    // The next upload starts at byte 0 again.
    ASSERT_TRUE(put(local_ / "whole", "again")) << failure();
    // With 60000 still in force, the new file could not match from its first byte.
    EXPECT_TRUE(read_file(root_ / "again") == whole);
}

TEST_P(real_server_transfers, listings_reach_a_stream_and_on_display_file) {
    place("alpha.txt", "a");
    place("beta.bin", "bb");

    platform::memory_stream listing;
    client_.SetCallerStream(&listing);
    client_.HostFileName.clear();
    ASSERT_TRUE(client_.ListSync()) << failure();
    const std::string text(listing.view());
    EXPECT_NE(text.find("alpha.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("beta.bin"), std::string::npos) << text;
    // Detaches the stream, which is local to this test while the client lives on in the fixture,
    // before the name list is sent to OnDisplayFile.
    client_.SetCallerStream(nullptr);

    std::vector<std::string> lines;
    client_.OnDisplayFile = [&](TCustomFtpCli&, std::string& line) { lines.push_back(line); };
    client_.DisplayFileFlag = true;
    ASSERT_TRUE(client_.CallAndWait(&TCustomFtpCli::BeginNameList)) << failure();
    EXPECT_EQ(client_.request_kind(), TFtpRequest::rqNameList);
    // A set, because the servers may list names in any order. Empty lines are dropped, and any
    // further name would fail the comparison.
    std::set<std::string> names(lines.begin(), lines.end());
    names.erase("");
    EXPECT_EQ(names, (std::set<std::string>{"alpha.txt", "beta.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    servers, real_server_transfers,
    ::testing::Combine(::testing::Values(server_kind::pyftpdlib, server_kind::vsftpd),
                       ::testing::Values(data_mode::active, data_mode::passive)),
    [](const auto& info) {
        // Parameterized test names must be unique and may hold only letters, digits and
        // underscores, hence the "_" between server and mode.
        return std::string(std::get<0>(info.param) == server_kind::pyftpdlib ? "pyftpdlib"
                                                                             : "vsftpd") +
               "_" + mode_name(std::get<1>(info.param));
    });

} // namespace
} // namespace vt::test
