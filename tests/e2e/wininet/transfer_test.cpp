// Downloads and uploads through the engine's 512-byte calls against real servers, in
// passive and active mode, and the one-transfer-per-connection rule.
#include "engine_fixture.hpp"

namespace vt::test {
namespace {

using vt::platform::GetLastError;

class Transfer : public ::testing::TestWithParam<std::tuple<server_kind, bool>> {
protected:
    server_kind kind() const { return std::get<0>(GetParam()); }
    bool passive() const { return std::get<1>(GetParam()); }
};

TEST_P(Transfer, RoundTripsAreByteExactThrough512ByteCalls) {
    server_under_test server(kind());
    // Around the block size, and one large enough to need many kernel buffers.
    const std::size_t sizes[] = {0, 1, 511, 512, 513, 1000, 1024, 3 * 1024 * 1024 + 7};
    for (std::size_t size : sizes) {
        write_file(server.root / ("down-" + std::to_string(size)),
                   random_bytes(size, static_cast<std::uint32_t>(size)));
    }
    server.hand_over();
    engine_connection c(server, passive());
    ASSERT_EQ(c.error, 0u) << last_reply();

    for (std::size_t size : sizes) {
        const std::string name = "down-" + std::to_string(size);
        const download_result d = download(c.conn, name.c_str());
        ASSERT_EQ(d.error, 0u) << name << ": " << last_reply();
        EXPECT_EQ(d.bytes, as_text(random_bytes(size, static_cast<std::uint32_t>(size)))) << name;
        EXPECT_FALSE(d.short_read_before_end) << name;

        const std::string up = "up-" + std::to_string(size);
        const std::string bytes = as_text(random_bytes(size, static_cast<std::uint32_t>(size + 1)));
        ASSERT_EQ(upload(c.conn, up.c_str(), bytes), 0u) << up << ": " << last_reply();
        EXPECT_EQ(read_file(server.root / up), bytes) << up;
    }
    // Reads larger than the engine's buffer go straight into the caller's memory.
    const std::size_t big = sizes[std::size(sizes) - 1];
    const download_result whole =
        download(c.conn, ("down-" + std::to_string(big)).c_str(), 1024 * 1024);
    ASSERT_EQ(whole.error, 0u) << last_reply();
    EXPECT_EQ(whole.bytes, as_text(random_bytes(big, static_cast<std::uint32_t>(big))));
    EXPECT_FALSE(whole.short_read_before_end);
}

TEST_P(Transfer, RefusalsAndTheOneTransferRule) {
    server_under_test server(kind());
    write_file(server.root / "big.bin", random_bytes(4 * 1024 * 1024, 7));
    write_file(server.root / "small.txt", "hello");
    server.hand_over();
    const std::size_t fds_before = open_fd_count();
    auto c = std::make_unique<engine_connection>(server, passive());
    ASSERT_EQ(c->error, 0u) << last_reply();

    // A missing file: the server's refusal and its reply text.
    EXPECT_EQ(
        wi::FtpOpenFileA(c->conn, "missing.bin", wi::GENERIC_READ, wi::FTP_TRANSFER_TYPE_BINARY, 0),
        0u);
    EXPECT_EQ(GetLastError(), wi::ERROR_INTERNET_EXTENDED_ERROR);
    EXPECT_EQ(last_reply().substr(0, 3), "550") << last_reply();

    // While a file is open, nothing else runs on the connection.
    const HINTERNET file =
        wi::FtpOpenFileA(c->conn, "big.bin", wi::GENERIC_READ, wi::FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(file, 0u) << last_reply();
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(
        wi::FtpOpenFileA(c->conn, "small.txt", wi::GENERIC_READ, wi::FTP_TRANSFER_TYPE_BINARY, 0),
        0u);
    EXPECT_EQ(GetLastError(), wi::ERROR_FTP_TRANSFER_IN_PROGRESS);
    EXPECT_FALSE(wi::FtpDeleteFileA(c->conn, "small.txt"));
    EXPECT_EQ(GetLastError(), wi::ERROR_FTP_TRANSFER_IN_PROGRESS);
    wi::WIN32_FIND_DATAA data;
    EXPECT_EQ(wi::FtpFindFirstFileA(c->conn, nullptr, &data, wi::INTERNET_FLAG_RELOAD, 0), 0u);
    EXPECT_EQ(GetLastError(), wi::ERROR_FTP_TRANSFER_IN_PROGRESS);

    // Ending a large download after one block leaves the connection in step.
    char block[512];
    DWORD got = 0;
    ASSERT_TRUE(wi::InternetReadFile(file, block, sizeof block, &got));
    EXPECT_EQ(got, 512u);
    EXPECT_TRUE(wi::InternetCloseHandle(file)) << GetLastError() << " " << last_reply();
    EXPECT_FALSE(wi::InternetReadFile(file, block, sizeof block, &got));
    EXPECT_EQ(GetLastError(), wi::ERROR_INVALID_HANDLE);

    const download_result small = download(c->conn, "small.txt");
    EXPECT_EQ(small.error, 0u) << last_reply();
    EXPECT_EQ(small.bytes, "hello");

    // Closing the connection closes the file opened on it: its number goes stale.
    const HINTERNET open_file =
        wi::FtpOpenFileA(c->conn, "big.bin", wi::GENERIC_READ, wi::FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(open_file, 0u);
    EXPECT_TRUE(wi::InternetCloseHandle(c->conn));
    EXPECT_FALSE(wi::InternetReadFile(open_file, block, sizeof block, &got));
    EXPECT_EQ(GetLastError(), wi::ERROR_INVALID_HANDLE);
    EXPECT_FALSE(wi::InternetCloseHandle(c->conn));
    EXPECT_EQ(GetLastError(), wi::ERROR_INVALID_HANDLE);

    // Every socket the engine opened on the way is closed again.
    c.reset();
    EXPECT_EQ(open_fd_count(), fds_before);
}

TEST(PassiveTransfer, FallsBackToEpsvWhenPasvIsRefused) {
    pyftpd_server server({.pasv = false});
    write_file(server.root() / "f.bin", random_bytes(70000, 9));
    engine_connection c(server.address(), server.port(), {.passive = true});
    ASSERT_EQ(c.error, 0u) << last_reply();
    const download_result d = download(c.conn, "f.bin");
    EXPECT_EQ(d.error, 0u) << last_reply();
    EXPECT_EQ(d.bytes, as_text(random_bytes(70000, 9)));
}

INSTANTIATE_TEST_SUITE_P(Servers, Transfer,
                         ::testing::Combine(::testing::Values(server_kind::pyftpd_mlsd,
                                                              server_kind::vsftpd),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return name_of(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_passive" : "_active");
                         });

} // namespace
} // namespace vt::test
