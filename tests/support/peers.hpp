// Real servers for end-to-end tests: pyftpdlib, vsftpd, Debian's ftp-proxy, dante and
// microsocks, each started on a loopback address in a temp dir of its own, on a port
// picked free at run time unless one is given, waited for until it answers, and stopped
// with every process it forked when the object goes away.
//
// Every constructor throws std::runtime_error (with the peer's log) when the server does
// not come up within its deadline. Construct peers in the test's own thread: a peer is
// killed when the thread that started it ends.
#pragma once

#include "support/files.hpp"
#include "support/net.hpp"
#include "support/process.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vt::test {

// The Unix account that vsftpd local logins and dante's user/password method check.
inline constexpr const char* unix_user = "test";
inline constexpr const char* unix_password = "secret";

// Creates the account "test" with password "secret" (and its home directory) when it is
// missing, idempotently and safely from parallel test processes. Needs root.
void ensure_unix_account();

// A range of ports (first..last) in 20000-31999 that no other launcher of any test
// process uses while the lease is held; for servers that take a fixed port range.
struct port_block {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    unique_fd lease;
};
port_block lease_port_block();

// What every launched peer has: where it listens, its directory and its logs.
class peer {
public:
    virtual ~peer() = default;
    peer(const peer&) = delete;
    peer& operator=(const peer&) = delete;

    const std::string& address() const { return FAddress; }
    std::uint16_t port() const { return FPort; }
    // The peer's own temp dir (config, logs and, for servers, the default root).
    const std::filesystem::path& dir() const { return FDir.path(); }
    // The contents of every log file in the peer's dir, for failure messages.
    std::string logs() const;
    // True while the server process lives.
    bool running() { return FProcess.running(); }
    // Stops the server now (the destructor does it otherwise).
    void stop() { FProcess.stop(); }

protected:
    explicit peer(std::string_view kind);
    enum class readiness { ftp_220, accepts };
    // Starts the process that make_argv(port) describes until it answers. With port 0 a
    // free port is picked, and a new one tried when the server could not have it.
    void start(const std::string& address, std::uint16_t port, readiness ready,
               const std::function<std::vector<std::string>(std::uint16_t)>& make_argv);
    // One attempt at FAddress:FPort; false (process stopped) when it never answered.
    bool start_once(const std::vector<std::string>& argv, readiness ready);

    std::string FKind;
    temp_dir FDir;
    child_process FProcess;
    std::string FAddress;
    std::uint16_t FPort = 0;
};

// An FTP server with a root directory tests fill before they connect.
class ftp_server : public peer {
public:
    const std::filesystem::path& root() const { return FRoot; }
    // Makes what a test placed under root() changeable through a login (a no-op for
    // servers that run sessions as root).
    virtual void hand_over() const {}

protected:
    using peer::peer;
    std::filesystem::path FRoot;
};

// ---------------------------------------------------------------------------------------

enum class anonymous_access { off, read_only, writable };

struct pyftpd_options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;       // 0: picked by the server itself
    std::filesystem::path root{}; // empty: "root" inside the peer's dir
    std::string user = "test";
    std::string password = "secret"; // full permissions (elradfmwMT)
    anonymous_access anonymous = anonymous_access::off;
    // A user with read-only permissions (elr) when set: name and password.
    std::optional<std::pair<std::string, std::string>> read_only_user{};
    bool mlsd = true;                                            // false removes MLSD and MLST
    bool pasv = true;                                            // false removes PASV
    bool epsv = true;                                            // false removes EPSV
    bool port_command = true;                                    // false removes PORT
    bool eprt = true;                                            // false removes EPRT
    std::vector<std::string> removed_commands{};                 // any others to remove
    std::pair<std::uint16_t, std::uint16_t> passive_ports{0, 0}; // inclusive; 0: any
    bool permit_foreign_addresses = false;
    // FTPS (explicit, required for logins and data) with this certificate and key.
    std::filesystem::path tls_cert{};
    std::filesystem::path tls_key{};
    bool tls_data_required = true; // false: PROT C is served too
};

// Runs as root: files under root() need no hand_over().
class pyftpd_server : public ftp_server {
public:
    explicit pyftpd_server(pyftpd_options options = {});
    const pyftpd_options& options() const { return FOptions; }

private:
    pyftpd_options FOptions;
};

// ---------------------------------------------------------------------------------------

struct vsftpd_options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;       // 0: picked free
    std::filesystem::path root{}; // empty: "root" inside the peer's dir; owned by "test"
    bool anonymous = true;        // anonymous read-only logins into the same root
    std::pair<std::uint16_t, std::uint16_t> passive_ports{0, 0}; // 0: any
    // Further "key=value" lines, appended last (e.g. "pasv_enable=NO").
    std::vector<std::string> extra_config{};
    // Implicit TLS: the greeting comes in TLS, so readiness is an accepted connection.
    bool greets_in_tls = false;
};

// Local logins as the Unix account "test"/"secret", chrooted into root().
class vsftpd_server : public ftp_server {
public:
    explicit vsftpd_server(vsftpd_options options = {});
    // Gives everything under root() to the account, so files a test placed there as root
    // can be overwritten, renamed and deleted through an FTP login.
    void hand_over() const override;
};

// ---------------------------------------------------------------------------------------

struct pureftpd_options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;       // 0: picked free
    std::filesystem::path root{}; // empty: "root" inside the peer's dir; owned by "test"
    // FTPS: --tls level (0 none, 2 TLS required for logins, 3 for data too) with this
    // certificate and key.
    int tls_level = 0;
    std::filesystem::path tls_cert{};
    std::filesystem::path tls_key{};
};

// pure-ftpd run from its unpacked package (/opt/pure-ftpd): a virtual user test/secret
// (mapped to the Unix account) chrooted into root(), anonymous read-only logins, MLSD,
// multi-line replies. Throws std::runtime_error when /opt/pure-ftpd is missing.
class pureftpd_server : public ftp_server {
public:
    explicit pureftpd_server(pureftpd_options options = {});
    void hand_over() const override;
    // True when the unpacked server is there (tests skip otherwise).
    static bool available();

private:
    port_block FPassivePorts;
};

// ---------------------------------------------------------------------------------------

struct ftp_proxy_options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    // The server that "USER name" (without "@host") goes to.
    std::string destination_address = "127.0.0.1";
    std::uint16_t destination_port = 21;
    std::vector<std::string> extra_config{}; // further "Key Value" lines
};

// Debian's ftp-proxy: "USER name@host[:port]" picks the server; PASV and PORT work.
class ftp_proxy : public peer {
public:
    explicit ftp_proxy(ftp_proxy_options options = {});

private:
    port_block FPassivePorts;
    port_block FActivePorts;
};

// ---------------------------------------------------------------------------------------

struct dante_options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    // true: SOCKS 5 user/password against the Unix account "test"/"secret" (SOCKS 4 is
    // then refused); false: no authentication, SOCKS 4 and 5.
    bool username_auth = false;
};

class dante_server : public peer {
public:
    explicit dante_server(dante_options options = {});
};

struct microsocks_options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    // SOCKS 5 user name and password when set; SOCKS 4 is never spoken.
    std::optional<std::pair<std::string, std::string>> credentials{};
};

class microsocks_server : public peer {
public:
    explicit microsocks_server(microsocks_options options = {});
};

} // namespace vt::test
