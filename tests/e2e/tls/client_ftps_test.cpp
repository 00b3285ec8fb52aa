// The socket FTP client over FTPS: vsftpd demanding TLS for logins and data and that
// every data connection resume the control connection's session (with TLS 1.2 forced,
// with the newest version, explicit and implicit), pyftpdlib's TLS handler, both data
// modes, byte-exact transfers and listings; and the refusals (no TLS offered, an
// untrusted certificate), where nothing of the login goes out.
#include "ftp_client/ftp_client.hpp"
#include "scripted/ftp_client_data/client_setup.hpp"
#include "support/files.hpp"
#include "support/peers.hpp"
#include "support/tls_certificates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using ftp::ftp_tls_mode;
using ftp::TFtpClient;

// Logs the socket client in over TLS to real servers, moves files both ways and counts the
// handshakes its transcript shows. The certificate set is built on first use and then shared, so
// the CA that ask_for_tls gives the client belongs to the same set as the servers' certificates.
// The fixture starts the server a case names and aims the client at it; the parameterised test
// then logs in, transfers and lists. The remaining tests set up their own server and client, for
// clear data connections and for logins that must fail.
const tls_certificates& certificates() {
    static const tls_certificates made;
    return made;
}

// Has to be called before LoginSync, as the handshake is part of the login. An empty max_version
// sets no cap, and the tests then expect TLS 1.3; "1.2" holds the client at that version.
void ask_for_tls(TFtpClient& client, ftp_tls_mode mode, const std::string& max_version = {}) {
    client.tls.mode = mode;
    client.tls.settings.ca_file = certificates().ca().string();
    client.tls.settings.max_version = max_version;
}

// vsftpd and vsftpd_tls12 run the same server setup and differ only in the client's version cap.
// vsftpd_implicit changes the server as well, which then greets inside TLS.
enum class server_kind { vsftpd, vsftpd_tls12, vsftpd_implicit, pyftpdlib };

struct ftps_case {
    const char* name;
    server_kind server;
    data_mode mode;
};

class client_ftps : public ::testing::TestWithParam<ftps_case> {
protected:
    // Starts the server first, as its address and port are known only then, and configures the
    // client last. Explicit TLS is the default; only the implicit vsftpd case switches the mode,
    // and server and client must agree on it.
    void SetUp() override {
        const server_kind kind = GetParam().server;
        ftp_tls_mode mode = ftp_tls_mode::explicit_tls;
        if (kind == server_kind::pyftpdlib) {
            pyftpd_options o;
            o.tls_cert = certificates().server().cert;
            o.tls_key = certificates().server().key;
            auto s = std::make_unique<pyftpd_server>(o);
            // The root is read while s still owns the server; after the move below s is null.
            root_ = s->root();
            server_ = std::move(s);
        } else {
            ensure_unix_account();
            vsftpd_options o;
            o.anonymous = false;
            o.greets_in_tls = kind == server_kind::vsftpd_implicit;
            // Reads greets_in_tls, so that field has to be set before this line.
            o.extra_config = vsftpd_tls_config(certificates().server(), o.greets_in_tls);
            auto s = std::make_unique<vsftpd_server>(o);
            root_ = s->root();
            vsftpd_ = s.get();
            server_ = std::move(s);
            if (o.greets_in_tls) {
                mode = ftp_tls_mode::implicit_tls;
            }
        }
        aim(client_, server_->address(), server_->port());
        use_mode(client_, GetParam().mode);
        ask_for_tls(client_, mode, kind == server_kind::vsftpd_tls12 ? "1.2" : "");
        client_.Timeout = 30;
    }

    // Puts the client's error, its TLS failure, the transcript and the server's logs into one
    // message. It dereferences server_, so it can be used only after SetUp has created the server.
    std::string failure() const {
        return client_.ErrorMessage() + " / " + client_.tls_failure() + "\n" +
               record_.transcript() + "\n" + server_->logs();
    }

    // Declared ahead of client_, so it is destroyed after it: the client goes away while its
    // server still runs.
    std::unique_ptr<ftp_server> server_;
    vsftpd_server* vsftpd_ = nullptr;
    fs::path root_;
    temp_dir local_{"vt_ftps_e2e"};
    TFtpClient client_;
    // Bound to client_, so it must stay declared after it: it is then built from a live client and
    // destroyed before it.
    client_record record_{client_};
};

// One session carries three uploads, three downloads and a listing. The handshake count is checked
// right after the login and again at the end, so the difference is due to the data connections
// alone.
TEST_P(client_ftps, moves_files_and_lists_with_every_data_connection_resumed) {
    ASSERT_TRUE(client_.LoginSync()) << failure();
    ASSERT_TRUE(client_.TypeBinarySync()) << failure();
    const std::string version = GetParam().server == server_kind::vsftpd_tls12 ? "1.2" : "1.3";
    // No data connection has been opened yet, so the single handshake is the control connection's.
    EXPECT_EQ(record_.shown("! TLS " + version + " ").size(), 1u) << record_.transcript();
    EXPECT_EQ(record_.shown("> USER").size(), 1u);
    // Nothing of the login went out before TLS.
    const auto auth_or_user =
        std::find_if(record_.display.begin(), record_.display.end(), [](const std::string& line) {
            // Searching with rfind from position 0 matches only at the start of a line. Whichever
            // of the two kinds of line comes first is found, and the check below demands that it
            // is the TLS one.
            return line.rfind("> USER", 0) == 0 || line.rfind("! TLS 1.", 0) == 0;
        });
    ASSERT_NE(auth_or_user, record_.display.end());
    EXPECT_EQ(auth_or_user->rfind("! TLS 1.", 0), 0u) << record_.transcript();

    // Several transfers in one session: each data connection must resume the session.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1461}, std::size_t{3 << 20}}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string bytes = as_text(random_bytes(size, static_cast<std::uint32_t>(size)));
        const std::string name = "f" + std::to_string(size);
        // The up_ and down_ prefixes keep the sent and the fetched copy apart, so the comparison
        // after the download cannot read the source file by mistake.
        write_file(local_ / ("up_" + name), bytes);
        client_.LocalFileName((local_ / ("up_" + name)).string());
        client_.HostFileName = name;
        ASSERT_TRUE(client_.PutSync()) << failure();
        ASSERT_EQ(fs::file_size(root_ / name), size);
        // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both contents on a failure, up to
        // 3145728 bytes of binary data each.
        EXPECT_TRUE(read_file(root_ / name) == bytes);

        client_.HostFileName = name;
        client_.LocalFileName((local_ / ("down_" + name)).string());
        ASSERT_TRUE(client_.GetSync()) << failure();
        const std::string got = read_file(local_ / ("down_" + name));
        EXPECT_EQ(got.size(), size);
        EXPECT_TRUE(got == bytes);
    }

    // The name left over from the last transfer would limit the listing to f3145728; with it
    // cleared, all three files are expected in the listing.
    client_.HostFileName.clear();
    client_.LocalFileName((local_ / "listing").string());
    ASSERT_TRUE(client_.ListSync()) << failure();
    const std::string listing = read_file(local_ / "listing");
    for (const char* name : {"f0", "f1461", "f3145728"}) {
        EXPECT_NE(listing.find(name), std::string::npos) << listing;
    }
    // Seven data connections, each in TLS, each resuming the control session.
    EXPECT_EQ(record_.shown("! TLS " + version + " ").size(), 8u) << record_.transcript();
    // The eight handshakes are 1 for the control connection, 3 sizes times 2 transfers, and 1 for
    // the listing. The control connection's own is the full one, so 7 of the 8 lines must report a
    // resumed session. This is counted only for vsftpd, which is set up to demand it.
    if (GetParam().server != server_kind::pyftpdlib) {
        EXPECT_EQ(std::count_if(record_.display.begin(), record_.display.end(),
                                [](const std::string& line) {
                                    return line.find(", session resumed") != std::string::npos;
                                }),
                  7)
            << record_.transcript();
    }
}

// The case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    servers, client_ftps,
    ::testing::Values(
        ftps_case{"vsftpd_passive", server_kind::vsftpd, data_mode::passive},
        ftps_case{"vsftpd_active", server_kind::vsftpd, data_mode::active},
        ftps_case{"vsftpd_tls12_passive", server_kind::vsftpd_tls12, data_mode::passive},
        ftps_case{"vsftpd_tls12_active", server_kind::vsftpd_tls12, data_mode::active},
        ftps_case{"vsftpd_implicit_passive", server_kind::vsftpd_implicit, data_mode::passive},
        ftps_case{"pyftpdlib_passive", server_kind::pyftpdlib, data_mode::passive},
        ftps_case{"pyftpdlib_active", server_kind::pyftpdlib, data_mode::active}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(client_ftps_clear_data, prot_c_keeps_the_login_in_tls_and_the_data_in_clear) {
    pyftpd_options o;
    o.tls_cert = certificates().server().cert;
    o.tls_key = certificates().server().key;
    // Lets the server accept data connections without TLS, which the client asks for below with
    // protect_data off.
    o.tls_data_required = false;
    pyftpd_server server(o);
    temp_dir local{"vt_ftps_e2e"};
    TFtpClient client;
    client_record record{client};
    aim(client, server.address(), server.port());
    use_mode(client, data_mode::passive);
    ask_for_tls(client, ftp_tls_mode::explicit_tls);
    client.tls.protect_data = false;
    client.Timeout = 30;
    ASSERT_TRUE(client.LoginSync()) << client.ErrorMessage() << record.transcript();
    ASSERT_TRUE(client.TypeBinarySync());
    const std::string bytes = as_text(random_bytes(100000, 7));
    // Written straight into the server's root, so the download is the only transfer in this
    // session.
    write_file(server.root() / "clear.bin", bytes);
    client.HostFileName = "clear.bin";
    client.LocalFileName((local.path() / "clear.bin").string());
    ASSERT_TRUE(client.GetSync()) << client.ErrorMessage() << record.transcript();
    EXPECT_TRUE(read_file(local.path() / "clear.bin") == bytes);
    EXPECT_EQ(record.shown("> PROT C").size(), 1u) << record.transcript();
    // Only the control connection's handshake: the data connection stayed in clear.
    EXPECT_EQ(record.shown("! TLS 1.").size(), 1u) << record.transcript();
}

// The server is started without a certificate, so it has no TLS to offer. The client must give up
// there instead of going on in clear.
TEST(client_ftps_refusals, a_server_without_tls_fails_the_login_before_user_goes_out) {
    pyftpd_server server;
    TFtpClient client;
    client_record record{client};
    aim(client, server.address(), server.port());
    ask_for_tls(client, ftp_tls_mode::explicit_tls);
    client.Timeout = 30;
    EXPECT_FALSE(client.LoginSync());
    EXPECT_NE(client.tls_failure().find("refused TLS"), std::string::npos) << client.tls_failure();
    // A server that declines TLS never shows a certificate, so this failure must be kept apart
    // from a certificate that was rejected.
    EXPECT_FALSE(client.tls_certificate_failure());
    EXPECT_TRUE(record.shown("> USER").empty()) << record.transcript();
    EXPECT_TRUE(record.shown("> PASS").empty()) << record.transcript();
    // Checked on the server's side too: the transcript shows what the client recorded, the log
    // what arrived.
    EXPECT_EQ(server.logs().find("USER"), std::string::npos) << server.logs();
    EXPECT_FALSE(client.control_up());
}

// The server presents the self-signed certificate while the client still trusts only the set's CA,
// so TLS is offered but verification fails.
TEST(client_ftps_refusals, an_untrusted_certificate_fails_the_login_with_its_reason) {
    ensure_unix_account();
    vsftpd_options o;
    o.anonymous = false;
    o.extra_config = vsftpd_tls_config(certificates().self_signed(), false);
    vsftpd_server server(o);
    TFtpClient client;
    client_record record{client};
    aim(client, server.address(), server.port());
    ask_for_tls(client, ftp_tls_mode::explicit_tls);
    client.Timeout = 30;
    EXPECT_FALSE(client.LoginSync());
    EXPECT_TRUE(client.tls_certificate_failure());
    EXPECT_NE(client.tls_failure().find("self-signed"), std::string::npos) << client.tls_failure();
    EXPECT_TRUE(record.shown("> USER").empty()) << record.transcript();
}

} // namespace
} // namespace vt::test
