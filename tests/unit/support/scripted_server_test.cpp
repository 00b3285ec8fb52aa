// The scripted server plays scripts exactly, in both data modes, and records what the
// client sent; a raw socket client stands in for the FTP client.
#include "support/files.hpp"
#include "support/net.hpp"
#include "support/scripted_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>

namespace vt::test {
namespace {

using strings = std::vector<std::string>;

// Sends PASV and returns where its 227 says to connect.
endpoint pasv(raw_client& c) {
    c.send_line("PASV");
    // A lost connection and an unreadable reply both end as a default endpoint, so the failure
    // shows in the caller's checks or its connect.
    return parse_227(c.read_reply().value_or("")).value_or(endpoint{});
}

// Accepts one connection within 5 s; the peer's address is taken from accept itself,
// since the peer may already have reset the connection.
std::pair<unique_fd, std::string> accept_one(int listener) {
    if (!wait_readable(listener, 5s)) {
        return {};
    }
    sockaddr_in sa{};
    // accept reads len as the room in sa and writes back the size it used, so it must be set
    // before the call.
    socklen_t len = sizeof sa;
    unique_fd fd(::accept(listener, reinterpret_cast<sockaddr*>(&sa), &len));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return {std::move(fd), text};
}

TEST(Parse227, ReadsSixNumbersInParentheses) {
    struct case_t {
        const char* reply;
        std::optional<std::string> address;
        std::uint16_t port;
    };
    // The port is the fifth number times 256 plus the sixth: 4 * 256 + 1 = 1025, and 255 * 256 +
    // 255 = 65535. The other replies fail for having no parentheses, for a missing sixth number,
    // for 300 not fitting one byte and for a missing closing parenthesis.
    const case_t cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,4,1).", "127.0.0.1", 1025},
        {"227 =(10,0,0,7,255,255) and more", "10.0.0.7", 65535},
        {"227 Entering Passive Mode", std::nullopt, 0},
        {"227 (127,0,0,1,4)", std::nullopt, 0},
        {"227 (127,0,0,1,300,10)", std::nullopt, 0},
        {"227 (127,0,0,1,4,1", std::nullopt, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.reply);
        const auto got = parse_227(k.reply);
        // Stops on a mismatch, so inside the if below k.address is sure to hold a value.
        ASSERT_EQ(got.has_value(), k.address.has_value());
        if (got) {
            EXPECT_EQ(got->address, *k.address);
            EXPECT_EQ(got->port, k.port);
        }
    }
}

TEST(ScriptedServer, PlaysRepliesAsScriptedAndRecordsTheCommands) {
    ftp_script s;
    s.greet("220 Ready");
    s.on("USER test").split("331 Password required\r\n", {3, 10});
    s.on("PASS secret").lines({"230-Welcome", "some text", "230 Logged in"});
    // One step sends two replies with different line endings, so the test takes them with two
    // read_line calls, which must strip a bare LF as well as CRLF.
    s.on_prefix("SITE ").raw("200 a\n200 b\r\n");
    s.on("QUIT").reply("221 Bye").close();
    scripted_server server(std::move(s));

    raw_client c(server.address(), server.port());
    EXPECT_EQ(c.read_reply(), "220 Ready");
    c.send_line("USER test");
    EXPECT_EQ(c.read_reply(), "331 Password required");
    c.send_line("PASS secret");
    EXPECT_EQ(c.read_reply(), "230-Welcome\nsome text\n230 Logged in");
    c.send_line("SITE x");
    EXPECT_EQ(c.read_line(), "200 a");
    EXPECT_EQ(c.read_line(), "200 b");
    c.send_line("QUIT");
    EXPECT_EQ(c.read_reply(), "221 Bye");
    EXPECT_TRUE(c.wait_closed());

    ASSERT_TRUE(server.wait_done()) << server.report();
    EXPECT_EQ(server.commands(), (strings{"USER test", "PASS secret", "SITE x", "QUIT"}));
    // received_bytes keeps the line endings that commands() strips.
    EXPECT_EQ(server.received_bytes(), "USER test\r\nPASS secret\r\nSITE x\r\nQUIT\r\n");
}

TEST(ScriptedServer, AMismatchIsAnErrorAndLaterLinesAreStillRecorded) {
    ftp_script s;
    s.greet();
    s.on("USER test").reply("331 Password required");
    s.on("PASS secret").reply("230 Logged in");
    scripted_server server(std::move(s));

    raw_client c(server.address(), server.port());
    ASSERT_TRUE(c.read_reply());
    c.send_line("USER other");
    c.send_line("NOOP");
    ASSERT_TRUE(server.wait_commands(2)) << server.report();
    EXPECT_FALSE(server.wait_done(1s));
    // One error, not two: after the mismatch NOOP is recorded but not compared with the PASS step.
    ASSERT_EQ(server.errors().size(), 1u);
    EXPECT_EQ(server.errors()[0], "expected \"USER test\", got \"USER other\"");
    EXPECT_EQ(server.commands(), (strings{"USER other", "NOOP"}));
}

TEST(ScriptedServer, StepsAfterTheSessionEndedAreAScriptError) {
    ftp_script s;
    s.greet().close();
    s.on("USER test").reply("331 Password required");
    scripted_server server(std::move(s));
    raw_client c(server.address(), server.port());
    EXPECT_TRUE(c.wait_closed());
    // The close() in the greeting leaves the USER step no connection to play on, so the script
    // cannot finish. The error names the step that ended the session, and it comes without the
    // client sending anything.
    EXPECT_FALSE(server.wait_done());
    ASSERT_EQ(server.errors().size(), 1u) << server.report();
    EXPECT_EQ(server.errors()[0], "the script goes on after the session ended (step (greeting))");
}

TEST(ScriptedServer, ClosesAndResetsTheControlConnection) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        ftp_script s;
        // greet("") sends no line of its own: the first line is the raw one.
        s.greet("").raw("220 Ready\n");
        // The end comes once the client has read the greeting: a reset that overtook it
        // would discard the unread line.
        auto& quit = s.on("QUIT");
        reset ? quit.reset() : quit.close();
        scripted_server server(std::move(s));
        raw_client c(server.address(), server.port());
        EXPECT_EQ(c.read_line(), "220 Ready");
        c.send_line("QUIT");
        char byte;
        errno = 0;
        EXPECT_TRUE(wait_readable(c.fd(), 5s));
        EXPECT_LE(::recv(c.fd(), &byte, 1, 0), 0);
        EXPECT_EQ(errno, reset ? ECONNRESET : 0);
    }
}

TEST(ScriptedServer, PassiveDownloadAndUpload) {
    const std::string payload(100000, 'z');
    ftp_script s;
    s.greet();
    s.on("PASV").pasv();
    // The end of the data connection marks the end of the file, so read_to_end below depends on
    // close_data.
    s.on("RETR f").reply("150 Opening").send_data(payload).close_data().reply("226 Done");
    s.on("PASV").pasv("10,0,0,7");
    // accept_data takes the connection before the 150 goes out, so the client must connect without
    // waiting for that reply.
    s.on("STOR g").accept_data().reply("150 Ready").receive_data().reply("226 Stored");
    scripted_server server(std::move(s));

    raw_client c(server.address(), server.port());
    ASSERT_TRUE(c.read_reply());
    const endpoint first = pasv(c);
    EXPECT_EQ(first.address, "127.0.0.1");
    raw_client down(first.address, first.port);
    c.send_line("RETR f");
    EXPECT_EQ(c.read_reply(), "150 Opening");
    EXPECT_EQ(down.read_to_end(), payload);
    EXPECT_EQ(c.read_reply(), "226 Done");

    const endpoint second = pasv(c);
    // The 227 names another host, but the port is reachable on the control address.
    EXPECT_EQ(second.address, "10.0.0.7");
    raw_client up(server.address(), second.port);
    c.send_line("STOR g");
    EXPECT_EQ(c.read_reply(), "150 Ready");
    up.send("uploaded bytes");
    ::shutdown(up.fd(), SHUT_WR);
    // Shutting down the write side ends the upload, which lets receive_data finish and the 226
    // follow. The socket itself stays open, so its local port can still be read for the comparison
    // below.
    EXPECT_EQ(c.read_reply(), "226 Stored");

    ASSERT_TRUE(server.wait_done()) << server.report();
    EXPECT_EQ(server.uploads(), (strings{"uploaded bytes"}));
    ASSERT_EQ(server.data_peers().size(), 2u);
    EXPECT_EQ(server.data_peers()[1].port, local_endpoint(up.fd()).port);
}

// The data connection comes from the control connection's address, also when the
// server listens on an address of its own (the port-21 setup).
TEST(ScriptedServer, ActiveModeConnectsBackAfterAStranger) {
    for (const std::string& address : {std::string("127.0.0.1"), unique_loopback_address()}) {
        SCOPED_TRACE(address);
        unique_fd listener = listen_on("127.0.0.1", 0);
        const std::uint16_t port = local_endpoint(listener.get()).port;
        ftp_script s;
        s.greet();
        s.on_prefix("PORT ").reply("200 PORT ok");
        s.on("RETR f")
            .stranger_connect()
            .connect_port()
            .reply("150 Opening")
            .send_data("abc")
            .reply("226 Done")
            .reset_data();
        scripted_server server(address, 0);
        server.play(std::move(s));

        raw_client c(server.address(), server.port());
        ASSERT_TRUE(c.read_reply());
        // PORT carries the port as its high and low byte, the reverse of parse_227: 1025 is sent
        // as 4,1.
        c.send_line("PORT 127,0,0,1," + std::to_string(port >> 8) + "," +
                    std::to_string(port & 0xff));
        EXPECT_EQ(c.read_reply(), "200 PORT ok");
        c.send_line("RETR f");
        // The first connection comes from the stranger's address: drop it, as a client
        // checking the peer would.
        auto [stranger, stranger_from] = accept_one(listener.get());
        ASSERT_TRUE(stranger);
        EXPECT_EQ(stranger_from, stranger_address);
        // Closed before the real connection is accepted; the server's view of this close is
        // checked at the end through stranger_closed().
        stranger.reset();
        auto [data_fd, data_from] = accept_one(listener.get());
        ASSERT_TRUE(data_fd);
        EXPECT_EQ(data_from, address);
        raw_client data{std::move(data_fd)};
        EXPECT_EQ(c.read_reply(), "150 Opening");
        EXPECT_EQ(c.read_reply(), "226 Done");
        // The data ends with an RST after the final reply.
        std::string got;
        char buf[16];
        ssize_t n;
        while (wait_readable(data.fd(), 5s) && (n = ::recv(data.fd(), buf, sizeof buf, 0)) > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(got, "abc");
        // The loop ends when recv fails, and errno then tells of the reset; after an orderly close
        // recv would have returned 0.
        EXPECT_EQ(errno, ECONNRESET);

        ASSERT_TRUE(server.wait_done()) << server.report();
        EXPECT_EQ(server.stranger_closed(), true);
    }
}

TEST(ScriptedServer, AnOfferedDownloadMayBeCutShort) {
    ftp_script s;
    s.greet();
    s.on("PASV").pasv();
    // 16 << 20 bytes are 16 MiB, of which the client takes 1000 before it leaves.
    s.on("RETR big").reply("150 Opening").offer_data(std::string(16 << 20, 'b'));
    s.on("ABOR").reply("426 Aborted").reply("226 Abort done");
    scripted_server server(std::move(s));

    raw_client c(server.address(), server.port());
    ASSERT_TRUE(c.read_reply());
    const endpoint at = pasv(c);
    raw_client data(at.address, at.port);
    c.send_line("RETR big");
    EXPECT_EQ(c.read_reply(), "150 Opening");
    char some[1000];
    // MSG_WAITALL holds recv until all 1000 bytes are in; without it a smaller count would be
    // normal.
    ASSERT_EQ(::recv(data.fd(), some, sizeof some, MSG_WAITALL), 1000);
    data.close(); // with unread data pending: an RST
    c.send_line("ABOR");
    EXPECT_EQ(c.read_reply(), "426 Aborted");
    EXPECT_EQ(c.read_reply(), "226 Abort done");
    // Done although the offer was not taken in full: the cut is no error, and the script goes on
    // to the ABOR step.
    ASSERT_TRUE(server.wait_done()) << server.report();
}

// A client that stops reading must not keep the server (and the test) from ending.
TEST(ScriptedServer, StopsWhileTheClientReadsNothing) {
    ftp_script s;
    s.greet();
    s.on("PASV").pasv();
    s.on("RETR big").reply("150 Opening").send_data(std::string(64 << 20, 'b'));
    // Held by pointer so that the test can destroy the server while the client's sockets are still
    // open.
    auto server = std::make_unique<scripted_server>(std::move(s));

    raw_client c(server->address(), server->port());
    ASSERT_TRUE(c.read_reply());
    const endpoint at = pasv(c);
    raw_client data(at.address, at.port);
    c.send_line("RETR big");
    // With the 150 in, the server's next step is the 64 MiB send, so that is what the reset below
    // has to break off.
    EXPECT_EQ(c.read_reply(), "150 Opening");
    server.reset(); // returns although 64 MiB cannot fit the socket buffers
    EXPECT_TRUE(c.wait_closed());
}

TEST(ScriptedServer, EachConnectionPlaysTheNextScript) {
    // Starts without a script; both are queued through play before the first client connects.
    scripted_server server;
    for (const char* banner : {"220 first", "220 second"}) {
        ftp_script s;
        s.greet(banner);
        s.on("QUIT").reply("221 Bye");
        server.play(std::move(s));
    }
    raw_client one(server.address(), server.port());
    // Reading the first banner before the second client connects fixes which connection gets which
    // script.
    EXPECT_EQ(one.read_reply(), "220 first");
    one.send_line("QUIT");
    EXPECT_EQ(one.read_reply(), "221 Bye");
    // The first connection stays open; the second is served all the same.
    raw_client two(server.address(), server.port());
    EXPECT_EQ(two.read_reply(), "220 second");
    two.send_line("QUIT");
    EXPECT_EQ(two.read_reply(), "221 Bye");
    ASSERT_TRUE(server.wait_done()) << server.report();
    EXPECT_EQ(server.connections(), 2u);
}

} // namespace
} // namespace vt::test
