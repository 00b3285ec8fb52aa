// The session-handle interface over FTPS (system engine) against vsftpd, which demands
// TLS for logins and data and resumed data sessions: transfers and listings in both
// data modes, the certificate refusals with their reasons, no TLS offered, the trace's
// TLS notes, and the socket engine's refusal.
#include "support/files.hpp"
#include "support/peers.hpp"
#include "support/tls_certificates.hpp"
#include "vt_ftp.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace vt::test {
namespace {

const tls_certificates& certificates() {
    static const tls_certificates made;
    return made;
}

std::unique_ptr<vsftpd_server> tls_vsftpd(const tls_certificates::pair& cert,
                                          bool data_in_tls = true) {
    vsftpd_options o;
    o.anonymous = false;
    o.extra_config = {"ssl_enable=YES",
                      "rsa_cert_file=" + cert.cert.string(),
                      "rsa_private_key_file=" + cert.key.string(),
                      "require_ssl_reuse=YES",
                      std::string("force_local_data_ssl=") + (data_in_tls ? "YES" : "NO"),
                      "force_local_logins_ssl=YES",
                      "ssl_ciphers=HIGH"};
    return std::make_unique<vsftpd_server>(o);
}

struct handle {
    handle() : s(vt_ftp_new(VT_FTP_ENGINE_SYSTEM)) {}
    ~handle() { vt_ftp_free(s); }
    vt_ftp* s;
};

int collect(void* user, const vt_ftp_entry* e) {
    static_cast<std::set<std::string>*>(user)->insert(e->name);
    return 0;
}

class VtFtpOverTls : public ::testing::TestWithParam<bool> {};

TEST_P(VtFtpOverTls, MovesAndListsFilesWithTheSessionResumedAndSaysSoInTheTrace) {
    auto server = tls_vsftpd(certificates().server());
    temp_dir local("vt-ftps-local");
    const auto bytes = random_bytes(2 * 1024 * 1024 + 11, 5);
    write_file(local / "up.bin", bytes);
    handle h;
    ASSERT_EQ(vt_ftp_set(h.s, "tls", "explicit"), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_set(h.s, "tls_ca_file", certificates().ca().c_str()), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_set(h.s, "passive", GetParam() ? "yes" : "no"), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_set(h.s, "trace", (local / "trace.txt").c_str()), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_connect(h.s, "127.0.0.1", server->port(), "test", "secret"), VT_FTP_OK)
        << vt_ftp_error(h.s);

    ASSERT_EQ(vt_ftp_put(h.s, (local / "up.bin").c_str(), "up.bin", 0, nullptr, nullptr), VT_FTP_OK)
        << vt_ftp_error(h.s);
    ASSERT_EQ(vt_ftp_get(h.s, "up.bin", (local / "down.bin").c_str(), 0, nullptr, nullptr),
              VT_FTP_OK)
        << vt_ftp_error(h.s);
    const auto down = read_file_bytes(local / "down.bin");
    EXPECT_EQ(down.size(), bytes.size());
    EXPECT_TRUE(down == bytes);
    std::set<std::string> names;
    ASSERT_EQ(vt_ftp_list(h.s, "", collect, &names), VT_FTP_OK) << vt_ftp_error(h.s);
    EXPECT_EQ(names, (std::set<std::string>{"up.bin"}));
    vt_ftp_quit(h.s);

    const std::string trace = read_file(local / "trace.txt");
    EXPECT_NE(trace.find("* TLS 1."), std::string::npos) << trace;
    EXPECT_NE(trace.find("certificate"), std::string::npos) << trace;
    EXPECT_NE(trace.find(", session resumed"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("session not resumed"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("secret"), std::string::npos) << "the password is in the trace";
}

INSTANTIATE_TEST_SUITE_P(Modes, VtFtpOverTls, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "passive" : "active"; });

TEST(VtFtpTlsRefusals, CertificatesThatAreNotTrustedFailWithTheirReason) {
    struct refusal {
        const char* what;
        const tls_certificates::pair& cert;
        bool use_test_ca;
        const char* reason;
    };
    const refusal cases[] = {
        {"self-signed", certificates().self_signed(), true, "self-signed"},
        {"expired", certificates().expired(), true, "expired"},
        {"another name", certificates().wrong_name(), true, "another name"},
        {"unknown CA", certificates().server(), false, "unknown CA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = tls_vsftpd(c.cert);
        handle h;
        ASSERT_EQ(vt_ftp_set(h.s, "tls", "explicit"), VT_FTP_OK);
        if (c.use_test_ca) {
            ASSERT_EQ(vt_ftp_set(h.s, "tls_ca_file", certificates().ca().c_str()), VT_FTP_OK);
        }
        EXPECT_EQ(vt_ftp_connect(h.s, "127.0.0.1", server->port(), "test", "secret"),
                  VT_FTP_E_CERT);
        EXPECT_NE(std::string(vt_ftp_error(h.s)).find(c.reason), std::string::npos)
            << vt_ftp_error(h.s);
        EXPECT_EQ(std::string(vt_ftp_error(h.s)).find('\n'), std::string::npos);
    }
    // Without the check the self-signed server is taken.
    auto server = tls_vsftpd(certificates().self_signed());
    handle h;
    ASSERT_EQ(vt_ftp_set(h.s, "tls", "explicit"), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_set(h.s, "tls_verify", "no"), VT_FTP_OK);
    EXPECT_EQ(vt_ftp_connect(h.s, "127.0.0.1", server->port(), "test", "secret"), VT_FTP_OK)
        << vt_ftp_error(h.s);
}

TEST(VtFtpTlsRefusals, NoTlsOfferedIsAFailureAndClearDataIsAsked) {
    {
        pyftpd_server plain;
        handle h;
        ASSERT_EQ(vt_ftp_set(h.s, "tls", "explicit"), VT_FTP_OK);
        EXPECT_EQ(vt_ftp_connect(h.s, plain.address().c_str(), plain.port(), "test", "secret"),
                  VT_FTP_E_TLS);
        EXPECT_NE(std::string(vt_ftp_error(h.s)).find("refused TLS"), std::string::npos)
            << vt_ftp_error(h.s);
        EXPECT_EQ(plain.logs().find("PASS"), std::string::npos) << plain.logs();
    }
    auto server = tls_vsftpd(certificates().server(), false);
    temp_dir local("vt-ftps-clear");
    write_file(local / "a.txt", "clear data");
    handle h;
    ASSERT_EQ(vt_ftp_set(h.s, "tls", "explicit"), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_set(h.s, "tls_ca_file", certificates().ca().c_str()), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_set(h.s, "tls_data", "clear"), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_connect(h.s, "127.0.0.1", server->port(), "test", "secret"), VT_FTP_OK)
        << vt_ftp_error(h.s);
    ASSERT_EQ(vt_ftp_put(h.s, (local / "a.txt").c_str(), "a.txt", 0, nullptr, nullptr), VT_FTP_OK)
        << vt_ftp_error(h.s);
    EXPECT_EQ(read_file(server->root() / "a.txt"), "clear data");
}

TEST(VtFtpTlsRefusals, BadValuesAndTheSocketEngineAreUsageErrors) {
    handle h;
    EXPECT_EQ(vt_ftp_set(h.s, "tls", "always"), VT_FTP_E_USAGE);
    EXPECT_NE(std::string(vt_ftp_error(h.s)).find("tls"), std::string::npos);
    EXPECT_EQ(vt_ftp_set(h.s, "tls_data", "secret"), VT_FTP_E_USAGE);
    EXPECT_EQ(vt_ftp_set(h.s, "tls_verify", "maybe"), VT_FTP_E_USAGE);
    vt_ftp* socket = vt_ftp_new(VT_FTP_ENGINE_SOCKET);
    EXPECT_EQ(vt_ftp_set(socket, "tls", "explicit"), VT_FTP_E_USAGE);
    EXPECT_NE(std::string(vt_ftp_error(socket)).find("system engine"), std::string::npos);
    EXPECT_EQ(vt_ftp_set(socket, "tls", "no"), VT_FTP_OK);
    vt_ftp_free(socket);
}

} // namespace
} // namespace vt::test
