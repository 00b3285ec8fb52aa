// vtftp over FTPS against vsftpd, which demands TLS: ftpes:// and --tls, ftps:// for
// TLS from the first byte, --cacert and --insecure, and exit 7 with the reason in one
// line when the certificate is not trusted or the server offers no TLS; both backends.
#include "support/tls_certificates.hpp"
#include "tool_fixture.hpp"

namespace vt::test {
namespace {

// Runs vtftp against TLS servers that use one set of certificates, made on the first call and
// shared by all tests of the program. Each test starts its own vsftpd through the fixture, fills
// its root where needed, and then runs the tool with or without the CA file. The one server
// without TLS is a pyftpdlib one, used to see how a refusal ends.
const tls_certificates& certificates() {
    static const tls_certificates made;
    return made;
}

class VtftpTls : public ::testing::Test {
protected:
    // The mode goes into both the option and the config text, and the two have to agree. The
    // caller owns the server, which goes away with the pointer.
    std::unique_ptr<vsftpd_server> server(bool implicit) {
        vsftpd_options o;
        o.anonymous = false;
        o.greets_in_tls = implicit;
        o.extra_config = vsftpd_tls_config(certificates().server(), implicit);
        return std::make_unique<vsftpd_server>(o);
    }
    tool_options options() const {
        tool_options o;
        o.home = FHome.path();
        o.cwd = FHome.path();
        o.env["VTFTP_PASSWORD"] = "secret";
        return o;
    }
    // Names no backend, so vtftp uses its default unless the test passes --backend.
    tool_result run(const std::vector<std::string>& args) const {
        return run_tool(args, options());
    }
    // Both HOME and the current directory of the tool, so "put up.txt" finds the file written
    // here.
    temp_dir FHome{"vtftp-tls"};
};

TEST_F(VtftpTls, EachWayOfAskingForTlsMovesFiles) {
    const std::string ca = certificates().ca().string();
    write_file(FHome / "up.txt", "over tls\n");
    {
        // The block ends the first server before the one with TLS from the first byte starts.
        auto s = server(false);
        write_file(s->root() / "there.txt", "x");
        // Comes after there.txt is written, since it hands over what is in the root by then.
        // vsftpd runs the session as the FTP account, which needs this to change what the test
        // placed there.
        s->hand_over();
        const std::string port = std::to_string(s->port());
        auto explicit_url =
            run({"--cacert", ca, "ftpes://test@127.0.0.1:" + port, "-c", "put up.txt; ls"});
        EXPECT_EQ(explicit_url.exit_code, 0) << said(explicit_url);
        EXPECT_NE(explicit_url.out.find("there.txt"), std::string::npos) << explicit_url.out;
        EXPECT_EQ(read_file(s->root() / "up.txt"), "over tls\n");
        // Fetches the file that the run before has uploaded, under a new local name, so that the
        // comparison cannot read the original up.txt.
        auto flag = run({"--tls", "--cacert", ca, "test@127.0.0.1:" + port, "get", "up.txt",
                         (FHome / "back.txt").string()});
        EXPECT_EQ(flag.exit_code, 0) << said(flag);
        EXPECT_EQ(read_file(FHome / "back.txt"), "over tls\n");
    }
    auto s = server(true);
    auto implicit =
        run({"--cacert", ca, "ftps://test@127.0.0.1:" + std::to_string(s->port()), "ls"});
    EXPECT_EQ(implicit.exit_code, 0) << said(implicit);
}

TEST_F(VtftpTls, UntrustedCertificateOrNoTlsExitsSevenWithTheReason) {
    auto s = server(false);
    const std::string address = "ftpes://test@127.0.0.1:" + std::to_string(s->port());
    // Without --cacert nothing vouches for the test's own CA, so the check of the certificate has
    // to fail.
    auto untrusted = run({address, "ls"});
    EXPECT_EQ(untrusted.exit_code, 7) << said(untrusted);
    EXPECT_NE(untrusted.err.find("unknown CA"), std::string::npos) << untrusted.err;
    EXPECT_EQ(std::count(untrusted.err.begin(), untrusted.err.end(), '\n'), 1) << untrusted.err;

    // Same server and address as before: only the flag differs, so it alone turns exit 7 into 0.
    auto insecure = run({"--insecure", address, "ls"});
    EXPECT_EQ(insecure.exit_code, 0) << said(insecure);

    pyftpd_server plain;
    auto refused =
        run({"--tls", "test@" + plain.address() + ":" + std::to_string(plain.port()), "ls"});
    EXPECT_EQ(refused.exit_code, 7) << said(refused);
    EXPECT_NE(refused.err.find("refused TLS"), std::string::npos) << refused.err;
    // No PASS in the log means that the password was not sent in clear text once TLS was refused.
    EXPECT_EQ(plain.logs().find("PASS"), std::string::npos) << plain.logs();
}

TEST_F(VtftpTls, TheSocketBackendSpeaksTlsToo) {
    auto s = server(false);
    write_file(s->root() / "there.txt", "x");
    s->hand_over();
    auto r = run({"--backend", "socket", "--cacert", certificates().ca().string(),
                  "ftpes://test@127.0.0.1:" + std::to_string(s->port()), "ls"});
    EXPECT_EQ(r.exit_code, 0) << said(r);
    EXPECT_NE(r.out.find("there.txt"), std::string::npos) << r.out;
}

} // namespace
} // namespace vt::test
