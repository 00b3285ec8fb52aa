// The system engine over IPv6 against pyftpdlib and vsftpd listening on ::1: listing,
// download and upload in passive (EPSV) and active (EPRT) mode, a server that offers
// only the extended commands, and the address family option. Skipped without ::1.
#include "e2e/wininet/engine_fixture.hpp"

#include "support/net.hpp"

#include <set>
#include <tuple>

namespace vt::test {
namespace {

enum class v6_server { pyftpdlib, pyftpdlib_extended_only, vsftpd };

// The parameters are the server kind and whether the client is passive. SetUp only starts the
// server; the test opens its own connection.
class engine_over_ipv6 : public ::testing::TestWithParam<std::tuple<v6_server, bool>> {
protected:
    void SetUp() override {
        if (!has_ipv6_loopback())
            GTEST_SKIP() << "this machine has no IPv6 loopback address ::1";
        const v6_server kind = std::get<0>(GetParam());
        if (kind == v6_server::vsftpd) {
            ensure_unix_account();
            auto s = std::make_unique<vsftpd_server>(vsftpd_options{.address = "::1"});
            vsftpd_ = s.get();
            server_ = std::move(s);
        } else {
            // Without PASV and PORT a transfer works only through EPSV or EPRT.
            const bool extended_only = kind == v6_server::pyftpdlib_extended_only;
            server_ = std::make_unique<pyftpd_server>(pyftpd_options{
                .address = "::1", .pasv = !extended_only, .port_command = !extended_only});
        }
    }
    // Goes through the ftp_server interface, so one call serves each server kind. hand_over comes
    // after the write because the new file has to exist by then.
    void place(const std::string& name, std::string_view bytes) {
        write_file(server_->root() / name, bytes);
        server_->hand_over();
    }

    std::unique_ptr<ftp_server> server_;
    vsftpd_server* vsftpd_ = nullptr;
};

TEST_P(engine_over_ipv6, lists_downloads_and_uploads) {
    const bool passive = std::get<1>(GetParam());
    const std::string bytes = as_text(random_bytes(300000, 21));
    place("down.bin", bytes);
    place("other.txt", "x");

    // The constructor does not stop the test on a failed connect; the outcome is left in c.error
    // and has to be checked before c.conn is used.
    engine_connection c(server_->address(), server_->port(), {.passive = passive});
    ASSERT_EQ(c.error, 0u) << last_reply() << "\n" << server_->logs();

    wi::WIN32_FIND_DATAA data{};
    const HINTERNET find = wi::FtpFindFirstFileA(c.conn, nullptr, &data, 0, 0);
    ASSERT_NE(find, 0u) << vt::platform::GetLastError() << " " << last_reply();
    std::set<std::string> names;
    // FtpFindFirstFileA has already filled data with the first entry, so the name is stored before
    // the next one is asked for. A loop that tested first would lose it.
    do {
        names.insert(data.cFileName);
    } while (wi::InternetFindNextFileA(find, &data));
    // Tells a listing that ran to its end from one that broke off, as both make
    // InternetFindNextFileA return false. It is read before InternetCloseHandle, which may set
    // another code.
    EXPECT_EQ(vt::platform::GetLastError(), wi::ERROR_NO_MORE_FILES);
    // A WinINet FTP session has one find or transfer open at a time, so the find must be closed
    // before the download starts.
    wi::InternetCloseHandle(find);
    // The whole set is compared, so an extra name such as "." fails as well as a missing one.
    EXPECT_EQ(names, (std::set<std::string>{"down.bin", "other.txt"}));

    const download_result got = download(c.conn, "down.bin");
    ASSERT_EQ(got.error, 0u) << last_reply();
    EXPECT_TRUE(got.bytes == bytes);

    const std::string up = as_text(random_bytes(200001, 22));
    ASSERT_EQ(upload(c.conn, "up.bin", up), 0u) << last_reply();
    EXPECT_TRUE(read_file(server_->root() / "up.bin") == up);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<v6_server, bool>>& info) {
    // Indexed by the enum's numeric value, so the names must stay in the order of v6_server. Value
    // 1 with passive false gives "pyftpdlib_extended_only_active".
    const char* kinds[] = {"pyftpdlib", "pyftpdlib_extended_only", "vsftpd"};
    return std::string(kinds[static_cast<int>(std::get<0>(info.param))]) +
           (std::get<1>(info.param) ? "_passive" : "_active");
}

// Three servers times Bool(), which yields false and true, make six cases.
INSTANTIATE_TEST_SUITE_P(servers, engine_over_ipv6,
                         ::testing::Combine(::testing::Values(v6_server::pyftpdlib,
                                                              v6_server::pyftpdlib_extended_only,
                                                              v6_server::vsftpd),
                                            ::testing::Bool()),
                         case_name);

// Connects to host with the family option set on the root handle; the connect's code.
DWORD connect_with_family(const std::string& host, std::uint16_t port, DWORD family) {
    const HINTERNET root =
        wi::InternetOpenA("vt-test", wi::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in
    // a function that returns DWORD.
    EXPECT_NE(root, 0u);
    // Set before the connect, which takes the family from its root handle; a connection handle
    // refuses this option.
    EXPECT_TRUE(wi::InternetSetOptionA(root, wi::VT_INTERNET_OPTION_ADDRESS_FAMILY, &family,
                                       sizeof family));
    const HINTERNET conn =
        wi::InternetConnectA(root, host.c_str(), port, "test", "secret", wi::INTERNET_SERVICE_FTP,
                             wi::INTERNET_FLAG_PASSIVE, 0);
    // The error is saved before the root is closed, since closing may overwrite it.
    const DWORD error = conn == 0 ? vt::platform::GetLastError() : 0;
    // Closing the root also closes the connection opened under it, so conn needs no close of its
    // own.
    wi::InternetCloseHandle(root);
    return error;
}

TEST(engine_address_family, keeps_to_the_family_asked_for) {
    if (!has_ipv6_loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback address ::1";
    pyftpd_server six(pyftpd_options{.address = "::1"});
    pyftpd_server four;
    struct row {
        const char* host;
        std::uint16_t port;
        DWORD family;
        DWORD error;
    };
    // Both servers are up throughout, so a refusal comes from the family and not from a dead port.
    // A literal address of the wrong family is reported as a name that does not resolve. The
    // second row also covers the bracketed form of the address.
    const row rows[] = {
        {"::1", six.port(), wi::VT_ADDRESS_FAMILY_ANY, 0},
        {"[::1]", six.port(), wi::VT_ADDRESS_FAMILY_IPV6, 0},
        {"::1", six.port(), wi::VT_ADDRESS_FAMILY_IPV4, wi::ERROR_INTERNET_NAME_NOT_RESOLVED},
        {"127.0.0.1", four.port(), wi::VT_ADDRESS_FAMILY_IPV4, 0},
        {"127.0.0.1", four.port(), wi::VT_ADDRESS_FAMILY_IPV6,
         wi::ERROR_INTERNET_NAME_NOT_RESOLVED},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.host) + " family " + std::to_string(r.family));
        EXPECT_EQ(connect_with_family(r.host, r.port, r.family), r.error) << last_reply();
    }
}

// Each rejected call has one thing wrong with it, so each error code can be tied to its cause:
// first the value, then the length, then the kind of handle.
TEST(engine_address_family, option_is_checked_and_belongs_to_root_handles) {
    const HINTERNET root =
        wi::InternetOpenA("vt-test", wi::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(root, 0u);
    DWORD bad = 5;
    EXPECT_FALSE(
        wi::InternetSetOptionA(root, wi::VT_INTERNET_OPTION_ADDRESS_FAMILY, &bad, sizeof bad));
    EXPECT_EQ(vt::platform::GetLastError(), wi::ERROR_INVALID_PARAMETER);
    // A valid value this time, passed with a length of 2 instead of the 4 bytes of a DWORD.
    DWORD six = wi::VT_ADDRESS_FAMILY_IPV6;
    EXPECT_FALSE(wi::InternetSetOptionA(root, wi::VT_INTERNET_OPTION_ADDRESS_FAMILY, &six, 2));
    EXPECT_EQ(vt::platform::GetLastError(), wi::ERROR_INTERNET_BAD_OPTION_LENGTH);

    pyftpd_server four;
    const HINTERNET conn =
        wi::InternetConnectA(root, "127.0.0.1", four.port(), "test", "secret",
                             wi::INTERNET_SERVICE_FTP, wi::INTERNET_FLAG_PASSIVE, 0);
    ASSERT_NE(conn, 0u) << last_reply();
    EXPECT_FALSE(
        wi::InternetSetOptionA(conn, wi::VT_INTERNET_OPTION_ADDRESS_FAMILY, &six, sizeof six));
    EXPECT_EQ(vt::platform::GetLastError(), wi::ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    wi::InternetCloseHandle(root);
}

} // namespace
} // namespace vt::test
