// The system engine over FTPS against vsftpd, which demands TLS for logins and data and
// that every data connection resume the control connection's TLS session: listings,
// downloads and uploads in both data modes, with TLS 1.2 forced and with the newest
// version, explicit and implicit TLS, and the refusals (no TLS offered, an untrusted
// certificate).
#include "e2e/wininet/engine_fixture.hpp"
#include "support/tls_certificates.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

// Drives the engine through its WinINet-style calls against TLS servers and compares the files on
// both sides byte for byte. TLS settings are put on the root handle before the connection is
// opened from it, so they are in place when the login starts. move_and_list does the transfers for
// both the vsftpd cases and the pyftpdlib test. The refusal tests expect no connection handle and
// read the reason from the last error and the last reply. The certificate set is created once and
// shared by the tests here.
const tls_certificates& certificates() {
    static const tls_certificates made;
    return made;
}

// Builds the lines added to vsftpd's configuration. The base lines make it insist on TLS for local
// logins and their data and on session reuse; implicit adds one more line, so the server expects
// the handshake before its greeting. The client must then use the implicit mode too.
std::vector<std::string> vsftpd_tls_config(const tls_certificates::pair& cert, bool implicit) {
    std::vector<std::string> lines{
        "ssl_enable=YES",
        "rsa_cert_file=" + cert.cert.string(),
        "rsa_private_key_file=" + cert.key.string(),
        "require_ssl_reuse=YES",
        "force_local_data_ssl=YES",
        "force_local_logins_ssl=YES",
        "ssl_ciphers=HIGH",
    };
    if (implicit) {
        lines.push_back("implicit_ssl=YES");
    }
    return lines;
}

// A null max_version leaves the version uncapped, while "1.2" forces TLS 1.2. The mode also
// decides how the server is started.
struct tls_case {
    const char* name;
    DWORD mode;
    bool passive;
    const char* max_version;
};

class EngineFtps : public ::testing::TestWithParam<tls_case> {
protected:
    void SetUp() override {
        vsftpd_options o;
        o.anonymous = false;
        // The server's side is derived from the client's mode, so a case cannot pair an implicit
        // client with an explicit server. It is set before the configuration lines that depend on
        // it.
        o.greets_in_tls = GetParam().mode == wi::VT_TLS_MODE_IMPLICIT;
        o.extra_config = vsftpd_tls_config(certificates().server(), o.greets_in_tls);
        FServer = std::make_unique<vsftpd_server>(o);
    }

    // Sets the TLS option on root and then connects, in that order, since the login already needs
    // it. The result is 0 when the connection fails, which the caller has to check.
    HINTERNET connect(HINTERNET root) {
        wi::VT_INTERNET_TLS_SETTINGS tls{};
        tls.Mode = GetParam().mode;
        tls.ProtectData = 1;
        tls.Verify = 1;
        // A named string, not a temporary: the settings hold only a pointer into it, and it has to
        // stay valid through the calls below.
        const std::string ca = certificates().ca().string();
        tls.CaFile = ca.c_str();
        tls.MaxVersion = GetParam().max_version;
        EXPECT_TRUE(wi::InternetSetOptionA(root, wi::VT_INTERNET_OPTION_TLS, &tls, sizeof tls));
        return wi::InternetConnectA(root, "127.0.0.1", FServer->port(), "test", "secret",
                                    wi::INTERNET_SERVICE_FTP,
                                    GetParam().passive ? wi::INTERNET_FLAG_PASSIVE : 0, 0);
    }

    std::unique_ptr<vsftpd_server> FServer;
};

// Transfers of several sizes in one session (each data connection must resume the
// session), each byte-exact, then a listing of what arrived.
void move_and_list(HINTERNET conn, const std::filesystem::path& root) {
    // The sizes are 0, 1031 and 3145728 bytes. The empty file still needs a data connection in
    // each direction, which closes without carrying any content.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1031}, std::size_t{3 << 20}}) {
        SCOPED_TRACE(size);
        const std::string name = "up" + std::to_string(size) + ".bin";
        const auto bytes = random_bytes(size, static_cast<unsigned>(size) + 1);
        const std::string text(bytes.begin(), bytes.end());
        // A failed ASSERT returns only from this helper, so the calling test goes on and still
        // closes its root handle.
        ASSERT_EQ(upload(conn, name.c_str(), text), 0u) << last_reply();
        // Read from the server's disk before the download, so an error made alike in both
        // directions cannot cancel itself out.
        const std::string stored = read_file(root / name);
        EXPECT_EQ(stored.size(), text.size());
        // The contents are compared as a bool, which keeps up to 3 MB of binary data out of the
        // failure message.
        EXPECT_TRUE(stored == text) << "the server's copy differs";
        const auto down = download(conn, name.c_str());
        ASSERT_EQ(down.error, 0u) << last_reply();
        EXPECT_EQ(down.bytes.size(), text.size());
        EXPECT_TRUE(down.bytes == text) << "the downloaded copy differs";
    }

    wi::WIN32_FIND_DATAA entry{};
    const HINTERNET find = wi::FtpFindFirstFileA(conn, "*", &entry, 0, 0);
    ASSERT_NE(find, 0u) << vt::platform::GetLastError() << " " << last_reply();
    // The first entry comes from the find call itself, so it goes into the set before the loop
    // asks for the next one.
    std::set<std::string> names{entry.cFileName};
    while (wi::InternetFindNextFileA(find, &entry)) {
        names.insert(entry.cFileName);
    }
    wi::InternetCloseHandle(find);
    // The whole set must match, so a stray file in the root fails this as surely as a missing one.
    // The caller has to start with an empty root.
    EXPECT_EQ(names, (std::set<std::string>{"up0.bin", "up1031.bin", "up3145728.bin"}));
}

TEST_P(EngineFtps, MovesFilesAndListsThroughTlsWithResumedDataSessions) {
    const HINTERNET root =
        wi::InternetOpenA("vt-test", wi::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(root, 0u);
    const HINTERNET conn = connect(root);
    ASSERT_NE(conn, 0u) << vt::platform::GetLastError() << " " << last_reply();
    move_and_list(conn, FServer->root());
    // Only the root is closed here; in WinINet's handle tree the connection opened from it goes
    // with it.
    wi::InternetCloseHandle(root);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EngineFtps,
    ::testing::Values(tls_case{"explicit_passive", wi::VT_TLS_MODE_EXPLICIT, true, nullptr},
                      tls_case{"explicit_active", wi::VT_TLS_MODE_EXPLICIT, false, nullptr},
                      tls_case{"explicit_passive_tls12", wi::VT_TLS_MODE_EXPLICIT, true, "1.2"},
                      tls_case{"explicit_active_tls12", wi::VT_TLS_MODE_EXPLICIT, false, "1.2"},
                      tls_case{"implicit_passive", wi::VT_TLS_MODE_IMPLICIT, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Explicit TLS with verification on and a passive connection, for the refusal tests. It returns 0
// on failure and leaves the last error and reply for the caller. ca_file is passed on as a bare
// pointer, so the caller's string must outlive the call.
HINTERNET connect_with_tls(HINTERNET root, const std::string& host, std::uint16_t port,
                           const char* ca_file) {
    wi::VT_INTERNET_TLS_SETTINGS tls{};
    tls.Mode = wi::VT_TLS_MODE_EXPLICIT;
    tls.ProtectData = 1;
    tls.Verify = 1;
    tls.CaFile = ca_file;
    EXPECT_TRUE(wi::InternetSetOptionA(root, wi::VT_INTERNET_OPTION_TLS, &tls, sizeof tls));
    return wi::InternetConnectA(root, host.c_str(), port, "test", "secret",
                                wi::INTERNET_SERVICE_FTP, wi::INTERNET_FLAG_PASSIVE, 0);
}

TEST(EngineFtpsPyftpdlib, MovesFilesAndListsInBothDataModes) {
    pyftpd_options o;
    o.tls_cert = certificates().server().cert;
    o.tls_key = certificates().server().key;
    pyftpd_server server(o);
    const std::string ca = certificates().ca().string();
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        // Both rounds use the same server, and the listing check accepts only the three files of
        // its own round, so whatever the previous one left is removed first.
        for (const auto& entry : std::filesystem::directory_iterator(server.root())) {
            std::filesystem::remove_all(entry.path());
        }
        // Each round opens its own root handle, so the active round logs in afresh instead of
        // continuing the passive session.
        const HINTERNET root =
            wi::InternetOpenA("vt-test", wi::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        wi::VT_INTERNET_TLS_SETTINGS tls{};
        tls.Mode = wi::VT_TLS_MODE_EXPLICIT;
        tls.ProtectData = 1;
        tls.Verify = 1;
        tls.CaFile = ca.c_str();
        ASSERT_TRUE(wi::InternetSetOptionA(root, wi::VT_INTERNET_OPTION_TLS, &tls, sizeof tls));
        const HINTERNET conn = wi::InternetConnectA(root, server.address().c_str(), server.port(),
                                                    "test", "secret", wi::INTERNET_SERVICE_FTP,
                                                    passive ? wi::INTERNET_FLAG_PASSIVE : 0, 0);
        ASSERT_NE(conn, 0u) << vt::platform::GetLastError() << " " << last_reply();
        move_and_list(conn, server.root());
        wi::InternetCloseHandle(root);
    }
}

// The server has no certificate and declines TLS. The connection must fail there, and the server's
// log must show that no PASS arrived.
TEST(EngineFtpsRefusals, AServerWithoutTlsIsRefusedBeforeThePasswordGoesOut) {
    pyftpd_server server;
    const HINTERNET root =
        wi::InternetOpenA("vt-test", wi::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    const std::string ca = certificates().ca().string();
    EXPECT_EQ(connect_with_tls(root, server.address(), server.port(), ca.c_str()), 0u);
    // A channel that could not be secured has its own code, distinct from the one the next test
    // expects for a certificate that was rejected.
    EXPECT_EQ(vt::platform::GetLastError(), wi::ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
    EXPECT_NE(last_reply().find("refused TLS"), std::string::npos) << last_reply();
    EXPECT_EQ(server.logs().find("PASS"), std::string::npos) << server.logs();
    wi::InternetCloseHandle(root);
}

TEST(EngineFtpsRefusals, AnUntrustedCertificateFailsTheConnectionWithItsReason) {
    vsftpd_options o;
    o.anonymous = false;
    // The server gets the self-signed certificate while the client is given the set's CA, so the
    // handshake can start but the certificate does not verify.
    o.extra_config = vsftpd_tls_config(certificates().self_signed(), false);
    vsftpd_server server(o);
    const HINTERNET root =
        wi::InternetOpenA("vt-test", wi::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    const std::string ca = certificates().ca().string();
    EXPECT_EQ(connect_with_tls(root, "127.0.0.1", server.port(), ca.c_str()), 0u);
    EXPECT_EQ(vt::platform::GetLastError(), wi::ERROR_INTERNET_INVALID_CA);
    EXPECT_NE(last_reply().find("self-signed"), std::string::npos) << last_reply();
    wi::InternetCloseHandle(root);
}

} // namespace
} // namespace vt::test
