// Certificates for TLS tests, made with the openssl command when a test starts: a
// private CA and certificates it signed for the loopback names, one for another name,
// one that has expired, and a self-signed one. Each comes with its key.
#pragma once

#include "support/files.hpp"

#include <filesystem>
#include <string>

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

private:
    temp_dir FDir{"vt-tls"};
    std::filesystem::path FCa;
    pair FServer, FWrongName, FExpired, FSelfSigned;
};

} // namespace vt::test
