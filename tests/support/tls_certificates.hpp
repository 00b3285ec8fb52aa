// Certificates for TLS tests, made with the openssl command when a test starts: a
// private CA and certificates it signed for the loopback names, one for another name,
// one that has expired, and a self-signed one. Each comes with its key.
#pragma once

#include "support/files.hpp"
#include "support/peers.hpp"
#include "support/process.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace vt::test {

class tls_certificates {
public:
    // Throws std::runtime_error when openssl fails.
    tls_certificates();

    struct pair {
        std::filesystem::path cert;
        std::filesystem::path key;
    };
    const std::filesystem::path& ca() const { return FCa; }
    // For 127.0.0.1, ::1 and localhost, signed by ca().
    const pair& server() const { return FServer; }
    // For other.example only, signed by ca().
    const pair& wrong_name() const { return FWrongName; }
    // For the loopback names, signed by ca(), valid only in 2020.
    const pair& expired() const { return FExpired; }
    // For the loopback names, signed by itself.
    const pair& self_signed() const { return FSelfSigned; }
    const std::filesystem::path& dir() const { return FDir.path(); }
    // A certificate for one more IPv4 address, signed by ca(), made on each call.
    pair for_address(const std::string& ip) const;

    // The certificates a verifying client refuses, one row a reason: which one the
    // server shows, whether the client trusts ca(), and the words every layer's refusal
    // text carries for it (a test that expects more says so for its kind).
    enum class refusal_kind { self_signed, expired, another_name, unknown_ca };
    struct refusal {
        refusal_kind kind;
        const pair& cert;
        bool use_test_ca;
        const char* reason;
    };
    std::vector<refusal> refusals() const;

private:
    temp_dir FDir{"vt-tls"};
    std::filesystem::path FCa;
    pair FServer, FWrongName, FExpired, FSelfSigned;
};

// The vsftpd lines for FTPS with this certificate: TLS required for logins and (unless
// data_in_tls is false) for data, each data connection resuming the control session.
std::vector<std::string> vsftpd_tls_config(const tls_certificates::pair& cert,
                                           bool implicit = false, bool data_in_tls = true);

// openssl s_server on a leased loopback port (a port merely free now could be taken by
// another test's server), answering each line reversed; ready once it accepts.
// version_flag: "-tls1_2", "-tls1_3" or empty.
class tls_echo_server {
public:
    explicit tls_echo_server(const tls_certificates::pair& cert,
                             const std::string& version_flag = {});
    std::uint16_t port() const { return FPort; }
    void kill() { FProcess.stop(); }

private:
    temp_dir FDir{"vt-s-server"};
    port_block FPorts;
    child_process FProcess;
    std::uint16_t FPort = 0;
};

} // namespace vt::test
