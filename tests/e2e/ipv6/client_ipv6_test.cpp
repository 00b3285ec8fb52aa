// The socket FTP client over IPv6 against pyftpdlib and vsftpd listening on ::1: listing,
// download and upload with EPSV (passive) and EPRT (active), and the same servers over
// IPv4 still spoken to with PASV and PORT. Skipped on a machine without ::1.
#include "ftp_client/ftp_client.hpp"
#include "platform/memory_stream.hpp"
#include "scripted/ftp_client_data/client_setup.hpp"
#include "support/files.hpp"
#include "support/net.hpp"
#include "support/peers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using platform::ip_family;

enum class server_kind { pyftpdlib, vsftpd };

// The address is used twice, by the server to listen on and by the client to connect to. The two
// command strings are what the control connection's record is searched for afterwards, so they
// must match it character for character, "> " included.
struct family_case {
    const char* name;
    const char* address; // where the server listens
    ip_family family;    // the client's setting
    const char* passive; // the data port command in passive mode
    const char* active;  // and its start in active mode
};

// In EPRT the 2 is the protocol number for IPv6. The string stops after the address because the
// port that follows differs from transfer to transfer.
const family_case over_ipv6{"ipv6", "::1", ip_family::v6, "> EPSV", "> EPRT |2|::1|"};
// The client is left free to choose a family here, so the literal ::1 alone has to lead it to the
// extended commands.
const family_case over_ipv6_any{"any_ipv6", "::1", ip_family::any, "> EPSV", "> EPRT |2|::1|"};
const family_case over_ipv4{"ipv4", "127.0.0.1", ip_family::v4, "> PASV", "> PORT 127,0,0,1,"};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// family_case.
void PrintTo(const family_case& c, std::ostream* os) {
    *os << c.name;
}

using params = std::tuple<server_kind, data_mode, family_case>;

class client_over_families : public ::testing::TestWithParam<params> {
protected:
    // The client gets its address, mode and family before LoginSync, since the login already opens
    // a connection with them. A skip or a failed ASSERT here keeps the test body from running, so
    // the body can rely on a logged-in client.
    void SetUp() override {
        const auto& [kind, mode, fam] = GetParam();
        // The "any" case is skipped too, because its server also listens on ::1.
        if (fam.family != ip_family::v4 && !has_ipv6_loopback())
            GTEST_SKIP() << "this machine has no IPv6 loopback address ::1";
        if (kind == server_kind::pyftpdlib) {
            auto s = std::make_unique<pyftpd_server>(pyftpd_options{.address = fam.address});
            root_ = s->root();
            server_ = std::move(s);
        } else {
            ensure_unix_account();
            auto s = std::make_unique<vsftpd_server>(vsftpd_options{.address = fam.address});
            root_ = s->root();
            // Taken before the move. The server object itself stays where it is when server_ takes
            // it over, so the pointer remains good.
            vsftpd_ = s.get();
            server_ = std::move(s);
        }
        aim(client_, server_->address(), server_->port());
        use_mode(client_, mode);
        client_.address_family = fam.family;
        client_.Timeout = 30;
        ASSERT_TRUE(client_.LoginSync()) << failure() << "\n" << server_->logs();
        ASSERT_TRUE(client_.TypeBinarySync()) << failure();
    }

    std::string failure() const {
        return client_.ErrorMessage() + " / " + client_.reply_line() + "\n" + record_.transcript();
    }
    // The data port command every transfer of this case must have used.
    std::string data_command() const {
        const auto& [kind, mode, fam] = GetParam();
        return mode == data_mode::passive ? fam.passive : fam.active;
    }

    // Members are destroyed in reverse order: the record goes before the client it is bound to,
    // and the client before its server.
    std::unique_ptr<ftp_server> server_;
    // Does not own the server; null in the pyftpdlib cases.
    vsftpd_server* vsftpd_ = nullptr;
    fs::path root_;
    temp_dir local_{"vt_ipv6_e2e"};
    ftp::TFtpClient client_;
    client_record record_{client_};
};

TEST_P(client_over_families, lists_downloads_and_uploads) {
    const std::string bytes = as_text(random_bytes(300000, 17));
    write_file(root_ / "down.bin", bytes);
    write_file(root_ / "other.txt", "x");
    if (vsftpd_ != nullptr)
        vsftpd_->hand_over();

    platform::memory_stream listing;
    client_.SetCallerStream(&listing);
    client_.HostFileName.clear();
    ASSERT_TRUE(client_.ListSync()) << failure();
    // Detaches the listing stream, so that the download below goes to LocalFileName instead.
    client_.SetCallerStream(nullptr);
    const std::string text(listing.view());
    EXPECT_NE(text.find("down.bin"), std::string::npos) << text;
    EXPECT_NE(text.find("other.txt"), std::string::npos) << text;

    client_.HostFileName = "down.bin";
    client_.LocalFileName((local_ / "down.bin").string());
    ASSERT_TRUE(client_.GetSync()) << failure();
    // Compared inside EXPECT_TRUE, so a mismatch does not print 300000 bytes of each side.
    EXPECT_TRUE(read_file(local_ / "down.bin") == bytes);

    // A different length from the download, 200001 against 300000, so the first file cannot pass
    // for the second.
    const std::string up = as_text(random_bytes(200001, 18));
    write_file(local_ / "up.bin", up);
    client_.LocalFileName((local_ / "up.bin").string());
    client_.HostFileName = "up.bin";
    ASSERT_TRUE(client_.PutSync()) << failure();
    EXPECT_TRUE(read_file(root_ / "up.bin") == up);

    // Every one of the three data connections was opened the family's way, and only so.
    EXPECT_EQ(record_.shown(data_command()).size(), 3u) << record_.transcript();
    for (const char* other : {"> PASV", "> PORT", "> EPSV", "> EPRT"}) {
        // True when the expected command does not start with this one. With "> EPRT |2|::1|"
        // expected, "> EPRT" is passed over and PASV, PORT and EPSV must each be absent.
        if (data_command().rfind(other, 0) != 0) {
            EXPECT_TRUE(record_.shown(other).empty()) << other << "\n" << record_.transcript();
        }
    }
}

std::string case_name(const ::testing::TestParamInfo<params>& info) {
    const auto& [kind, mode, fam] = info.param;
    return std::string(kind == server_kind::pyftpdlib ? "pyftpdlib_" : "vsftpd_") +
           mode_name(mode) + "_" + fam.name;
}

// Two servers, two modes and three families give 12 cases, each with a server and login of its
// own.
INSTANTIATE_TEST_SUITE_P(
    servers, client_over_families,
    ::testing::Combine(::testing::Values(server_kind::pyftpdlib, server_kind::vsftpd),
                       ::testing::Values(data_mode::active, data_mode::passive),
                       ::testing::Values(over_ipv6, over_ipv6_any, over_ipv4)),
    case_name);

} // namespace
} // namespace vt::test
