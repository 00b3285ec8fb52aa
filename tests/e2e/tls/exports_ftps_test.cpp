// The exports over FTPS without a change to the host: the environment asks for TLS.
// Each case runs in a child process, as the environment and the session are the
// process's.
#include "support/files.hpp"
#include "support/peers.hpp"
#include "support/tls_certificates.hpp"
#include "vt_ftplib.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace vt::test {
namespace {

// Calls the exported functions with TLS requested only through environment variables and checks
// the files that result. Each case forks: the child sets the variables, opens the session and
// reports through its exit status, while the parent keeps the server and compares files
// afterwards. The first argument of InitializeFTPSession picks the backend, 1 for the system one
// and 2 for the socket one. The fixture serves the system backend on a port of the server's
// choosing, while the socket backend's transfer and certificate tests start servers on fixed
// ports.
const tls_certificates& certificates() {
    static const tls_certificates made;
    return made;
}

// Runs body in a forked child; its exit status (0 when every check held).
int in_child(const std::function<int()>& body) {
    // The child gets a copy of the process, so its environment changes and its session end with it
    // and cannot reach the next case.
    const pid_t pid = fork();
    if (pid == 0) {
        // _Exit runs no destructors or exit handlers, so the child does not tear down the server
        // and temporary directories whose objects it shares with the parent by copy.
        std::_Exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 100 plus its number, so signal 11 reads as 111 and stays
    // apart from the small step numbers the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class ExportsOverFtps : public ::testing::Test {
protected:
    void SetUp() override {
        vsftpd_options o;
        o.anonymous = false;
        o.extra_config = vsftpd_tls_config(certificates().server());
        FServer = std::make_unique<vsftpd_server>(o);
        // The exports take the port as text, so it is kept as a string whose c_str() stays valid
        // for the whole test.
        FPort = std::to_string(FServer->port());
    }
    std::unique_ptr<vsftpd_server> FServer;
    std::string FPort;
    temp_dir FLocal{"vt-ftps-local"};
};

TEST_F(ExportsOverFtps, TheSystemBackendSpeaksTlsWhenTheEnvironmentAsks) {
    // 700 * 1024 + 5 is 716805 bytes, so the size is not a multiple of 1024 and the last block is
    // a short one.
    const auto bytes = random_bytes(700 * 1024 + 5, 3);
    write_file(FLocal / "up.bin", bytes);
    // A failed check inside the child would not reach the parent's test result, so each step
    // returns its own number instead, 1 to 4.
    const int status = in_child([&] {
        // Set before InitializeFTPSession, which performs the login and so needs the TLS mode and
        // the CA by then.
        setenv("VT_FTPLIB_TLS", "explicit", 1);
        setenv("VT_FTPLIB_TLS_CA_FILE", certificates().ca().c_str(), 1);
        if (InitializeFTPSession(1, 1, "127.0.0.1", "test", "secret", FPort.c_str(), nullptr,
                                 nullptr, 0, 0, 1) != 0) {
            return 1;
        }
        if (UploadFTPFile((FLocal / "up.bin").c_str(), "up.bin", nullptr, 0) != 0) {
            return 2;
        }
        if (DownloadFTPFile((FLocal / "down.bin").c_str(), "up.bin", nullptr, 0) != 0) {
            return 3;
        }
        char* listing = nullptr;
        std::int32_t length = 0;
        GetFTPDirectory("", &listing, &length);
        if (std::string(listing, static_cast<std::size_t>(length)).find("up.bin") ==
            std::string::npos) {
            return 4;
        }
        FinalizeFTPSession();
        return 0;
    });
    // Stops the test here on a failure, as the files compared below may not exist if a step did
    // not finish.
    ASSERT_EQ(status, 0) << "failed at step " << status;
    EXPECT_EQ(read_file_bytes(FLocal / "down.bin"), bytes);
    EXPECT_EQ(read_file_bytes(FServer->root() / "up.bin"), bytes);
}

TEST_F(ExportsOverFtps, WithoutTheTestCaTheCertificateIsRefused) {
    const int status = in_child([&] {
        setenv("VT_FTPLIB_TLS", "explicit", 1);
        // The child inherits the parent's environment, so a CA file set there would otherwise
        // carry over and could make the certificate acceptable.
        unsetenv("VT_FTPLIB_TLS_CA_FILE");
        const std::int32_t r = InitializeFTPSession(1, 1, "127.0.0.1", "test", "secret",
                                                    FPort.c_str(), nullptr, nullptr, 0, 0, 1);
        // Copied into a string before the session is finalised, so the check below does not depend
        // on the library's buffer.
        const std::string response = GetLastFTPResponse();
        FinalizeFTPSession();
        // The engine's code for a refused certificate, and its text.
        return r == 12045 && response.find("certificate") != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

// The socket backend always uses the protocol's port (21, or 990 for implicit TLS): the
// server gets it on a loopback address of its own, with a certificate for that address.
TEST(ExportsOverFtpsSocketBackend, SpeaksTlsWhenTheEnvironmentAsks) {
    ensure_unix_account();
    for (const bool implicit : {false, true}) {
        SCOPED_TRACE(implicit ? "implicit" : "explicit");
        const std::string address = unique_loopback_address();
        vsftpd_options o;
        o.address = address;
        o.port = implicit ? 990 : 21;
        o.anonymous = false;
        o.greets_in_tls = implicit;
        // The client connects by this address, so the certificate has to be issued for it to pass
        // verification.
        o.extra_config = vsftpd_tls_config(certificates().for_address(address), implicit);
        vsftpd_server server(o);
        temp_dir local{"vt-ftps-local"};
        const auto bytes = random_bytes(700 * 1024 + 5, 3);
        write_file(local.path() / "up.bin", bytes);
        const int status = in_child([&] {
            setenv("VT_FTPLIB_TLS", implicit ? "implicit" : "explicit", 1);
            setenv("VT_FTPLIB_TLS_CA_FILE", certificates().ca().c_str(), 1);
            // "21" is passed in the implicit round too, where the server listens on 990, so that
            // login works only if the backend takes the port from the TLS mode.
            if (InitializeFTPSession(2, 1, address.c_str(), "test", "secret", "21", nullptr,
                                     nullptr, 0, 0, 1) != 0) {
                return 1;
            }
            // The same file goes up under two names, so one session needs several data
            // connections. The first copy is checked through the download, the second on the
            // server's disk.
            for (const char* name : {"up.bin", "again.bin"}) {
                if (UploadFTPFile((local.path() / "up.bin").c_str(), name, nullptr, 0) != 0) {
                    return 2;
                }
            }
            if (DownloadFTPFile((local.path() / "down.bin").c_str(), "up.bin", nullptr, 0) != 0) {
                return 3;
            }
            char* listing = nullptr;
            std::int32_t length = 0;
            GetFTPDirectory("", &listing, &length);
            // The length is tested first, as a negative one cast to size_t would ask for an
            // enormous string.
            if (length <= 0 ||
                std::string(listing, static_cast<std::size_t>(length)).find("again.bin") ==
                    std::string::npos) {
                return 4;
            }
            FinalizeFTPSession();
            return 0;
        });
        ASSERT_EQ(status, 0) << "failed at step " << status << "\n" << server.logs();
        EXPECT_EQ(read_file_bytes(local.path() / "down.bin"), bytes);
        EXPECT_EQ(read_file_bytes(server.root() / "again.bin"), bytes);
    }
}

// The certificate is right for the address, but the child has no CA file for its issuer, so trust
// is the one thing that fails.
TEST(ExportsOverFtpsSocketBackend, AnUntrustedCertificateFailsTheLoginBeforeUserGoesOut) {
    ensure_unix_account();
    const std::string address = unique_loopback_address();
    vsftpd_options o;
    o.address = address;
    o.port = 21;
    o.anonymous = false;
    o.extra_config = vsftpd_tls_config(certificates().for_address(address), false);
    vsftpd_server server(o);
    const int status = in_child([&] {
        setenv("VT_FTPLIB_TLS", "explicit", 1);
        unsetenv("VT_FTPLIB_TLS_CA_FILE");
        const std::int32_t r = InitializeFTPSession(2, 1, address.c_str(), "test", "secret", "21",
                                                    nullptr, nullptr, 0, 0, 1);
        const char* response = GetLastFTPResponse();
        // Building a std::string from a null pointer is undefined, so null becomes an empty text,
        // which then fails the search below.
        const std::string text = response != nullptr ? response : "";
        FinalizeFTPSession();
        return r != 0 && text.find("TLS failed") != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(server.logs().find("USER"), std::string::npos) << server.logs();
}

// "always" is not a mode the library accepts. Both backends must raise an error that names the
// variable.
TEST_F(ExportsOverFtps, BadSettingsFailBeforeAnythingIsSent) {
    struct refusal {
        const char* what;
        std::uint8_t mode;
        const char* tls;
        const char* message;
    };
    const refusal cases[] = {
        {"an unknown TLS mode", 1, "always", "VT_FTPLIB_TLS"},
        {"an unknown TLS mode with the socket backend", 2, "always", "VT_FTPLIB_TLS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = in_child([&] {
            setenv("VT_FTPLIB_TLS", c.tls, 1);
            const std::int32_t r = InitializeFTPSession(c.mode, 1, "127.0.0.1", "test", "secret",
                                                        FPort.c_str(), nullptr, nullptr, 0, 0, 1);
            const std::string error = GetLastFTPError();
            FinalizeFTPSession();
            return r == VT_FTP_ERROR_RAISED && error.find(c.message) != std::string::npos ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
    }
    // Checked after both cases, as the one server serves the whole loop: neither may have got as
    // far as USER.
    EXPECT_EQ(FServer->logs().find("USER"), std::string::npos);
}

} // namespace
} // namespace vt::test
