// The connection type, SOCKS and share-mode settings: their defaults, what each setter
// stores, and the refusals to change the connection type or the SOCKS server while
// connected.
#include "platform/memory_stream.hpp"
#include "platform/message_queue.hpp"
#include "scripted/ftp_client_data/scripted_session.hpp"
#include "support/net.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

using ftp::TCustomFtpCli;
using ftp::TFtpConnectionType;
using ftp::TFtpShareMode;

TEST(connection_settings, defaults_and_what_the_setters_keep) {
    ftp::TFtpClient client;
    EXPECT_EQ(client.ShareMode(), TFtpShareMode::ftpShareExclusive);
    EXPECT_EQ(client.ConnectionType(), TFtpConnectionType::ftpDirect);
    EXPECT_EQ(client.Timeout, 15);
    EXPECT_FALSE(client.trust_passive_address);
    EXPECT_TRUE(client.check_data_peer);
    // Each value is read back right after it is set, so a setter that ignored or altered one mode
    // would fail at that mode.
    for (TFtpShareMode mode : {TFtpShareMode::ftpShareCompat, TFtpShareMode::ftpShareExclusive,
                               TFtpShareMode::ftpShareDenyWrite, TFtpShareMode::ftpShareDenyRead,
                               TFtpShareMode::ftpShareDenyNone}) {
        client.ShareMode(mode);
        EXPECT_EQ(client.ShareMode(), mode);
    }
    // ftpDirect comes last so that the client is direct again for the check that follows.
    for (TFtpConnectionType type : {TFtpConnectionType::ftpProxy, TFtpConnectionType::ftpSocks4,
                                    TFtpConnectionType::ftpSocks4A, TFtpConnectionType::ftpSocks5,
                                    TFtpConnectionType::ftpDirect}) {
        client.ConnectionType(type);
        EXPECT_EQ(client.ConnectionType(), type);
    }
    // A value cast from a bare number ends as ftpDirect, which is also the type the loop left
    // behind.
    client.ConnectionType(static_cast<TFtpConnectionType>(9));
    EXPECT_EQ(client.ConnectionType(), TFtpConnectionType::ftpDirect);

    // Server and port lose the blanks around them: "  gate  " is stored as "gate" and " 1080 " as
    // "1080".
    client.SocksServer("  gate  ");
    client.SocksPort(" 1080 ");
    client.SocksUserCode("user");
    client.SocksPassword("pw");
    EXPECT_EQ(client.SocksServer(), "gate");
    EXPECT_EQ(client.SocksPort(), "1080");
    EXPECT_EQ(client.SocksUserCode(), "user");
    EXPECT_EQ(client.SocksPassword(), "pw");
    // An empty name is accepted and clears the server set above.
    client.SocksServer("");
    EXPECT_EQ(client.SocksServer(), "");
}

TEST(connection_settings, a_proxy_type_once_chosen_leaves_data_connections_passive) {
    ftp_script s = login_script();
    // The script offers PASV and no active-mode command, so the name list can only succeed over a
    // passive connection, although the type reads ftpDirect again.
    s.on("PASV").pasv();
    s.on("NLST").reply("150 Here").send_data("n\r\n").close_data().reply("226 Done");
    scripted_session session(std::move(s), data_mode::passive); // proxy, then direct
    EXPECT_EQ(session.client.ConnectionType(), TFtpConnectionType::ftpDirect);
    ASSERT_TRUE(session.login());
    // The client is given a plain pointer, so the stream has to live until CallAndWait returns.
    platform::memory_stream names;
    session.client.SetCallerStream(&names);
    ASSERT_TRUE(session.client.CallAndWait(&TCustomFtpCli::BeginNameList)) << session.why();
    EXPECT_EQ(names.view(), "n\r\n");
}

TEST(connection_settings, changing_the_type_while_connected_is_refused) {
    scripted_session session(login_script(), data_mode::active);
    ASSERT_TRUE(session.login());
    std::vector<std::string> errors;
    // With OnError assigned the refusal is delivered as a message and the setter returns normally.
    // With it cleared, further down, the same refusal is thrown as FtpException. The type stays
    // unchanged either way.
    session.client.OnError = [&](TCustomFtpCli&, std::string& msg) { errors.push_back(msg); };
    session.client.ConnectionType(TFtpConnectionType::ftpSocks5);
    EXPECT_EQ(errors, std::vector<std::string>{"FTP component connected"});
    EXPECT_EQ(session.client.ConnectionType(), TFtpConnectionType::ftpDirect);

    session.client.OnError = nullptr;
    EXPECT_THROW(session.client.ConnectionType(TFtpConnectionType::ftpProxy), ftp::FtpException);
    EXPECT_EQ(session.client.ConnectionType(), TFtpConnectionType::ftpDirect);
}

TEST(connection_settings, socks_server_and_port_are_refused_while_connected) {
    scripted_session session(login_script(), data_mode::active);
    // The server is set and then cleared while the port keeps its value, so the login connects
    // directly and the later checks have a distinct value for each setting: "" and "1080".
    session.client.SocksServer("gate");
    session.client.SocksPort("1080");
    session.client.SocksServer(""); // no SOCKS for this login
    ASSERT_TRUE(session.login());
    // Returns the text of the socket's exception, or "accepted" if the change went through. An
    // exception of another type is not caught here and fails the test.
    const auto refusal = [](const auto& change) -> std::string {
        try {
            change();
        } catch (const platform::ESocketException& e) {
            return e.what();
        }
        return "accepted";
    };
    EXPECT_EQ(refusal([&] { session.client.SocksServer("other"); }),
              "Can't change socks server if not closed");
    EXPECT_EQ(refusal([&] { session.client.SocksPort("1081"); }),
              "Can't change socks port if not closed");
    // The refused values "other" and "1081" must not have been stored.
    EXPECT_EQ(session.client.SocksServer(), "");
    EXPECT_EQ(session.client.SocksPort(), "1080");
    // The user code and password may change at any time.
    session.client.SocksPassword("later");
    EXPECT_EQ(session.client.SocksPassword(), "later");
}

// While the control socket still negotiates with its SOCKS server the control connection
// is not up, so the type may change, but the socket refuses a new level or server.
TEST(connection_settings, socks_level_and_server_are_refused_while_the_control_socket_connects) {
    // The system completes a connection to a listening socket without an accept, so the client
    // gets connected and then waits for a SOCKS answer.
    unique_fd silent = listen_on("127.0.0.1", 0); // takes the connection, never answers
    ftp::TFtpClient client;
    // Port 21 is only the target that would be named to the SOCKS server; nothing has to listen
    // there.
    aim(client, "127.0.0.1", 21);
    client.ConnectionType(TFtpConnectionType::ftpSocks5);
    client.SocksServer("127.0.0.1");
    client.SocksPort(std::to_string(local_endpoint(silent.get()).port));
    client.BeginLogin();
    auto& loop = platform::message_loop::current();
    // BeginLogin returns before the connection is made, so the loop handles messages until the
    // state is reached, for at most 5000 ms. Each wait uses the same deadline, so repeated events
    // cannot extend it.
    const std::uint64_t deadline = platform::GetTickCount64() + 5000;
    while (client.client_state() != ftp::TFtpClientState::stAwaitingGreeting &&
           platform::GetTickCount64() < deadline) {
        loop.process_messages();
        loop.wait_for_event(deadline);
    }
    ASSERT_EQ(client.client_state(), ftp::TFtpClientState::stAwaitingGreeting);
    // The state already says the greeting is awaited, yet the connection is not up. This gap is
    // what lets the type change get past the client's own check and reach the socket.
    ASSERT_FALSE(client.control_up());
    try {
        client.ConnectionType(TFtpConnectionType::ftpSocks4);
        ADD_FAILURE() << "the level was changed";
    } catch (const platform::ESocketException& e) {
        EXPECT_STREQ(e.what(), "Can't change socks level if not closed");
    }
    // The type itself had changed before the socket refused.
    EXPECT_EQ(client.ConnectionType(), TFtpConnectionType::ftpSocks4);
    // Unlike the type, the server name keeps its old value when the socket refuses.
    EXPECT_THROW(client.SocksServer("elsewhere"), platform::ESocketException);
    EXPECT_EQ(client.SocksServer(), "127.0.0.1");
    // Ends the login, which the silent listener would otherwise leave waiting.
    client.AbortRequest();
}

} // namespace
} // namespace vt::test
