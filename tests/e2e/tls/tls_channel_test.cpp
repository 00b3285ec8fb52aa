// The TLS channel over a real TCP connection to openssl s_server (which answers each
// line reversed): handshakes with each kind of certificate, the reasons for refusals,
// session resumption under TLS 1.2 and 1.3, and the close message.
#include "tls/tls_channel.hpp"

#include "support/files.hpp"
#include "support/net.hpp"
#include "support/peers.hpp"
#include "support/process.hpp"
#include "support/tls_certificates.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace vt::test {
namespace {

using vt::tls::tls_channel;
using vt::tls::tls_context;
using vt::tls::tls_settings;
using vt::tls::tls_status;

const tls_certificates& certificates() {
    static const tls_certificates made;
    return made;
}

// Moves the channel's bytes over a blocking TCP connection.
class tls_over_tcp {
public:
    tls_over_tcp(std::uint16_t port, tls_channel& channel)
        : FFd(connect_to("127.0.0.1", port, 5s)), FChannel(channel) {
        if (!FFd) {
            throw std::runtime_error("cannot connect to s_server");
        }
    }
    // TLS on a connection that has already spoken in clear (an FTP control connection
    // after AUTH TLS).
    tls_over_tcp(unique_fd fd, tls_channel& channel) : FFd(std::move(fd)), FChannel(channel) {}

    bool flush() {
        const auto out = FChannel.pending_output();
        if (!send_all(FFd.get(), out)) {
            return false;
        }
        FChannel.consume_output(out.size());
        return true;
    }

    // Receives what comes within the timeout; false on timeout or the end of the stream.
    bool receive(std::chrono::milliseconds timeout = 10s) {
        if (!wait_readable(FFd.get(), timeout)) {
            return false;
        }
        char buf[16384];
        const ssize_t n = ::recv(FFd.get(), buf, sizeof buf, 0);
        if (n <= 0) {
            return false;
        }
        FChannel.put_received(buf, static_cast<std::size_t>(n));
        return true;
    }

    tls_status handshake() {
        for (;;) {
            const tls_status status = FChannel.handshake();
            if (!flush()) {
                return tls_status::failed;
            }
            if (status != tls_status::want_read) {
                return status;
            }
            if (!receive()) {
                return tls_status::failed;
            }
        }
    }

    // Sends a line and reads the server's answer line.
    std::string exchange(const std::string& line) {
        EXPECT_EQ(FChannel.write(line + "\n"), tls_status::ok) << FChannel.error();
        flush();
        std::string answer;
        char buf[4096];
        while (answer.find('\n') == std::string::npos) {
            std::size_t got = 0;
            const tls_status status = FChannel.read(buf, sizeof buf, got);
            if (status == tls_status::ok) {
                answer.append(buf, got);
                continue;
            }
            flush();
            if (status != tls_status::want_read || !receive()) {
                break;
            }
        }
        return answer;
    }

private:
    unique_fd FFd;
    tls_channel& FChannel;
};

std::unique_ptr<tls_context> context_for(const tls_settings& settings) {
    std::string error;
    auto context = tls_context::create(settings, error);
    EXPECT_TRUE(context) << error;
    return context;
}

tls_settings trusting_the_test_ca() {
    tls_settings settings;
    settings.ca_file = certificates().ca().string();
    return settings;
}

TEST(TlsChannel, TrustedServerHandshakesAndCarriesData) {
    tls_echo_server server(certificates().server());
    auto context = context_for(trusting_the_test_ca());
    auto channel = context->connect("127.0.0.1");
    tls_over_tcp link(server.port(), *channel);
    ASSERT_EQ(link.handshake(), tls_status::ok) << channel->error();
    EXPECT_EQ(channel->description().rfind("TLS 1.", 0), 0u) << channel->description();
    EXPECT_NE(channel->peer_subject().find("127.0.0.1"), std::string::npos)
        << channel->peer_subject();
    EXPECT_EQ(link.exchange("hello"), "olleh\n");
    EXPECT_FALSE(channel->resumed());
}

TEST(TlsChannel, UntrustedCertificatesAreRefusedWithTheirReason) {
    for (const auto& c : certificates().refusals()) {
        SCOPED_TRACE(c.reason);
        // The channel's text names the host it expected, too.
        const std::string reason = c.kind == tls_certificates::refusal_kind::another_name
                                       ? "another name than 127.0.0.1"
                                       : c.reason;
        tls_echo_server server(c.cert);
        auto context = context_for(c.use_test_ca ? trusting_the_test_ca() : tls_settings{});
        auto channel = context->connect("127.0.0.1");
        tls_over_tcp link(server.port(), *channel);
        EXPECT_EQ(link.handshake(), tls_status::failed);
        EXPECT_TRUE(channel->certificate_failure());
        EXPECT_NE(channel->error().find(reason), std::string::npos) << channel->error();
    }
}

TEST(TlsChannel, WithoutVerificationAnyCertificateIsTaken) {
    tls_echo_server server(certificates().self_signed());
    tls_settings settings;
    settings.verify = false;
    auto context = context_for(settings);
    auto channel = context->connect("127.0.0.1");
    tls_over_tcp link(server.port(), *channel);
    ASSERT_EQ(link.handshake(), tls_status::ok) << channel->error();
    EXPECT_EQ(link.exchange("abc"), "cba\n");
}

// The channel's own use of a socket: sends wait for room, but take in what the server
// answers meanwhile (into `early`), so that neither side waits on the other; every send
// is recorded.
struct recording_transport final : vt::tls::tls_transport {
    int fd = -1;
    std::string early;
    std::vector<std::size_t> sends;

    bool send(const char* data, std::size_t size, bool) override {
        sends.push_back(size);
        while (size > 0) {
            pollfd p{fd, POLLIN | POLLOUT, 0};
            if (::poll(&p, 1, 10000) <= 0) {
                return false;
            }
            if ((p.revents & POLLIN) != 0) {
                char buf[65536];
                const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    early.append(buf, static_cast<std::size_t>(n));
                }
            }
            if ((p.revents & POLLOUT) != 0) {
                const ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN) {
                    return false;
                }
                if (n > 0) {
                    data += n;
                    size -= static_cast<std::size_t>(n);
                }
            }
        }
        return true;
    }
    long receive(char* data, std::size_t size) override {
        if (!early.empty()) {
            const std::size_t n = std::min(size, early.size());
            early.copy(data, n);
            early.erase(0, n);
            return static_cast<long>(n);
        }
        const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n > 0) {
            return static_cast<long>(n);
        }
        return n < 0 && errno == EAGAIN ? 0 : -1;
    }
};

// Writes through a transport gather their records into fewer sends, and each write's
// last record takes what gathered before it: the server answers every line of a write
// (sizes around the gathering's 256 KiB) without anything sent after it.
TEST(TlsChannel, AWriteThroughTheTransportGoesOutWholeInFewerSends) {
    tls_echo_server server(certificates().server());
    auto context = context_for(trusting_the_test_ca());
    auto channel = context->connect("127.0.0.1");
    unique_fd fd = connect_to("127.0.0.1", server.port(), 5s);
    ASSERT_TRUE(fd);
    const int raw = fd.get();
    tls_over_tcp link(std::move(fd), *channel);
    ASSERT_EQ(link.handshake(), tls_status::ok) << channel->error();
    recording_transport transport;
    transport.fd = raw;
    channel->set_transport(&transport);

    std::uint32_t seed = 7;
    for (const std::size_t lines :
         {std::size_t{1}, std::size_t{17}, std::size_t{263}, std::size_t{300}, std::size_t{811}}) {
        SCOPED_TRACE(lines);
        // Lines of 1000 bytes: a record holds 16 and a bit, so records and lines
        // seldom end together.
        std::string text;
        std::string expected;
        for (std::size_t i = 0; i < lines; ++i) {
            std::string line;
            for (int c = 0; c < 999; ++c) {
                seed = seed * 1103515245u + 12345u;
                line += static_cast<char>('a' + (seed >> 16) % 26);
            }
            text += line + "\n";
            expected += std::string(line.rbegin(), line.rend()) + "\n";
        }
        transport.sends.clear();
        ASSERT_EQ(channel->write(text), tls_status::ok) << channel->error();
        EXPECT_TRUE(channel->pending_output().empty());
        const std::size_t records = (text.size() + 16383) / 16384;
        EXPECT_LE(transport.sends.size(), records / 16 + 1) << records << " records";

        std::string answer;
        char buf[65536];
        while (answer.size() < expected.size()) {
            std::size_t got = 0;
            const tls_status status = channel->read(buf, sizeof buf, got);
            if (status == tls_status::ok) {
                answer.append(buf, got);
                continue;
            }
            ASSERT_EQ(status, tls_status::want_read) << channel->error();
            ASSERT_TRUE(transport.early.size() > 0 || wait_readable(raw, 10s))
                << "the server got " << answer.size() << " of " << expected.size()
                << " bytes' lines";
        }
        EXPECT_TRUE(answer == expected) << "the answers differ from the lines sent";
    }
    channel->set_transport(nullptr);
}

class TlsResumption : public ::testing::TestWithParam<const char*> {};

TEST_P(TlsResumption, ASecondConnectionResumesTheFirstOnesSession) {
    const std::string version = GetParam();
    tls_echo_server server(certificates().server(), version == "1.2" ? "-tls1_2" : "-tls1_3");
    auto context = context_for(trusting_the_test_ca());

    // s_server serves one connection at a time: each link closes before the next.
    std::shared_ptr<vt::tls::tls_session_ref> session;
    {
        auto first = context->connect("127.0.0.1");
        tls_over_tcp link(server.port(), *first);
        ASSERT_EQ(link.handshake(), tls_status::ok) << first->error();
        EXPECT_EQ(first->description().rfind("TLS " + version, 0), 0u) << first->description();
        // Under TLS 1.3 the ticket comes after the handshake: reading data picks it up.
        ASSERT_EQ(link.exchange("one"), "eno\n");
        session = first->session();
        ASSERT_TRUE(session);
        ASSERT_EQ(first->shutdown(), tls_status::ok);
        link.flush();
    }
    {
        auto second = context->connect("127.0.0.1", session);
        tls_over_tcp link(server.port(), *second);
        ASSERT_EQ(link.handshake(), tls_status::ok) << second->error();
        EXPECT_TRUE(second->resumed());
        EXPECT_EQ(link.exchange("two"), "owt\n");
    }
    {
        auto fresh = context->connect("127.0.0.1");
        tls_over_tcp link(server.port(), *fresh);
        ASSERT_EQ(link.handshake(), tls_status::ok) << fresh->error();
        EXPECT_FALSE(fresh->resumed()) << "no session given, none resumed";
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsResumption, ::testing::Values("1.2", "1.3"),
                         [](const auto& info) {
                             return std::string(info.param) == "1.2" ? "tls12" : "tls13";
                         });

// One line of clear text from fd (the greeting and the answer to AUTH TLS).
std::string clear_line(int fd) {
    std::string line;
    char c = 0;
    while (wait_readable(fd, 10s) && ::recv(fd, &c, 1, 0) == 1) {
        line += c;
        if (c == '\n') {
            break;
        }
    }
    return line;
}

// A server that demands session reuse tells the two data connections apart: one that
// resumes the control connection's session gets its listing, a fresh one is refused.
// So the engines' transfers against it (which all pass) prove their data sessions
// resume, and a client that did not resume would be caught.
TEST(TlsChannelAgainstVsftpd, OnlyADataConnectionThatResumesTheSessionIsServed) {
    vsftpd_options o;
    o.anonymous = false;
    o.extra_config = vsftpd_tls_config(certificates().server());
    vsftpd_server server(o);
    auto context = context_for(trusting_the_test_ca());
    unique_fd control_fd = connect_to("127.0.0.1", server.port(), 5s);
    ASSERT_TRUE(control_fd);
    EXPECT_EQ(clear_line(control_fd.get()).substr(0, 3), "220");
    ASSERT_TRUE(send_all(control_fd.get(), "AUTH TLS\r\n"));
    EXPECT_EQ(clear_line(control_fd.get()).substr(0, 3), "234");
    auto control = context->connect("127.0.0.1");
    tls_over_tcp link(std::move(control_fd), *control);
    ASSERT_EQ(link.handshake(), tls_status::ok) << control->error();
    auto say = [&](const std::string& line) {
        std::string answer = link.exchange(line);
        return answer.substr(0, answer.find('\r'));
    };
    EXPECT_EQ(say("USER test").substr(0, 3), "331");
    EXPECT_EQ(say("PASS secret").substr(0, 3), "230");
    EXPECT_EQ(say("PBSZ 0").substr(0, 3), "200");
    EXPECT_EQ(say("PROT P").substr(0, 3), "200");
    for (const bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resumed" : "fresh");
        const auto pasv = parse_227(say("PASV"));
        ASSERT_TRUE(pasv);
        unique_fd data_fd = connect_to(pasv->address, pasv->port, 5s);
        ASSERT_TRUE(data_fd);
        EXPECT_EQ(say("LIST").substr(0, 3), "150");
        auto data = context->connect("127.0.0.1",
                                     resume ? context->session_for_next_connection() : nullptr);
        {
            tls_over_tcp data_link(std::move(data_fd), *data);
            data_link.handshake();
            EXPECT_EQ(data->resumed(), resume);
            // The listing to its end, and the server's close answered with ours, so the
            // server finishes the transfer and replies.
            char sink[4096];
            for (int i = 0; i < 1000; ++i) {
                std::size_t got = 0;
                const tls_status st = data->read(sink, sizeof sink, got);
                if (st == tls_status::ok) {
                    continue;
                }
                if (st != tls_status::want_read || !data_link.receive(5s)) {
                    break;
                }
            }
            data->shutdown();
            data_link.flush();
        }
        // The final reply: 226 for the resumed session, 522 for the fresh one.
        std::string final_reply;
        char buf[4096];
        for (int i = 0; i < 100 && final_reply.find('\n') == std::string::npos; ++i) {
            std::size_t got = 0;
            const tls_status st = control->read(buf, sizeof buf, got);
            if (st == tls_status::ok) {
                final_reply.append(buf, got);
            } else if (st != tls_status::want_read || !link.receive()) {
                break;
            }
        }
        EXPECT_EQ(final_reply.substr(0, 3), resume ? "226" : "522") << final_reply;
    }
}

TEST(TlsContext, BadSettingsAreRefusedWithAReason) {
    std::string error;
    tls_settings missing_ca;
    missing_ca.ca_file = "/nonexistent/ca.pem";
    EXPECT_FALSE(tls_context::create(missing_ca, error));
    EXPECT_NE(error.find("/nonexistent/ca.pem"), std::string::npos) << error;

    tls_settings bad_version;
    bad_version.min_version = "1.1";
    EXPECT_FALSE(tls_context::create(bad_version, error));
    EXPECT_NE(error.find("version"), std::string::npos) << error;
}

} // namespace
} // namespace vt::test
