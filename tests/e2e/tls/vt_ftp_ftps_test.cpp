// The session-handle interface over FTPS, both engines, against vsftpd, which demands
// TLS for logins and data and resumed data sessions: transfers and listings in both
// data modes, the certificate refusals with their reasons, no TLS offered, the trace's
// TLS notes, and bad option values.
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

// Apart from the last test, which needs no server, the tests start real FTP servers, set options
// on a session handle and connect. The options go in before the connect, because that is where TLS
// is negotiated and the password is sent. Where the connect should succeed, files are then moved
// and compared with what was sent; where it should fail, the error code and its text are checked.
// The helpers below build the server and own the handle, so both are released at the end of their
// scope. The certificates are made on the first call and shared by the tests in the process.
const tls_certificates& certificates() {
    static const tls_certificates made;
    return made;
}

// Starts a vsftpd that takes logins by name and presents the given certificate. With data_in_tls
// false it is set up for data connections in clear. The server lives as long as the returned
// pointer, so callers keep it until their last transfer.
std::unique_ptr<vsftpd_server> tls_vsftpd(const tls_certificates::pair& cert,
                                          bool data_in_tls = true) {
    vsftpd_options o;
    o.anonymous = false;
    o.extra_config = vsftpd_tls_config(cert, false, data_in_tls);
    return std::make_unique<vsftpd_server>(o);
}

// Owns one session and frees it at the end of the scope, also when a failed ASSERT returns from
// the test early. Don't copy it: both copies would free the same session.
struct handle {
    explicit handle(int engine = VT_FTP_ENGINE_SYSTEM) : s(vt_ftp_new(engine)) {}
    ~handle() { vt_ftp_free(s); }
    vt_ftp* s;
};

// Callback for vt_ftp_list; user must point to a std::set of strings. The name is copied into the
// set, so the entry need not outlive the call, and the order of the listing doesn't matter to the
// comparison. Returning 0 lets the listing go on to the next entry.
int collect(void* user, const vt_ftp_entry* e) {
    static_cast<std::set<std::string>*>(user)->insert(e->name);
    return 0;
}

// (engine, passive)
class VtFtpOverTls : public ::testing::TestWithParam<std::pair<int, bool>> {};

// One session carries two uploads, two downloads and a listing, so five data connections in a row
// have to work under the same control connection.
TEST_P(VtFtpOverTls, MovesAndListsFilesWithTheSessionResumedAndSaysSoInTheTrace) {
    auto server = tls_vsftpd(certificates().server());
    temp_dir local("vt-ftps-local");
    // 64 MiB and an empty file, each way.
    const auto bytes = random_bytes(64 * 1024 * 1024 + 11, 5);
    // The size is 67108864 + 11 = 67108875 bytes, so the file doesn't end on a round block
    // boundary.
    write_file(local / "up.bin", bytes);
    write_file(local / "empty.bin", "");
    handle h(GetParam().first);
    ASSERT_EQ(vt_ftp_set(h.s, "tls", "explicit"), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_set(h.s, "tls_ca_file", certificates().ca().c_str()), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_set(h.s, "passive", GetParam().second ? "yes" : "no"), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_set(h.s, "trace", (local / "trace.txt").c_str()), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_connect(h.s, "127.0.0.1", server->port(), "test", "secret"), VT_FTP_OK)
        << vt_ftp_error(h.s);

    ASSERT_EQ(vt_ftp_put(h.s, (local / "up.bin").c_str(), "up.bin", 0, nullptr, nullptr), VT_FTP_OK)
        << vt_ftp_error(h.s);
    ASSERT_EQ(vt_ftp_get(h.s, "up.bin", (local / "down.bin").c_str(), 0, nullptr, nullptr),
              VT_FTP_OK)
        << vt_ftp_error(h.s);
    const auto down = read_file_bytes(local / "down.bin");
    // The sizes are compared apart so that a short file is reported with its numbers; the contents
    // are compared as a bool, which keeps megabytes of data out of the failure message.
    EXPECT_EQ(down.size(), bytes.size());
    EXPECT_TRUE(down == bytes);
    // An empty file sends no payload, so the data connection is nothing but its TLS handshake and
    // close, and that must still count as a complete transfer.
    ASSERT_EQ(vt_ftp_put(h.s, (local / "empty.bin").c_str(), "empty.bin", 0, nullptr, nullptr),
              VT_FTP_OK)
        << vt_ftp_error(h.s);
    ASSERT_EQ(vt_ftp_get(h.s, "empty.bin", (local / "empty-down.bin").c_str(), 0, nullptr, nullptr),
              VT_FTP_OK)
        << vt_ftp_error(h.s);
    EXPECT_EQ(read_file(local / "empty-down.bin"), "");
    std::set<std::string> names;
    ASSERT_EQ(vt_ftp_list(h.s, "", collect, &names), VT_FTP_OK) << vt_ftp_error(h.s);
    // Exact equality: a missing name fails, and so does an extra one such as a leftover temporary
    // file.
    EXPECT_EQ(names, (std::set<std::string>{"empty.bin", "up.bin"}));
    vt_ftp_quit(h.s);

    const std::string trace = read_file(local / "trace.txt");
    // The trace records the conversation, but the password given to vt_ftp_connect must not appear
    // in it.
    EXPECT_EQ(trace.find("secret"), std::string::npos) << "the password is in the trace";
    EXPECT_NE(trace.find("* TLS 1."), std::string::npos) << trace;
    // One resumed connection is enough to satisfy this check; the next one makes sure no other
    // connection was noted as not resumed.
    EXPECT_NE(trace.find(", session resumed"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("session not resumed"), std::string::npos) << trace;
}

INSTANTIATE_TEST_SUITE_P(
    EnginesAndModes, VtFtpOverTls,
    ::testing::Values(std::pair{VT_FTP_ENGINE_SYSTEM, true}, std::pair{VT_FTP_ENGINE_SYSTEM, false},
                      std::pair{VT_FTP_ENGINE_SOCKET, true},
                      std::pair{VT_FTP_ENGINE_SOCKET, false}),
    [](const auto& info) {
        // Builds names such as system_passive and socket_active, which tell the four runs apart in
        // the test output.
        return std::string(info.param.first == VT_FTP_ENGINE_SYSTEM ? "system_" : "socket_") +
               (info.param.second ? "passive" : "active");
    });

TEST(VtFtpOverTlsIpv6, BothEnginesInBothModesOnTheIpv6Loopback) {
    if (!has_ipv6_loopback()) {
        GTEST_SKIP() << "this machine has no ::1";
    }
    vsftpd_options o;
    o.address = "::1";
    o.anonymous = false;
    o.extra_config = vsftpd_tls_config(certificates().server());
    vsftpd_server server(o);
    temp_dir local("vt-ftps-v6");
    write_file(local / "up.txt", "over tls and ipv6\n");
    for (const int engine : {VT_FTP_ENGINE_SYSTEM, VT_FTP_ENGINE_SOCKET}) {
        for (const char* passive : {"yes", "no"}) {
            SCOPED_TRACE(std::string(engine == VT_FTP_ENGINE_SYSTEM ? "system" : "socket") +
                         " passive=" + passive);
            handle h(engine);
            ASSERT_EQ(vt_ftp_set(h.s, "tls", "explicit"), VT_FTP_OK);
            ASSERT_EQ(vt_ftp_set(h.s, "tls_ca_file", certificates().ca().c_str()), VT_FTP_OK);
            ASSERT_EQ(vt_ftp_set(h.s, "passive", passive), VT_FTP_OK);
            // Set along with the address "::1", so that the data connections are exercised over
            // IPv6 in both passive and active mode.
            ASSERT_EQ(vt_ftp_set(h.s, "ip", "6"), VT_FTP_OK);
            ASSERT_EQ(vt_ftp_connect(h.s, "::1", server.port(), "test", "secret"), VT_FTP_OK)
                << vt_ftp_error(h.s);
            ASSERT_EQ(vt_ftp_put(h.s, (local / "up.txt").c_str(), "up.txt", 0, nullptr, nullptr),
                      VT_FTP_OK)
                << vt_ftp_error(h.s);
            ASSERT_EQ(vt_ftp_get(h.s, "up.txt", (local / "down.txt").c_str(), 0, nullptr, nullptr),
                      VT_FTP_OK)
                << vt_ftp_error(h.s);
            EXPECT_EQ(read_file(local / "down.txt"), "over tls and ipv6\n");
        }
    }
}

// The level is fixed when the server starts, so each level gets a server of its own, which both
// engines then use one after the other.
TEST(VtFtpOverTlsPureFtpd, BothEnginesMoveFilesAtEachTlsLevel) {
    if (!pureftpd_server::available()) {
        GTEST_SKIP() << "pure-ftpd is not unpacked in /opt/pure-ftpd (scripts/setup)";
    }
    temp_dir local("vt-ftps-pure");
    // 716800 + 3 = 716803 bytes, again not a round size.
    const auto bytes = random_bytes(700 * 1024 + 3, 9);
    write_file(local / "up.bin", bytes);
    for (const int level : {2, 3}) {
        pureftpd_options o;
        o.tls_level = level;
        o.tls_cert = certificates().server().cert;
        o.tls_key = certificates().server().key;
        pureftpd_server server(o);
        for (const int engine : {VT_FTP_ENGINE_SYSTEM, VT_FTP_ENGINE_SOCKET}) {
            SCOPED_TRACE("level " + std::to_string(level) +
                         (engine == VT_FTP_ENGINE_SYSTEM ? " system" : " socket"));
            handle h(engine);
            ASSERT_EQ(vt_ftp_set(h.s, "tls", "explicit"), VT_FTP_OK);
            ASSERT_EQ(vt_ftp_set(h.s, "tls_ca_file", certificates().ca().c_str()), VT_FTP_OK);
            ASSERT_EQ(vt_ftp_connect(h.s, "127.0.0.1", server.port(), "test", "secret"), VT_FTP_OK)
                << vt_ftp_error(h.s) << server.logs();
            // The engine's number goes into the remote name, so the second engine can't download
            // what the first one uploaded to the same server.
            const std::string name = "up" + std::to_string(engine) + ".bin";
            ASSERT_EQ(
                vt_ftp_put(h.s, (local / "up.bin").c_str(), name.c_str(), 0, nullptr, nullptr),
                VT_FTP_OK)
                << vt_ftp_error(h.s);
            ASSERT_EQ(
                vt_ftp_get(h.s, name.c_str(), (local / "down.bin").c_str(), 0, nullptr, nullptr),
                VT_FTP_OK)
                << vt_ftp_error(h.s);
            const auto down = read_file_bytes(local / "down.bin");
            EXPECT_EQ(down.size(), bytes.size());
            EXPECT_TRUE(down == bytes);
        }
    }
}

// Every engine meets every refusal case, and each case needs a new server because the certificate
// is part of its configuration.
TEST(VtFtpTlsRefusals, CertificatesThatAreNotTrustedFailWithTheirReason) {
    for (const int engine : {VT_FTP_ENGINE_SYSTEM, VT_FTP_ENGINE_SOCKET})
        for (const auto& c : certificates().refusals()) {
            SCOPED_TRACE(std::string(c.reason) +
                         (engine == VT_FTP_ENGINE_SYSTEM ? " system" : " socket"));
            auto server = tls_vsftpd(c.cert);
            handle h(engine);
            ASSERT_EQ(vt_ftp_set(h.s, "tls", "explicit"), VT_FTP_OK);
            // Cases without the test CA leave tls_ca_file unset, so the certificate is judged
            // without it.
            if (c.use_test_ca) {
                ASSERT_EQ(vt_ftp_set(h.s, "tls_ca_file", certificates().ca().c_str()), VT_FTP_OK);
            }
            // The refusal must come from the connect itself and with the certificate code, not the
            // general VT_FTP_E_TLS, so that callers can tell a certificate problem from other TLS
            // failures.
            EXPECT_EQ(vt_ftp_connect(h.s, "127.0.0.1", server->port(), "test", "secret"),
                      VT_FTP_E_CERT);
            EXPECT_NE(std::string(vt_ftp_error(h.s)).find(c.reason), std::string::npos)
                << vt_ftp_error(h.s);
            // The error text has to stay on one line.
            EXPECT_EQ(std::string(vt_ftp_error(h.s)).find('\n'), std::string::npos);
        }
    // Without the check the self-signed server is taken.
    auto server = tls_vsftpd(certificates().self_signed());
    handle h;
    ASSERT_EQ(vt_ftp_set(h.s, "tls", "explicit"), VT_FTP_OK);
    // No CA file is set here, so the connect succeeds only because checking is off.
    ASSERT_EQ(vt_ftp_set(h.s, "tls_verify", "no"), VT_FTP_OK);
    EXPECT_EQ(vt_ftp_connect(h.s, "127.0.0.1", server->port(), "test", "secret"), VT_FTP_OK)
        << vt_ftp_error(h.s);
}

// First a server without TLS, where explicit TLS must not fall back to clear text; then a server
// set up for clear data, where the caller asks for that through tls_data while the login still
// goes over TLS.
TEST(VtFtpTlsRefusals, NoTlsOfferedIsAFailureAndClearDataIsAsked) {
    for (const int engine : {VT_FTP_ENGINE_SYSTEM, VT_FTP_ENGINE_SOCKET}) {
        SCOPED_TRACE(engine);
        // A new server for each engine, so its log holds just that engine's conversation.
        pyftpd_server plain;
        handle h(engine);
        ASSERT_EQ(vt_ftp_set(h.s, "tls", "explicit"), VT_FTP_OK);
        EXPECT_EQ(vt_ftp_connect(h.s, plain.address().c_str(), plain.port(), "test", "secret"),
                  VT_FTP_E_TLS);
        EXPECT_NE(std::string(vt_ftp_error(h.s)).find("TLS"), std::string::npos)
            << vt_ftp_error(h.s);
        // The failure has to come before the login: a PASS in the log would mean that the password
        // was sent in clear.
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
    // Reads the file straight from the server's directory, so the upload is checked without a
    // second data connection.
    EXPECT_EQ(read_file(server->root() / "a.txt"), "clear data");
}

// A bad value is refused by vt_ftp_set at once, without a connection. For the tls option the error
// text must also name the option.
TEST(VtFtpTlsRefusals, BadValuesAreUsageErrors) {
    handle h;
    EXPECT_EQ(vt_ftp_set(h.s, "tls", "always"), VT_FTP_E_USAGE);
    EXPECT_NE(std::string(vt_ftp_error(h.s)).find("tls"), std::string::npos);
    EXPECT_EQ(vt_ftp_set(h.s, "tls_data", "secret"), VT_FTP_E_USAGE);
    EXPECT_EQ(vt_ftp_set(h.s, "tls_verify", "maybe"), VT_FTP_E_USAGE);
}

} // namespace
} // namespace vt::test
