// Launchers for the real peers: config files, start with retries, readiness, logs.
#include "support/peers.hpp"

#include "support/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vt::test {

namespace fs = std::filesystem;

namespace {

// The limit holds for one wait, not for a whole start: with port 0, peer::start may go through
// five of them, about 75 seconds, and pyftpd_server waits twice, first for its port file and then
// for the greeting.
constexpr auto start_deadline = std::chrono::seconds(15);
// Counts the tries with a freshly picked port; a port fixed by the caller gets one try.
constexpr int start_attempts = 5;
// useradd records this path but is told with -M not to create it, so ensure_unix_account makes the
// directory and sets its owner.
constexpr const char* account_home = "/home/test";

// Gives root and all below it to the test account, for servers that run a login's
// session as that account.
void give_to_test_account(const fs::path& root) {
    // getpwnam returns a pointer to static storage that a later lookup may overwrite, so the ids
    // are used here with no other lookup in between.
    const passwd* pw = ::getpwnam(unix_user);
    if (pw == nullptr) {
        throw std::runtime_error("account test missing");
    }
    ::chown(root.c_str(), pw->pw_uid, pw->pw_gid);
    // With an error code the iterator's constructor does not throw: a root that cannot be opened
    // gives an empty loop. Advancing the iterator inside the loop can still throw.
    std::error_code ec;
    // lchown changes a symbolic link itself and not its target, and the iterator does not descend
    // into linked directories, so links in the tree do not carry the change to files elsewhere.
    for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
        ::lchown(entry.path().c_str(), pw->pw_uid, pw->pw_gid);
    }
}

// Runs a program to completion (no shell); returns its exit status, -1 when it could
// not be run. stdin gets the given text.
int run_program(const std::vector<std::string>& argv, const std::string& input = {}) {
    // Close-on-exec matters for the write end: if the new program inherited in[1], its own stdin
    // would never reach end of file and a program that reads to the end would hang.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return -1;
    }
    // The pointers refer to the strings in argv, which outlive the execv call. The array is built
    // before the fork, so the child has nothing left to allocate.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    // execv finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(in[0]);
        ::close(in[1]);
        return -1;
    }
    // In the child, dup2 makes copies without the close-on-exec flag, so descriptors 0 and 1
    // survive execv while the pipe's own ends close. When execv fails, the child exits with 127,
    // and the caller gets 127 as the status, not -1.
    if (pid == 0) {
        ::dup2(in[0], 0);
        // The program's stdout is thrown away, while stderr stays that of the test process, so
        // error messages remain visible. A caller that needs the output must redirect it itself,
        // as pureftpd_server does through a shell.
        int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    // write may take only part of the text, so the view shrinks by the count written until nothing
    // is left. Empty input skips the loop, and the child sees end of file at once.
    std::string_view rest = input;
    while (!rest.empty()) {
        ssize_t n = ::write(in[1], rest.data(), rest.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(in[1]);
    // The write end has to be closed before this wait: a program such as chpasswd reads stdin to
    // its end, and parent and child would otherwise wait for each other. A signal that interrupts
    // waitpid only repeats the call.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by a signal has no exit status and is reported as -1, the same as a failed
    // pipe or fork.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The password hash field of the account in /etc/shadow, empty when there is none.
std::string shadow_hash(const std::string& user) {
    // A file that cannot be opened yields no lines, so the result is empty just as for an unknown
    // account.
    std::ifstream in("/etc/shadow");
    std::string line;
    while (std::getline(in, line)) {
        // The colon is part of the comparison, so that looking for "test" does not match a line
        // that starts with "test2:".
        if (line.compare(0, user.size() + 1, user + ":") == 0) {
            // For user "test" the hash starts at index 5. In "test:$6$ab:1:" the next colon is at
            // 10, and 10 - 4 - 1 gives the 5 characters "$6$ab".
            auto end = line.find(':', user.size() + 1);
            return line.substr(user.size() + 1, end - user.size() - 1);
        }
    }
    return {};
}

// The blocks cover 20000 to 20000 + 600 * 20 - 1 = 31999, which stays under 32768, where Linux
// starts its ephemeral ports by default. Raising the block count or size must keep that distance,
// or outgoing connections could take leased ports.
constexpr std::uint16_t leased_ports_base = 20000; // below the kernel's ephemeral range
constexpr std::uint16_t leased_block_size = 20;
constexpr unsigned leased_blocks = 600;

} // namespace

namespace {

// Every port of the block can be bound on loopback without SO_REUSEADDR.
bool block_ports_free(std::uint16_t first) {
    // The sum is computed as int, and the highest block ends at 31999, so the 16-bit counter
    // cannot wrap around.
    for (std::uint16_t port = first; port < first + leased_block_size; ++port) {
        // The probe closes at the end of each pass. It was bound but never connected, so it leaves
        // no TIME_WAIT behind that could block the server about to use the port.
        unique_fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Without SO_REUSEADDR, bind also fails for a port with a connection in TIME_WAIT, which
        // is the condition the servers themselves would trip over. One such port rejects the whole
        // block.
        if (!probe || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

// Tries the blocks in a circle from a random start and returns the first one that it can lock and
// whose ports are free. The caller must keep the returned port_block for as long as its server
// runs, since the lock ends with the descriptor inside it.
port_block lease_port_block() {
    // ftp-proxy binds the first port of its range and fails when that one is taken, so
    // parallel proxies must never share a range: each block is held through an flock on
    // a file of its own, released when the lease's descriptor closes.
    const std::filesystem::path dir = "/run/vt_ftplib_test_ports";
    // A failure to create the directory is not reported here; every open below then fails and the
    // function ends in its final exception.
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::random_device rd;
    // A random start spreads parallel processes over the range, so they seldom probe the same
    // blocks at the same moment.
    const unsigned first = rd() % leased_blocks;
    for (unsigned i = 0; i < leased_blocks; ++i) {
        // The remainder wraps the search: from a start of 599 it goes on with 0, 1 and so on, and
        // each block is tried once. Block 599 begins at 20000 + 599 * 20 = 31980.
        const unsigned block = (first + i) % leased_blocks;
        const std::string file = (dir / std::to_string(block)).string();
        // A block that is passed over gives up its lock when fd closes at the end of the pass.
        // Close-on-exec keeps launched servers from inheriting the descriptor, which would hold
        // the lock after the lease is gone. The file stays on disk, because removing it would let
        // two processes lock different files of the same name.
        unique_fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        const auto first_port =
            static_cast<std::uint16_t>(leased_ports_base + block * leased_block_size);
        // A block whose ports a finished test left in TIME_WAIT (or anything else holds)
        // would make ftp-proxy fail its bind: such a block is passed over.
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && block_ports_free(first_port)) {
            port_block out;
            out.first = first_port;
            // The last port belongs to the block: a first port of 20000 gives 20019.
            out.last = static_cast<std::uint16_t>(out.first + leased_block_size - 1);
            out.lease = std::move(fd);
            return out;
        }
    }
    throw std::runtime_error("no free port block left to lease");
}

namespace {

// Makes one complete attempt: connect, read a line and compare its first three characters with
// "220". Refusal, silence and any other line all count as not ready yet, and the polling caller
// tries again.
bool ftp_greets(const std::string& address, std::uint16_t port) {
    unique_fd fd = connect_to(address, port, 1s);
    if (!fd) {
        return false;
    }
    raw_client probe(std::move(fd));
    // A server may accept the connection before it is able to serve, so the greeting has a time
    // limit of its own. Together with the connect, one probe can last about four seconds.
    auto line = probe.read_line(3s);
    return line && line->compare(0, 3, "220") == 0;
}

// The descriptor is a temporary that closes at once, so the server sees a client that connects and
// leaves without sending anything.
bool accepts(const std::string& address, std::uint16_t port) {
    return static_cast<bool>(connect_to(address, port, 1s));
}

// Escapes quotes, backslashes and control characters and copies every other byte, so UTF-8 text
// passes through unchanged.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            const char* hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[(c >> 4) & 0xf];
            out += hex[c & 0xf];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Ends each element with a line feed. An element may itself hold line feeds and then fills several
// lines, which the Dante configuration relies on.
void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) {
        text += l + "\n";
    }
    write_file(file, text);
}

} // namespace

// Creates whatever is missing and leaves the rest as it is, so each server that needs the account
// can call it again. It must run before give_to_test_account, which throws when the account does
// not exist.
void ensure_unix_account() {
    // useradd and chpasswd lock /etc/passwd themselves but fail instead of waiting, so
    // parallel test processes take turns through a lock of their own.
    int lock = ::open("/run/vt_ftplib_test_account.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        throw std::runtime_error("cannot open the account lock (tests must run as root)");
    }
    // From here the descriptor has an owner, so a return or an exception closes it and releases
    // the lock for the next process.
    unique_fd lock_fd(lock);
    ::flock(lock, LOCK_EX);
    // The lookup happens under the lock, so a process that had to wait finds the account its
    // predecessor created and does not run useradd again.
    if (::getpwnam(unix_user) == nullptr) {
        // A failing useradd is an error only if the account is still missing afterwards; another
        // program may have added it in the meantime.
        if (run_program({"/usr/sbin/useradd", "-M", "-d", account_home, "-s", "/bin/bash",
                         unix_user}) != 0 &&
            ::getpwnam(unix_user) == nullptr) {
            throw std::runtime_error("useradd test failed");
        }
    }
    const passwd* pw = ::getpwnam(unix_user);
    if (pw == nullptr) {
        throw std::runtime_error("account test missing after useradd");
    }
    fs::create_directories(account_home);
    ::chown(account_home, pw->pw_uid, pw->pw_gid);
    // SHA-512 with few rounds: Debian's default yescrypt costs every login ~50 ms.
    if (shadow_hash(unix_user).compare(0, 3, "$6$") != 0) {
        // chpasswd reads "name:password" lines from stdin, and the 1000 rounds apply to the new
        // hash. The next call finds the "$6$" prefix and skips this step.
        if (run_program({"/usr/sbin/chpasswd", "-c", "SHA512", "-s", "1000"},
                        std::string(unix_user) + ":" + unix_password + "\n") != 0) {
            throw std::runtime_error("chpasswd for test failed");
        }
    }
}

// ---------------------------------------------------------------------------------------

peer::peer(std::string_view kind) : FKind(kind), FDir(std::string("vt-") + std::string(kind)) {}

// Gathers the .log files below the peer's directory under a heading each. It serves the text of
// start-up exceptions, so a directory that cannot be opened just adds nothing.
std::string peer::logs() const {
    std::string out;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(FDir.path(), ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".log") {
            out += "==== " + entry.path().string() + "\n";
            // A log that cannot be read keeps its heading and is otherwise left out, so the
            // start-up error that asked for the logs is not replaced by a read error.
            try {
                out += read_file(entry.path());
            } catch (const std::exception&) {
            }
        }
    }
    return out;
}

// Launches the program and polls until it is ready, has exited or the deadline passes. Returns
// true with the process still running; otherwise it stops the process, so that the next try starts
// with none left over.
bool peer::start_once(const std::vector<std::string>& argv, readiness ready) {
    FProcess = child_process(argv, FDir.path() / "process.log");
    // The condition also becomes true when the process exits, which ends the wait early instead of
    // using up the deadline. A true result therefore does not yet mean that the peer is ready.
    const bool up = wait_until(
        [&] {
            if (!FProcess.running()) {
                return true; // gave up: it exited
            }
            return ready == readiness::ftp_220 ? ftp_greets(FAddress, FPort)
                                               : accepts(FAddress, FPort);
        },
        start_deadline);
    // Checking the process again separates a ready peer from one that exited, for example because
    // it could not bind its port.
    if (up && FProcess.running()) {
        return true;
    }
    FProcess.stop();
    return false;
}

// Calls make_argv anew for every try, because the port is part of the arguments or of the
// configuration file that the callback writes. FAddress and FPort are set before the launch, as
// the readiness probes read them.
void peer::start(const std::string& address, std::uint16_t port, readiness ready,
                 const std::function<std::vector<std::string>(std::uint16_t)>& make_argv) {
    FAddress = address;
    // Another process can take a picked port before the server binds it, so port 0 allows several
    // tries. With a fixed port a second try would ask for the same one again.
    const int attempts = port == 0 ? start_attempts : 1;
    for (int i = 0; i < attempts; ++i) {
        FPort = port != 0 ? port : pick_free_port(address);
        if (start_once(make_argv(FPort), ready)) {
            return;
        }
    }
    // The message names the port of the last try, while the logs may also hold files from earlier
    // ones.
    throw std::runtime_error(FKind + " did not come up on " + address + ":" +
                             std::to_string(FPort) + "\n" + logs());
}

// ---------------------------------------------------------------------------------------

namespace {

// Reads its settings from a JSON file, binds (port 0: the kernel picks), writes the
// port it got to a file and serves.
constexpr const char* pyftpd_script = R"PY(import json, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

cfg = json.load(open(sys.argv[1]))
auth = DummyAuthorizer()
auth.add_user(cfg["user"], cfg["password"], cfg["root"], perm="elradfmwMT")
if cfg["anonymous"] == "read_only":
    auth.add_anonymous(cfg["root"], perm="elr")
elif cfg["anonymous"] == "writable":
    auth.add_anonymous(cfg["root"], perm="elradfmwMT")
if cfg["ro_user"]:
    auth.add_user(cfg["ro_user"], cfg["ro_password"], cfg["root"], perm="elr")

base = FTPHandler
if cfg["tls_cert"]:
    from pyftpdlib.handlers import TLS_FTPHandler
    base = TLS_FTPHandler

class Handler(base):
    proto_cmds = dict(base.proto_cmds)

for name in cfg["removed"]:
    Handler.proto_cmds.pop(name, None)
Handler.authorizer = auth
if cfg["pasv_lo"]:
    Handler.passive_ports = range(cfg["pasv_lo"], cfg["pasv_hi"] + 1)
Handler.permit_foreign_addresses = cfg["foreign"]
# A refused login is answered at once instead of after pyftpdlib's 3 s penalty.
Handler.auth_failed_timeout = 0
if cfg["tls_cert"]:
    Handler.certfile = cfg["tls_cert"]
    Handler.keyfile = cfg["tls_key"]
    Handler.tls_control_required = True
    Handler.tls_data_required = cfg["tls_data_required"]

server = FTPServer((cfg["address"], cfg["port"]), Handler)
server.max_cons = 512
server.max_cons_per_ip = 512
tmp = cfg["port_file"] + ".tmp"
with open(tmp, "w") as f:
    f.write(str(server.address[1]))
os.rename(tmp, cfg["port_file"])
server.serve_forever()
)PY";

} // namespace

// Does without peer::start: the server binds its port itself, even for port 0, and reports the
// number through a file. No port can be lost between picking and binding, so one launch is enough.
pyftpd_server::pyftpd_server(pyftpd_options options)
    : ftp_server("pyftpdlib"), FOptions(std::move(options)) {
    FRoot = FOptions.root.empty() ? FDir.make_dir("root") : FOptions.root;
    FAddress = FOptions.address;

    // Switches that are off add their commands to the caller's own list. The script removes each
    // name from the handler's command table and ignores names already gone, so duplicates do no
    // harm.
    std::vector<std::string> removed = FOptions.removed_commands;
    if (!FOptions.mlsd) {
        removed.insert(removed.end(), {"MLSD", "MLST"});
    }
    if (!FOptions.pasv) {
        removed.push_back("PASV");
    }
    if (!FOptions.epsv) {
        removed.push_back("EPSV");
    }
    if (!FOptions.port_command) {
        removed.push_back("PORT");
    }
    if (!FOptions.eprt) {
        removed.push_back("EPRT");
    }
    const char* anon = FOptions.anonymous == anonymous_access::read_only  ? "read_only"
                       : FOptions.anonymous == anonymous_access::writable ? "writable"
                                                                          : "off";
    // The script writes the number to a temporary file and renames it, so once this path exists
    // its content is complete.
    const fs::path port_file = FDir.path() / "port";
    std::string removed_json = "[";
    // The comma goes before every element but the first, which gives ["MLSD","MLST"] for two names
    // and [] for none.
    for (std::size_t i = 0; i < removed.size(); ++i) {
        removed_json += (i ? "," : "") + json_string(removed[i]);
    }
    removed_json += "]";
    // The keys must match those the script reads from cfg. A first passive port of 0 counts as
    // false there and leaves the passive range unset; otherwise both ends are included, since the
    // script adds 1 to the upper one for range().
    std::ostringstream cfg;
    cfg << "{\"address\":" << json_string(FOptions.address) << ",\"port\":" << FOptions.port
        << ",\"root\":" << json_string(FRoot.string()) << ",\"user\":" << json_string(FOptions.user)
        << ",\"password\":" << json_string(FOptions.password) << ",\"anonymous\":\"" << anon
        << "\",\"ro_user\":"
        << json_string(FOptions.read_only_user ? FOptions.read_only_user->first : "")
        << ",\"ro_password\":"
        << json_string(FOptions.read_only_user ? FOptions.read_only_user->second : "")
        << ",\"removed\":" << removed_json << ",\"pasv_lo\":" << FOptions.passive_ports.first
        << ",\"pasv_hi\":" << FOptions.passive_ports.second
        << ",\"foreign\":" << (FOptions.permit_foreign_addresses ? "true" : "false")
        << ",\"tls_cert\":" << json_string(FOptions.tls_cert.string())
        << ",\"tls_key\":" << json_string(FOptions.tls_key.string())
        << ",\"tls_data_required\":" << (FOptions.tls_data_required ? "true" : "false")
        << ",\"port_file\":" << json_string(port_file.string()) << "}";
    write_file(FDir.path() / "config.json", cfg.str());
    write_file(FDir.path() / "server.py", std::string_view(pyftpd_script));

    FProcess = child_process({"/usr/bin/python3", (FDir.path() / "server.py").string(),
                              (FDir.path() / "config.json").string()},
                             FDir.path() / "server.log");
    // Waits for the port file or for the process to exit. The file is checked once more below to
    // tell the two apart.
    const bool bound =
        wait_until([&] { return fs::exists(port_file) || !FProcess.running(); }, start_deadline);
    if (bound && fs::exists(port_file)) {
        const std::string text = read_file(port_file);
        std::from_chars(text.data(), text.data() + text.size(), FPort);
        // The port file appears before serve_forever runs, when connections can already queue but
        // nothing answers them. The greeting shows that the server loop is working.
        if (wait_until([&] { return !FProcess.running() || ftp_greets(FAddress, FPort); },
                       start_deadline) &&
            FProcess.running()) {
            return;
        }
    }
    // The process is stopped before the logs are read for the message.
    FProcess.stop();
    throw std::runtime_error("pyftpdlib did not come up on " + FAddress + "\n" + logs());
}

// ---------------------------------------------------------------------------------------

vsftpd_server::vsftpd_server(vsftpd_options options) : ftp_server("vsftpd") {
    // The account has to exist first: hand_over gives the root to it, and local logins use it.
    ensure_unix_account();
    FRoot = options.root.empty() ? FDir.make_dir("root") : options.root;
    const fs::path empty = FDir.make_dir("empty"); // secure_chroot_dir: root-owned, 0755
    hand_over();
    const auto [pasv_lo, pasv_hi] = options.passive_ports;
    // A server that starts with TLS sends no readable 220 line to a plain client, so for it an
    // accepted connection has to do.
    start(options.address, options.port,
          options.greets_in_tls ? readiness::accepts : readiness::ftp_220, [&](std::uint16_t port) {
              // vsftpd listens on one family: an IPv6 address needs listen_ipv6 instead
              // of listen (both at once make it exit without a word), and takes no
              // pasv_address.
              const bool v6 = options.address.find(':') != std::string::npos;
              // background=NO keeps vsftpd in the process that was launched. If it detached, the
              // launched process would exit and start_once would take that for a failed start.
              std::vector<std::string> conf = {
                  v6 ? "listen=NO" : "listen=YES",
                  v6 ? "listen_ipv6=YES" : "listen_ipv6=NO",
                  (v6 ? "listen_address6=" : "listen_address=") + options.address,
                  "listen_port=" + std::to_string(port),
                  "background=NO",
                  "local_enable=YES",
                  "write_enable=YES",
                  "local_umask=022",
                  "local_root=" + FRoot.string(),
                  "chroot_local_user=YES",
                  "allow_writeable_chroot=YES",
                  std::string("anonymous_enable=") + (options.anonymous ? "YES" : "NO"),
                  "anon_root=" + FRoot.string(),
                  "no_anon_password=YES",
                  "pam_service_name=vsftpd",
                  "pasv_enable=YES",
                  "pasv_min_port=" + std::to_string(pasv_lo),
                  "pasv_max_port=" + std::to_string(pasv_hi),
                  "port_enable=YES",
                  "connect_from_port_20=NO",
                  "secure_chroot_dir=" + empty.string(),
                  "seccomp_sandbox=NO",
                  "use_localtime=NO",
                  "max_clients=200",
                  "max_per_ip=200",
                  "xferlog_enable=NO",
                  "vsftpd_log_file=" + (FDir.path() / "vsftpd.log").string(),
              };
              if (!v6) {
                  conf.push_back("pasv_address=" + options.address);
              }
              // The caller's settings come last, because vsftpd lets a later line for the same key
              // replace an earlier one.
              conf.insert(conf.end(), options.extra_config.begin(), options.extra_config.end());
              // The port in the name gives each try with a new port a configuration file of its
              // own.
              const fs::path file = FDir.path() / ("vsftpd-" + std::to_string(port) + ".conf");
              write_lines(file, conf);
              return std::vector<std::string>{"/usr/sbin/vsftpd", file.string()};
          });
}

void vsftpd_server::hand_over() const {
    give_to_test_account(FRoot);
}

// ---------------------------------------------------------------------------------------

namespace {
constexpr const char* pure_ftpd_binary = "/opt/pure-ftpd/usr/sbin/pure-ftpd";
constexpr const char* pure_pw_binary = "/opt/pure-ftpd/usr/bin/pure-pw";
} // namespace

// Both programs are needed: pure-pw builds the user database and pure-ftpd reads it. Tests can ask
// here first, since the constructor throws when either one is missing.
bool pureftpd_server::available() {
    return ::access(pure_ftpd_binary, X_OK) == 0 && ::access(pure_pw_binary, X_OK) == 0;
}

// Prepares the login in steps that build on each other: openssl writes a hash, the hash goes into
// a text passwd file, pure-pw compiles that into a database, and the server is started on the
// database.
pureftpd_server::pureftpd_server(pureftpd_options options) : ftp_server("pure-ftpd") {
    if (!available()) {
        throw std::runtime_error("pure-ftpd is not unpacked in /opt/pure-ftpd (scripts/setup)");
    }
    ensure_unix_account();
    FRoot = options.root.empty() ? FDir.make_dir("root") : options.root;
    hand_over();
    // The entry is used further down for the uid and gid. hand_over does a lookup of its own and
    // so has to come before this one, as a later getpwnam may overwrite the entry.
    const passwd* pw = ::getpwnam(unix_user);
    if (pw == nullptr) {
        throw std::runtime_error("account test missing");
    }
    // A SHA-512 crypt hash: pure-pw's own default (argon2id) costs seconds per login.
    const fs::path passwd_file = FDir.path() / "passwd";
    const fs::path hash_file = FDir.path() / "hash";
    // The shell is there for the redirection: run_program discards stdout, so the hash can reach
    // this code only through a file.
    if (run_program({"/bin/sh", "-c",
                     std::string("openssl passwd -6 ") + unix_password + " > " +
                         hash_file.string()}) != 0) {
        throw std::runtime_error("openssl passwd failed");
    }
    std::string hash = read_file(hash_file);
    // openssl ends its output with a line feed, which would split the passwd entry into two lines
    // if it stayed in the hash.
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) {
        hash.pop_back();
    }
    // The fields are name, hash, uid, gid, an empty comment and the home directory, followed by
    // limits left empty. The "/./" after the root marks the point where pure-ftpd confines the
    // session.
    write_file(passwd_file, std::string(unix_user) + ":" + hash + ":" + std::to_string(pw->pw_uid) +
                                ":" + std::to_string(pw->pw_gid) + "::" + FRoot.string() +
                                "/./::::::::::::\n");
    const fs::path pdb = FDir.path() / "passwd.pdb";
    if (run_program({pure_pw_binary, "mkdb", pdb.string(), "-f", passwd_file.string()}) != 0) {
        throw std::runtime_error("pure-pw mkdb failed");
    }
    // Each data connection may leave its port in TIME_WAIT for a minute, and pure-ftpd
    // cannot bind such a port again ("425 Unable to identify the local data socket"), so
    // 20 ports run out in a test of many transfers. On an address of its own nobody else
    // binds, the server takes the whole leasing range; on a shared address a leased
    // block keeps parallel servers apart.
    std::string passive = std::to_string(leased_ports_base) + ":" +
                          std::to_string(leased_ports_base + leased_blocks * leased_block_size - 1);
    // The leased block is kept in FPassivePorts, so its lock lasts as long as this object. Any
    // other address keeps the full range 20000:31999 and takes no lease.
    if (options.address == "127.0.0.1" || options.address == "::1") {
        FPassivePorts = lease_port_block();
        passive = std::to_string(FPassivePorts.first) + ":" + std::to_string(FPassivePorts.last);
    }
    // Anonymous logins need an "ftp" account whose home is the root.
    start(options.address, options.port, readiness::ftp_220, [&](std::uint16_t port) {
        // All settings travel as arguments, so no configuration file is written per try. Without
        // -B pure-ftpd stays in the foreground, which start_once needs to watch it.
        std::vector<std::string> argv{pure_ftpd_binary,
                                      "-S",
                                      options.address + "," + std::to_string(port),
                                      "-4",
                                      "-l",
                                      "puredb:" + pdb.string(),
                                      "-A",
                                      "-H",
                                      "-j",
                                      "-p",
                                      passive,
                                      "-P",
                                      options.address,
                                      "-c",
                                      "200",
                                      "-C",
                                      "200",
                                      "-I",
                                      "600",
                                      "-L",
                                      "100000:8",
                                      "-U",
                                      "133:022",
                                      "-u",
                                      "1",
                                      "-E"};
        // Level 0 leaves out both options, and the certificate paths are then not used. With TLS
        // on, the greeting is still sent in plain text before the client asks for encryption, so
        // the 220 probe keeps working.
        if (options.tls_level > 0) {
            argv.insert(argv.end(), {"-Y", std::to_string(options.tls_level), "-2",
                                     options.tls_cert.string() + "," + options.tls_key.string()});
        }
        return argv;
    });
}

void pureftpd_server::hand_over() const {
    give_to_test_account(FRoot);
}

// ---------------------------------------------------------------------------------------

ftp_proxy::ftp_proxy(ftp_proxy_options options) : peer("ftp-proxy") {
    // It drops to nobody before it writes its log and pid file.
    const fs::path var = FDir.make_dir("var");
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody != nullptr) {
        ::chown(var.c_str(), nobody->pw_uid, nobody->pw_gid);
    }
    // The two calls give different blocks even within one process, because flock treats separately
    // opened descriptors as rivals. Both leases are taken once and reused by every try of start.
    FPassivePorts = lease_port_block();
    FActivePorts = lease_port_block();
    // These are references, so the leases stay with the object and are not moved into the
    // callback.
    const port_block& passive = FPassivePorts;
    const port_block& active = FActivePorts;
    start(options.address, options.port, readiness::ftp_220, [&](std::uint16_t port) {
        std::vector<std::string> conf = {
            "ServerType standalone",
            "Listen " + options.address,
            "Port " + std::to_string(port),
            "PidFile " + (var / "ftp-proxy.pid").string(),
            "LogDestination " + (var / "ftp-proxy.log").string(),
            "User nobody",
            "Group nogroup",
            "AllowMagicUser yes",
            "DestinationAddress " + options.destination_address,
            "DestinationPort " + std::to_string(options.destination_port),
            "DestinationTransferMode client",
            "PassiveMinDataPort " + std::to_string(passive.first),
            "PassiveMaxDataPort " + std::to_string(passive.last),
            "ActiveMinDataPort " + std::to_string(active.first),
            "ActiveMaxDataPort " + std::to_string(active.last),
            "SameAddress yes",
            "MaxClients 200",
            // The default (40 forks a minute) is far too low for a test run.
            "ForkLimit 100000",
            "TimeOut 900",
        };
        conf.insert(conf.end(), options.extra_config.begin(), options.extra_config.end());
        const fs::path file = FDir.path() / ("ftp-proxy-" + std::to_string(port) + ".conf");
        write_lines(file, conf);
        return std::vector<std::string>{"/usr/sbin/ftp-proxy", "-d", "-n", "-f", file.string()};
    });
}

// ---------------------------------------------------------------------------------------

dante_server::dante_server(dante_options options) : peer("dante") {
    // Only the username method checks a password against a system account; without it the test
    // needs no account.
    if (options.username_auth) {
        ensure_unix_account();
    }
    const std::string method = options.username_auth ? "username" : "none";
    // In SOCKS the client speaks first, so there is no greeting to wait for and an accepted
    // connection is the sign of readiness.
    start(options.address, options.port, readiness::accepts, [&](std::uint16_t port) {
        // The port becomes part of the log, configuration and pid file names, which keeps the
        // files of several tries apart.
        const std::string tag = std::to_string(port);
        // Dante applies the first rule that matches, so the order counts: the client rule admits
        // loopback connections, the socks rule allows requests to loopback targets, and the
        // closing block rule refuses and logs the rest.
        std::vector<std::string> conf = {
            "logoutput: " + (FDir.path() / ("danted-" + tag + ".log")).string(),
            "internal: " + options.address + " port = " + tag,
            "external: 127.0.0.1",
            "clientmethod: none",
            "socksmethod: " + method,
            "user.privileged: root",
            "user.unprivileged: nobody",
            "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: error }",
            "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 " +
                (options.username_auth ? std::string("socksmethod: username\n  ") : "") +
                // Dante ends a list of values (methods, commands) only at a line end.
                "command: bind connect udpassociate bindreply udpreply\n"
                "  log: error connect disconnect }",
            "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 log: connect error }",
        };
        const fs::path file = FDir.path() / ("danted-" + tag + ".conf");
        write_lines(file, conf);
        // A pid file in the peer's own directory keeps parallel instances from sharing the default
        // one.
        return std::vector<std::string>{"/usr/sbin/danted", "-f", file.string(), "-p",
                                        (FDir.path() / ("danted-" + tag + ".pid")).string()};
    });
}

microsocks_server::microsocks_server(microsocks_options options) : peer("microsocks") {
    start(options.address, options.port, readiness::accepts, [&](std::uint16_t port) {
        // The address after -b is the one outgoing connections are made from, separate from the
        // listening address after -i.
        std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", options.address, "-p",
                                         std::to_string(port),  "-b", "127.0.0.1"};
        // User and password are passed together or not at all; without them microsocks accepts
        // clients with no authentication.
        if (options.credentials) {
            argv.insert(argv.end(),
                        {"-u", options.credentials->first, "-P", options.credentials->second});
        }
        return argv;
    });
}

} // namespace vt::test
