// Runs the openssl command to make the test certificates (EC keys: quick to make).
#include "support/tls_certificates.hpp"

#include "support/net.hpp"

#include <thread>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vt::test {

namespace {

// Builds a private CA and the certificates it signs by running openssl in a temporary directory,
// then lends them to servers under test. Order matters in the constructor: the CA comes first,
// because the later signing commands read ca.pem and ca.key from that directory. for_address()
// signs with the same CA files afterwards, and refusals() pairs finished certificates with what
// the client trusts. A command that exits with a nonzero status throws, so a constructed object
// has had every openssl step succeed. The echo server starts openssl on a leased port and polls it
// until it accepts.
void run(const std::filesystem::path& dir, const std::string& command) {
    // The cd lets commands use bare file names. The redirection belongs to the command after it,
    // so openssl.log lands in that directory and gathers the output of successive commands.
    const std::string line = "cd '" + dir.string() + "' && " + command + " >>openssl.log 2>&1";
    if (std::system(line.c_str()) != 0) {
        throw std::runtime_error("openssl failed: " + command + " (see " +
                                 (dir / "openssl.log").string() + ")");
    }
}

void write(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next openssl command reads it.
    std::ofstream(path) << text;
}

// Without -nodes openssl would ask for a passphrase to encrypt the key.
constexpr const char* new_key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
// Used both as a line of an extension file and as an unquoted -addext argument, so it must stay
// free of spaces and shell characters.
constexpr const char* loopback_names = "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost";

} // namespace

tls_certificates::tls_certificates() {
    const auto& d = FDir.path();
    FCa = d / "ca.pem";
    run(d, std::string("openssl req -x509 ") + new_key +
               " -keyout ca.key -out ca.pem -days 3650 -subj '/CN=vt_ftplib test CA'"
               " -addext basicConstraints=critical,CA:TRUE"
               " -addext keyUsage=critical,keyCertSign,cRLSign");
    write(d / "loopback.ext", std::string(loopback_names) + "\n");
    write(d / "other.ext", "subjectAltName=DNS:other.example\n");
    // Makes a key and a request, then has the CA sign it. The names go in through -extfile at
    // signing, since they are not part of the request.
    auto signed_by_ca = [&](const std::string& name, const std::string& subject,
                            const std::string& ext) {
        run(d, std::string("openssl req -new ") + new_key + " -keyout " + name + ".key -out " +
                   name + ".csr -subj '/CN=" + subject + "'");
        run(d, "openssl x509 -req -in " + name +
                   ".csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                   " -days 365 -out " +
                   name + ".pem -extfile " + ext);
        return pair{d / (name + ".pem"), d / (name + ".key")};
    };
    FServer = signed_by_ca("server", "127.0.0.1", "loopback.ext");
    // In date and signed by the same CA as the server certificate, so the name is the one thing a
    // client can object to.
    FWrongName = signed_by_ca("wrong", "other.example", "other.ext");

    // An expired certificate needs dates in the past: openssl ca takes them.
    write(d / "ca.cnf", "[ca]\ndefault_ca=test_ca\n[test_ca]\ndatabase=index.txt\n"
                        "new_certs_dir=.\ncertificate=ca.pem\nprivate_key=ca.key\n"
                        "default_md=sha256\npolicy=any\nserial=serial\n"
                        "[any]\ncommonName=supplied\n");
    // openssl ca expects its database file to exist already; an empty one means nothing has been
    // issued yet.
    write(d / "index.txt", "");
    write(d / "serial", "1000\n");
    run(d, std::string("openssl req -new ") + new_key +
               " -keyout expired.key -out expired.csr -subj '/CN=127.0.0.1'");
    // -batch suppresses the confirmation questions. The loopback names are kept so that only the
    // dates are wrong.
    run(d, "openssl ca -batch -config ca.cnf -in expired.csr -out expired.pem -notext"
           " -startdate 20200101000000Z -enddate 20201231000000Z -extfile loopback.ext");
    FExpired = pair{d / "expired.pem", d / "expired.key"};

    run(d, std::string("openssl req -x509 ") + new_key +
               " -keyout self.key -out self.pem -days 365 -subj '/CN=127.0.0.1' -addext " +
               loopback_names);
    FSelfSigned = pair{d / "self.pem", d / "self.key"};
}

tls_certificates::pair tls_certificates::for_address(const std::string& ip) const {
    const auto& d = FDir.path();
    const std::string name = "addr-" + ip;
    write(d / (name + ".ext"), "subjectAltName=IP:" + ip + "\n");
    run(d, std::string("openssl req -new ") + new_key + " -keyout " + name + ".key -out " + name +
               ".csr -subj '/CN=" + ip + "'");
    run(d, "openssl x509 -req -in " + name +
               ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 365 -out " + name +
               ".pem -extfile " + name + ".ext");
    return pair{d / (name + ".pem"), d / (name + ".key")};
}

std::vector<tls_certificates::refusal> tls_certificates::refusals() const {
    // Each row holds a reference to a member of this object, so the rows must not outlive it.
    return {
        {refusal_kind::self_signed, FSelfSigned, true, "self-signed"},
        {refusal_kind::expired, FExpired, true, "expired"},
        {refusal_kind::another_name, FWrongName, true, "another name"},
        // The right certificate, but the client was not told of the CA that signed it.
        {refusal_kind::unknown_ca, FServer, false, "unknown CA"},
    };
}

std::vector<std::string> vsftpd_tls_config(const tls_certificates::pair& cert, bool implicit,
                                           bool data_in_tls) {
    std::vector<std::string> lines{
        "ssl_enable=YES",
        "rsa_cert_file=" + cert.cert.string(),
        "rsa_private_key_file=" + cert.key.string(),
        "require_ssl_reuse=YES",
        std::string("force_local_data_ssl=") + (data_in_tls ? "YES" : "NO"),
        "force_local_logins_ssl=YES",
        "ssl_ciphers=HIGH",
    };
    if (implicit) {
        lines.push_back("implicit_ssl=YES");
    }
    return lines;
}

tls_echo_server::tls_echo_server(const tls_certificates::pair& cert,
                                 const std::string& version_flag) {
    // Each of the five attempts leases a new port block, so a port that cannot be bound does not
    // fail the test.
    for (int attempt = 0; attempt < 5; ++attempt) {
        FPorts = lease_port_block();
        FPort = FPorts.first;
        std::vector<std::string> argv{"/usr/bin/openssl",
                                      "s_server",
                                      "-accept",
                                      "127.0.0.1:" + std::to_string(FPort),
                                      "-cert",
                                      cert.cert.string(),
                                      "-key",
                                      cert.key.string(),
                                      "-rev",
                                      "-quiet"};
        // An empty flag must be left out, as it would otherwise reach openssl as an empty
        // argument.
        if (!version_flag.empty()) {
            argv.push_back(version_flag);
        }
        FProcess = child_process(argv, FDir / "s_server.log");
        // Polls up to 100 times with 50 ms pauses. A process that has exited ends the polling
        // early and leads to the next attempt.
        for (int i = 0; i < 100; ++i) {
            if (connect_to("127.0.0.1", FPort, 1s)) {
                return;
            }
            if (!FProcess.running()) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    throw std::runtime_error("openssl s_server did not start");
}

} // namespace vt::test
