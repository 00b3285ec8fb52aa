// Each real peer starts, answers a login or a SOCKS connect through a raw socket, and is
// gone with its sessions once its launcher is destroyed. These catch a broken peer
// install before the client tests meet it.
#include "support/net.hpp"
#include "support/peers.hpp"
#include "support/socks4_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>

namespace vt::test {
namespace {

// Logs in and returns the final reply of PASS (or of USER when it is not 331).
std::string login(raw_client& c, const std::string& user, const std::string& password) {
    // Every failure comes back as text rather than as an error, so callers just compare the first
    // three characters with a reply code. The messages made here start with a letter or a bracket
    // and can't be mistaken for one.
    auto greeting = c.read_reply();
    if (!greeting || greeting->compare(0, 3, "220") != 0) {
        return "no greeting: " + greeting.value_or("(none)");
    }
    c.send_line("USER " + user);
    auto r = c.read_reply();
    if (!r || r->compare(0, 3, "331") != 0) {
        return r.value_or("(no reply to USER)");
    }
    c.send_line("PASS " + password);
    return c.read_reply().value_or("(no reply to PASS)");
}

std::string reply_to(raw_client& c, const std::string& command) {
    c.send_line(command);
    return c.read_reply().value_or("(no reply)");
}

// A SOCKS 5 CONNECT by IPv4 address (RFC 1928), with user/password (RFC 1929) when a
// user is given. Returns the reply code (0 = succeeded) or -1 for an authentication or
// protocol failure.
int socks5_connect(int fd, const endpoint& to, const std::string& user = {},
                   const std::string& password = {}) {
    // Version 5, one method on offer: 0 for no authentication, 2 for user and password. The first
    // literal needs its length of 3 because it ends in a zero byte, where a plain conversion would
    // stop. Offering a single method means that the server can't quietly choose the other.
    std::string hello = user.empty() ? std::string("\x05\x01\x00", 3) : "\x05\x01\x02";
    if (!send_all(fd, hello)) {
        return -1;
    }
    std::array<std::uint8_t, 2> method{};
    // MSG_WAITALL keeps a reply split over two segments from looking short. A method of 0xff means
    // that the server accepts none of those offered.
    if (::recv(fd, method.data(), 2, MSG_WAITALL) != 2 || method[0] != 5 || method[1] == 0xff) {
        return -1;
    }
    // The login message is version 1, then each string after a one-byte length: "test" and
    // "secret" give 1, 4, test, 6, secret. A length over 255 would not fit in its byte.
    if (method[1] == 2) {
        std::string auth = "\x01";
        auth += static_cast<char>(user.size());
        auth += user;
        auth += static_cast<char>(password.size());
        auth += password;
        std::array<std::uint8_t, 2> status{};
        if (!send_all(fd, auth) || ::recv(fd, status.data(), 2, MSG_WAITALL) != 2 ||
            status[1] != 0) {
            return -1;
        }
    }
    // inet_pton stores the address in network byte order, so its four bytes can go into the
    // request as they lie in memory.
    in_addr a{};
    ::inet_pton(AF_INET, to.address.c_str(), &a);
    // Version 5, CONNECT, a reserved zero and address type 1 for IPv4. The explicit length keeps
    // the zero in the string.
    std::string req("\x05\x01\x00\x01", 4);
    req.append(reinterpret_cast<const char*>(&a), 4);
    // The port goes high byte first: 2121 is sent as 8 and 73, since 8 * 256 + 73 = 2121.
    req += static_cast<char>(to.port >> 8);
    req += static_cast<char>(to.port & 0xff);
    // Ten bytes is the reply with an IPv4 address in it: four of header, four of address, two of
    // port. A server that closes after a shorter reply gives -1 here, not its code.
    std::array<std::uint8_t, 10> rep{};
    if (!send_all(fd, req) || ::recv(fd, rep.data(), rep.size(), MSG_WAITALL) != 10) {
        return -1;
    }
    return rep[1];
}

// A SOCKS 4 (or 4A with a host name) CONNECT; returns the reply code (0x5A granted).
int socks4_connect(int fd, const endpoint& to, const std::string& host = {}) {
    // Unlike SOCKS 5, version 4 puts the port before the address, and there is no method exchange
    // ahead of the request.
    std::string req("\x04\x01", 2);
    req += static_cast<char>(to.port >> 8);
    req += static_cast<char>(to.port & 0xff);
    if (host.empty()) {
        in_addr a{};
        ::inet_pton(AF_INET, to.address.c_str(), &a);
        req.append(reinterpret_cast<const char*>(&a), 4);
    } else {
        // An address of the form 0.0.0.x with x not zero tells a 4A server that a host name
        // follows the user id. to.address is not used in this case; only the port is.
        req.append("\0\0\0\x01", 4);
    }
    // The user id and the host name have no length in front, so each must end with a zero byte.
    // Without it the server would go on waiting for the rest of the request.
    req += "tester";
    req += '\0';
    if (!host.empty()) {
        req += host;
        req += '\0';
    }
    std::array<std::uint8_t, 8> rep{};
    if (!send_all(fd, req) || ::recv(fd, rep.data(), rep.size(), MSG_WAITALL) != 8) {
        return -1;
    }
    // The first byte of a SOCKS 4 reply is not the protocol version; the code is in the second.
    return rep[1];
}

endpoint where(const peer& p) {
    return {p.address(), p.port()};
}

// RETR name in binary mode over a passive or an active data connection; the bytes, or
// nullopt with the failing reply in *why.
std::optional<std::string> fetch(raw_client& c, bool passive, const std::string& name,
                                 std::string* why) {
    *why = reply_to(c, "TYPE I");
    // Optional because the two modes make the data connection at different moments: passive before
    // RETR, active only once the server has connected back to the listener.
    std::optional<raw_client> data;
    unique_fd listener;
    if (passive) {
        const std::string r = reply_to(c, "PASV");
        if (r.compare(0, 3, "227") != 0) {
            *why = r;
            return std::nullopt;
        }
        const endpoint at = parse_227(r).value_or(endpoint{});
        data.emplace(at.address, at.port);
    } else {
        // The socket must be listening before PORT is sent, because a server may connect as soon
        // as it reads the command. Port 0 lets the system choose a free one, which is then read
        // back.
        listener = listen_on("127.0.0.1", 0);
        const std::uint16_t port = local_endpoint(listener.get()).port;
        // PORT takes the port as two decimal bytes: 50000 becomes 195,80, since 195 * 256 + 80 =
        // 50000.
        const std::string r = reply_to(c, "PORT 127,0,0,1," + std::to_string(port >> 8) + "," +
                                              std::to_string(port & 0xff));
        if (r.compare(0, 3, "200") != 0) {
            *why = r;
            return std::nullopt;
        }
    }
    c.send_line("RETR " + name);
    if (!passive) {
        // The limited wait comes first because accept would block for good if the server refused
        // RETR and never connected.
        if (!wait_readable(listener.get(), 5s)) {
            *why = "the server did not connect back";
            return std::nullopt;
        }
        data.emplace(unique_fd(::accept(listener.get(), nullptr, nullptr)));
        // A client that checks the data peer needs it to be the control peer.
        const std::string from = peer_endpoint(data->fd()).address;
        if (from != peer_endpoint(c.fd()).address) {
            *why = "active data came from " + from;
            return std::nullopt;
        }
    }
    const std::string first = c.read_reply().value_or("(none)");
    // Only a 1xx reply announces data. After any other the data connection may stay silent, so
    // reading it is not tried. An empty reply is harmless, as first[0] is then a zero character.
    if (first[0] != '1') {
        *why = first;
        return std::nullopt;
    }
    // The data is read to its end before the final reply, which the server sends only after the
    // transfer. Waiting for that reply first could stall both sides once the socket buffers were
    // full.
    auto bytes = data->read_to_end();
    *why = c.read_reply().value_or("(no final reply)");
    // Complete-looking bytes are dropped unless the server confirms them with 226, so a transfer
    // cut short can't pass as a good one.
    return why->compare(0, 3, "226") == 0 ? bytes : std::nullopt;
}

// Also on a loopback address of their own on port 21, where the client's source
// address (127.0.0.1) differs from the server's.
TEST(FtpPeers, DownloadOverPassiveAndActiveData) {
    pyftpd_server py;
    vsftpd_server vs;
    pyftpd_server py21({.address = unique_loopback_address(), .port = 21});
    vsftpd_server vs21({.address = unique_loopback_address(), .port = 21});
    const std::vector<std::uint8_t> bytes = random_bytes(300000, 3);
    const std::string expected(bytes.begin(), bytes.end());
    // The pointers to the common base let one loop body serve both kinds of server.
    for (ftp_server* server : std::initializer_list<ftp_server*>{&py, &vs, &py21, &vs21}) {
        write_file(server->root() / "f.bin", bytes);
        // Must follow write_file: it gives the files just placed to the account that logs in, and
        // a file placed later would be left out.
        server->hand_over();
        for (bool passive : {true, false}) {
            SCOPED_TRACE(server->address() + ":" + std::to_string(server->port()) +
                         (passive ? " passive" : " active"));
            // A new control connection for each mode, so no transfer type or data port is carried
            // over from the one before.
            raw_client c(server->address(), server->port());
            ASSERT_EQ(login(c, "test", "secret").substr(0, 3), "230");
            std::string why;
            const auto got = fetch(c, passive, "f.bin", &why);
            ASSERT_TRUE(got) << why << "\n" << server->logs();
            // EXPECT_TRUE on the comparison keeps 300,000 raw bytes out of the failure output; the
            // sizes are printed instead.
            EXPECT_TRUE(*got == expected) << got->size() << " bytes of " << expected.size();
        }
    }
}

TEST(PyftpdPeer, LogsInUsersByTheirPermissions) {
    pyftpd_server server({.anonymous = anonymous_access::read_only,
                          .read_only_user = std::pair<std::string, std::string>{"reader", "r"}});
    write_file(server.root() / "f.txt", "hello");

    raw_client full(server.address(), server.port());
    EXPECT_EQ(login(full, "test", "secret").substr(0, 3), "230") << server.logs();
    // The delete shows that this account may write, the counterpart of the MKD refused to the
    // reader below.
    EXPECT_EQ(reply_to(full, "DELE f.txt").substr(0, 3), "250");

    raw_client ro(server.address(), server.port());
    EXPECT_EQ(login(ro, "reader", "r").substr(0, 3), "230");
    // The login was accepted, so this 550 comes from the account's permissions and not from a
    // failed login.
    EXPECT_EQ(reply_to(ro, "MKD d").substr(0, 3), "550");

    raw_client anon(server.address(), server.port());
    EXPECT_EQ(login(anon, "anonymous", "a@b.c").substr(0, 3), "230");

    raw_client wrong(server.address(), server.port());
    EXPECT_EQ(login(wrong, "test", "nope").substr(0, 3), "530");
}

TEST(PyftpdPeer, RemovedCommandsAreUnknown) {
    pyftpd_server server({.mlsd = false, .pasv = false});
    raw_client c(server.address(), server.port());
    ASSERT_EQ(login(c, "test", "secret").substr(0, 3), "230");
    for (const char* cmd : {"MLSD", "PASV"}) {
        // 500 is the reply to a command the server doesn't know, which is how a client sees one
        // that was taken out.
        EXPECT_EQ(reply_to(c, cmd).substr(0, 3), "500") << cmd;
    }
    // EPSV still works, so switching off PASV removes that command alone and leaves passive mode
    // open by the other.
    EXPECT_EQ(reply_to(c, "EPSV").substr(0, 3), "229");
}

TEST(PyftpdPeer, PassivePortRangeAndForeignAddresses) {
    // Leased once for both rounds. That works because the first server is destroyed at the end of
    // its round, before the second may need the same ports.
    const port_block range = lease_port_block();
    for (bool foreign : {false, true}) {
        SCOPED_TRACE(foreign ? "foreign addresses permitted" : "own address only");
        pyftpd_server server(
            {.passive_ports = {range.first, range.last}, .permit_foreign_addresses = foreign});
        raw_client c(server.address(), server.port());
        ASSERT_EQ(login(c, "test", "secret").substr(0, 3), "230");
        const std::uint16_t port = parse_227(reply_to(c, "PASV")).value_or(endpoint{}).port;
        // The range is inclusive at both ends, as the server was given first and last themselves.
        EXPECT_GE(port, range.first);
        EXPECT_LE(port, range.last);
        // The client is 127.0.0.1; a PORT naming 127.0.0.2 is foreign. pyftpdlib
        // connects at once, so something must listen there.
        unique_fd there = listen_on("127.0.0.2", 0);
        const std::uint16_t to = local_endpoint(there.get()).port;
        // The same PORT command is sent in both rounds, so the option alone decides between 200
        // and 501.
        EXPECT_EQ(reply_to(c, "PORT 127,0,0,2," + std::to_string(to >> 8) + "," +
                                  std::to_string(to & 0xff))
                      .substr(0, 3),
                  foreign ? "200" : "501");
    }
}

TEST(PyftpdPeer, ListensOnAGivenAddressAndPort) {
    const std::string address = unique_loopback_address();
    pyftpd_server server({.address = address, .port = 21});
    EXPECT_EQ(server.port(), 21);
    raw_client c(address, 21);
    EXPECT_EQ(login(c, "test", "secret").substr(0, 3), "230");
}

TEST(VsftpdPeer, LocalAndAnonymousLogins) {
    vsftpd_server server;
    write_file(server.root() / "placed.txt", "x");
    // Without this the file would still belong to the user running the test, and the DELE below
    // could be refused.
    server.hand_over();

    raw_client local(server.address(), server.port());
    ASSERT_EQ(login(local, "test", "secret").substr(0, 3), "230") << server.logs();
    // Chrooted into the root, and the file placed by root now belongs to the account.
    EXPECT_EQ(reply_to(local, "PWD").substr(0, 7), "257 \"/\"");
    EXPECT_EQ(reply_to(local, "DELE placed.txt").substr(0, 3), "250");

    raw_client anon(server.address(), server.port());
    EXPECT_EQ(login(anon, "anonymous", "").substr(0, 3), "230");
}

TEST(VsftpdPeer, StopEndsOpenSessions) {
    // Held by pointer so that the server can be destroyed in the middle of the test, while the
    // client's connection is still open.
    auto server = std::make_unique<vsftpd_server>();
    raw_client c(server->address(), server->port());
    ASSERT_EQ(login(c, "test", "secret").substr(0, 3), "230");
    server.reset();
    // The session process held this connection open; once killed the peer sees a close.
    EXPECT_TRUE(c.wait_closed(5s));
}

TEST(FtpProxyPeer, RelaysUserAtHostPortAndPassiveData) {
    pyftpd_server server;
    const std::vector<std::uint8_t> bytes = random_bytes(70000, 7);
    write_file(server.root() / "f.bin", bytes);
    // The destination given here serves logins that name none; a user name of the form
    // user@host:port names its own.
    ftp_proxy proxy({.destination_address = server.address(), .destination_port = server.port()});

    raw_client magic(proxy.address(), proxy.port());
    // The proxy must split the destination off the name and pass on only "test", or the server
    // would not know the account.
    ASSERT_EQ(
        login(magic, "test@127.0.0.1:" + std::to_string(server.port()), "secret").substr(0, 3),
        "230")
        << proxy.logs();
    ASSERT_EQ(reply_to(magic, "TYPE I").substr(0, 3), "200");
    // Two transfers in a row: the proxy reuses its data ports. It answers RETR with its
    // own 125 where the server said 150.
    const std::string expected(bytes.begin(), bytes.end());
    for (int i = 0; i < 2; ++i) {
        // Each transfer needs a PASV of its own, and the data connection is opened before RETR is
        // sent, so that the server finds it ready.
        const endpoint data_at = parse_227(reply_to(magic, "PASV")).value_or(endpoint{});
        raw_client data(data_at.address, data_at.port);
        const std::string first = reply_to(magic, "RETR f.bin").substr(0, 3);
        EXPECT_TRUE(first == "125" || first == "150") << first << proxy.logs();
        const std::string got = data.read_to_end().value_or("");
        EXPECT_TRUE(got == expected) << got.size() << " bytes, " << expected.size() << " sent";
        // This final reply has to be read in each round, or the next PASV would get the 226 as its
        // answer.
        EXPECT_EQ(magic.read_reply().value_or("").substr(0, 3), "226");
    }

    // A bare user name carries no destination, so this login reaches the server only through the
    // one the proxy was set up with.
    raw_client plain(proxy.address(), proxy.port());
    EXPECT_EQ(login(plain, "test", "secret").substr(0, 3), "230") << proxy.logs();
}

TEST(SocksPeers, ConnectToAnFtpServer) {
    pyftpd_server server;
    dante_server dante;
    dante_server dante_auth({.username_auth = true});
    microsocks_server micro;
    microsocks_server micro_auth({.credentials = std::pair<std::string, std::string>{"u", "p"}});

    // The table refers to the proxies and does not own them, so they are declared before it. The
    // expected value depends on the version: for 5 it is 0 on success and -1 on a failed login,
    // for 4 it is 0x5A when granted and 0x5B when refused.
    struct case_t {
        const char* name;
        const peer& proxy;
        int version;
        std::string user, password;
        int expected;
    };
    const case_t cases[] = {
        {"dante 5", dante, 5, "", "", 0},
        {"dante 4", dante, 4, "", "", 0x5A},
        {"dante 5 user", dante_auth, 5, "test", "secret", 0},
        {"dante 5 wrong password", dante_auth, 5, "test", "bad", -1},
        {"dante 4 with auth required", dante_auth, 4, "", "", 0x5B},
        {"microsocks 5", micro, 5, "", "", 0},
        {"microsocks 5 user", micro_auth, 5, "u", "p", 0},
        {"microsocks 5 wrong password", micro_auth, 5, "u", "x", -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A new connection for each case, since a SOCKS connection serves one request and then
        // becomes the relay.
        unique_fd fd = connect_to(k.proxy.address(), k.proxy.port());
        ASSERT_TRUE(fd);
        // The user and password reach only the SOCKS 5 helper. Version 4 has no password, which is
        // why the proxy that requires a login is expected to refuse it.
        const int got = k.version == 5 ? socks5_connect(fd.get(), where(server), k.user, k.password)
                                       : socks4_connect(fd.get(), where(server));
        EXPECT_EQ(got, k.expected) << const_cast<peer&>(k.proxy).logs();
        // Both success codes are accepted because the versions differ. Reading the greeting goes
        // further than the code: it shows that bytes from the FTP server really come through the
        // relay.
        if (got == 0 || got == 0x5A) {
            raw_client c(std::move(fd));
            EXPECT_EQ(c.read_line().value_or("").substr(0, 3), "220");
        }
    }
}

TEST(Socks4Server, ConnectsRecordsAndRefuses) {
    pyftpd_server server;
    socks4_server socks;
    {
        // The block closes this connection before the next request is made, and the raw_client
        // takes over the descriptor once the SOCKS part is done.
        unique_fd fd = connect_to(socks.address(), socks.port());
        ASSERT_EQ(socks4_connect(fd.get(), where(server)), 0x5A);
        raw_client c(std::move(fd));
        EXPECT_EQ(login(c, "test", "secret").substr(0, 3), "230");
    }
    {
        unique_fd fd = connect_to(socks.address(), socks.port());
        // With a host name given, the proxy has to resolve it itself; the helper sends no usable
        // address.
        ASSERT_EQ(socks4_connect(fd.get(), where(server), "localhost"), 0x5A);
        raw_client c(std::move(fd));
        EXPECT_EQ(c.read_line().value_or("").substr(0, 3), "220");
    }
    // Set before the third connection, so that only that one is refused.
    socks.set_refuse(true);
    {
        unique_fd fd = connect_to(socks.address(), socks.port());
        EXPECT_EQ(socks4_connect(fd.get(), where(server)), 0x5B);
    }
    // Three because the refused request is recorded like the granted ones.
    ASSERT_TRUE(socks.wait_for_requests(3));
    const auto got = socks.requests();
    // Stops the test on a wrong count, because the elements are indexed below.
    ASSERT_EQ(got.size(), 3u);
    // The records are in the order of the connections: the plain SOCKS 4 request first, then the
    // 4A one.
    EXPECT_FALSE(got[0].socks4a);
    EXPECT_EQ(got[0].address, "127.0.0.1");
    EXPECT_EQ(got[0].port, server.port());
    EXPECT_EQ(got[0].user_id, "tester");
    EXPECT_TRUE(got[1].socks4a);
    EXPECT_EQ(got[1].host, "localhost");
    // The placeholder address that marked the request as 4A, recorded as it was sent.
    EXPECT_EQ(got[1].address, "0.0.0.1");
}

} // namespace
} // namespace vt::test
