// TLS on the socket component against openssl s_server (which answers each line
// reversed): the handshake driven by the message loop, plain text through receive and
// send, refusals with their reasons, session resumption, and a stream cut without the
// TLS close reported as an error.
#include "platform/message_queue.hpp"
#include "platform/socket_errors.hpp"
#include "platform/wsocket.hpp"
#include "tls/tls_channel.hpp"

#include "support/files.hpp"
#include "support/net.hpp"
#include "support/peers.hpp"
#include "support/process.hpp"
#include "support/run_until.hpp"
#include "support/tls_certificates.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

namespace vt::test {
namespace {

using platform::tls_error;
using platform::TSocketState;
using platform::TWSocket;

const tls_certificates& certificates() {
    static const tls_certificates made;
    return made;
}

// The bound of each wait on the loop in these tests (the helper's default is 10 s).
constexpr std::chrono::milliseconds tls_wait = 20s;

std::unique_ptr<tls::tls_context> make_context(const std::string& max_version = {}) {
    tls::tls_settings settings;
    settings.ca_file = certificates().ca().string();
    settings.max_version = max_version;
    std::string error;
    auto context = tls::tls_context::create(settings, error);
    if (!context) {
        throw std::runtime_error(error);
    }
    return context;
}

// A socket connected to the server with its handshake's outcome and what it received.
struct tls_client {
    TWSocket s;
    std::optional<std::uint16_t> done_code;
    std::string why, got;
    std::optional<std::uint16_t> closed_code;
    std::uint16_t receive_error = 0;
    bool data_before_done = false;
    TSocketState state_at_done = TSocketState::wsClosed;
    int send_at_done = 0;

    tls_client() {
        s.OnDataAvailable = [this](TWSocket& x, std::uint16_t) {
            if (!done_code) {
                data_before_done = true;
            }
            char b[7]; // small, so a record is handed out in several pieces
            int n;
            while ((n = x.receive(b, sizeof b)) > 0) {
                got.append(b, static_cast<std::size_t>(n));
            }
            if (n < 0 && x.LastError() != platform::WSAEWOULDBLOCK) {
                receive_error = x.LastError();
            }
        };
        s.OnSessionClosed = [this](TWSocket&, std::uint16_t code) { closed_code = code; };
    }

    // Connects, then starts TLS; false when the TCP connect failed.
    bool connect_tls(std::uint16_t port, tls::tls_context& context,
                     const std::shared_ptr<tls::tls_session_ref>& resume = {}) {
        std::optional<std::uint16_t> connected;
        s.OnSessionConnected = [&](TWSocket&, std::uint16_t code) { connected = code; };
        s.SetAddr("127.0.0.1");
        s.SetPort(std::to_string(port));
        s.connect();
        if (!run_until([&] { return connected.has_value(); }, tls_wait) || *connected != 0) {
            return false;
        }
        s.start_tls(context, "127.0.0.1", resume,
                    [this](TWSocket&, std::uint16_t code, const std::string& reason) {
                        done_code = code;
                        why = reason;
                        state_at_done = s.State();
                        if (code != 0) {
                            send_at_done = s.send_text("x\n");
                        }
                    });
        EXPECT_FALSE(done_code) << "the handshake ends from the queue, never inside the call";
        return run_until([&] { return done_code.has_value(); }, tls_wait);
    }
};

TEST(wsocket_tls, plain_text_both_ways_after_a_handshake_driven_by_the_loop) {
    for (const std::string version : {"1.2", "1.3"}) {
        SCOPED_TRACE(version);
        tls_echo_server server(certificates().server());
        auto context = make_context(version);
        tls_client c;
        ASSERT_TRUE(c.connect_tls(server.port(), *context));
        ASSERT_EQ(*c.done_code, 0) << c.why;
        EXPECT_TRUE(c.s.tls_active());
        EXPECT_EQ(c.s.tls_description().rfind("TLS " + version + " ", 0), 0u)
            << c.s.tls_description();
        EXPECT_NE(c.s.tls_peer_subject().find("127.0.0.1"), std::string::npos)
            << c.s.tls_peer_subject();

        // A line much longer than one receive comes back whole.
        std::string line(3000, 'x');
        for (std::size_t i = 0; i < line.size(); ++i) {
            line[i] = static_cast<char>('a' + i % 26);
        }
        EXPECT_EQ(c.s.send_text(line + "\n"), static_cast<int>(line.size() + 1));
        const std::string expected(line.rbegin(), line.rend());
        ASSERT_TRUE(run_until([&] { return c.got.size() >= expected.size() + 1; }, tls_wait));
        EXPECT_EQ(c.got.size(), expected.size() + 1);
        EXPECT_TRUE(c.got == expected + "\n");
        EXPECT_FALSE(c.data_before_done);
        EXPECT_EQ(c.receive_error, 0);

        c.s.close();
        EXPECT_EQ(c.closed_code, std::optional<std::uint16_t>(0));
        EXPECT_FALSE(c.s.tls_active());
    }
}

TEST(wsocket_tls, refused_certificates_end_the_handshake_with_their_reason) {
    struct refusal {
        const char* name;
        const tls_certificates::pair& cert;
        const char* reason_part;
    };
    const refusal cases[] = {
        {"wrong name", certificates().wrong_name(), "name"},
        {"expired", certificates().expired(), "expired"},
        {"self-signed", certificates().self_signed(), "self-signed"},
    };
    for (const refusal& r : cases) {
        SCOPED_TRACE(r.name);
        tls_echo_server server(r.cert);
        auto context = make_context();
        tls_client c;
        ASSERT_TRUE(c.connect_tls(server.port(), *context));
        EXPECT_EQ(*c.done_code, static_cast<std::uint16_t>(tls_error::certificate_refused));
        EXPECT_NE(c.why.find(r.reason_part), std::string::npos) << c.why;
        EXPECT_EQ(c.state_at_done, TSocketState::wsConnected) << "the caller closes";
        EXPECT_EQ(c.send_at_done, -1) << "nothing goes out in clear after a failure";
        c.s.close();
    }
}

TEST(wsocket_tls, a_second_connection_resumes_the_first_ones_session) {
    for (const std::string version : {"1.2", "1.3"}) {
        SCOPED_TRACE(version);
        tls_echo_server server(certificates().server());
        auto context = make_context(version);
        tls_client first;
        ASSERT_TRUE(first.connect_tls(server.port(), *context));
        ASSERT_EQ(*first.done_code, 0) << first.why;
        EXPECT_FALSE(first.s.tls_resumed());
        // Under TLS 1.3 the ticket comes after the handshake, with the first data read.
        first.s.send_text("abc\n");
        ASSERT_TRUE(run_until([&] { return first.got == "cba\n"; }, tls_wait)) << first.got;
        first.s.close();

        tls_client second;
        ASSERT_TRUE(
            second.connect_tls(server.port(), *context, context->session_for_next_connection()));
        ASSERT_EQ(*second.done_code, 0) << second.why;
        EXPECT_TRUE(second.s.tls_resumed());
        EXPECT_NE(second.s.tls_description().find(", session resumed"), std::string::npos);
        second.s.close();
    }
}

TEST(wsocket_tls, a_stream_cut_without_the_tls_close_is_an_error) {
    tls_echo_server server(certificates().server());
    auto context = make_context();
    tls_client c;
    ASSERT_TRUE(c.connect_tls(server.port(), *context));
    ASSERT_EQ(*c.done_code, 0) << c.why;
    c.s.send_text("abc\n");
    ASSERT_TRUE(run_until([&] { return c.got == "cba\n"; }, tls_wait)) << c.got;
    // Killed, the server's system ends the connection with no TLS close.
    server.kill();
    ASSERT_TRUE(run_until([&] { return c.closed_code.has_value(); }, tls_wait));
    EXPECT_EQ(*c.closed_code, static_cast<std::uint16_t>(tls_error::truncated));
    EXPECT_EQ(c.receive_error, static_cast<std::uint16_t>(tls_error::truncated));
}

TEST(wsocket_tls, a_delayed_close_sends_the_tls_close_and_waits_for_the_peer) {
    tls_echo_server server(certificates().server());
    auto context = make_context();
    tls_client c;
    ASSERT_TRUE(c.connect_tls(server.port(), *context));
    ASSERT_EQ(*c.done_code, 0) << c.why;
    c.s.set_tls_linger_wait(120000);
    c.s.send_text("last line\n");
    c.s.close_delayed();
    EXPECT_FALSE(c.closed_code) << "a delayed close ends from the queue";
    // s_server answers our close with its own and ends the connection: the close is
    // the peer's end, well before the wait's limit.
    ASSERT_TRUE(run_until([&] { return c.closed_code.has_value(); }, 60s));
    EXPECT_EQ(*c.closed_code, 0);
}

} // namespace
} // namespace vt::test
