// Running the thread's message loop in the socket tests: until a condition holds or a
// deadline passes, sleeping in the loop's wait in between. The fixture checks at the end
// that no socket is left open on the loop.
#pragma once

#include <atomic>

#include "platform/message_queue.hpp"
#include "platform/wsocket.hpp"
#include "support/net.hpp"
#include "support/run_until.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {

// Lets whatever is queued or ready right now run (a few passes, no sleeping).
inline void drain_loop() {
    for (int i = 0; i < 3; ++i) {
        platform::message_loop::current().process_messages();
    }
}

// One socket event as recorded by event_log.
struct socket_event {
    std::string name;
    std::uint16_t code;
    bool operator==(const socket_event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const socket_event& e) {
    return os << e.name << "(" << e.code << ")";
}

// Hooks every event of a socket and records them in order.
struct event_log {
    std::vector<socket_event> events;
    void attach(platform::TWSocket& s) {
        s.OnDnsLookupDone = [this](platform::TWSocket&, std::uint16_t c) { add("dns", c); };
        s.OnSessionConnected = [this](platform::TWSocket&, std::uint16_t c) {
            add("connected", c);
        };
        s.OnSessionAvailable = [this](platform::TWSocket&, std::uint16_t c) {
            add("available", c);
        };
        s.OnSessionClosed = [this](platform::TWSocket&, std::uint16_t c) { add("closed", c); };
        s.OnDataSent = [this](platform::TWSocket&, std::uint16_t c) { add("sent", c); };
    }
    void add(const char* name, std::uint16_t code) { events.push_back({name, code}); }
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& e : events) {
            n += e.name == name ? 1 : 0;
        }
        return n;
    }
    bool has(const std::string& name) const { return count(name) > 0; }
};

class SocketTest : public ::testing::Test {
protected:
    void TearDown() override {
        drain_loop();
        EXPECT_EQ(platform::message_loop::current().live_socket_count(), 0u)
            << "a socket was left open on the loop";
        EXPECT_EQ(platform::message_loop::current().window_count(), 0u)
            << "a hidden window outlived its socket";
    }
};

// A listening peer of the test on 127.0.0.1 and a free port.
struct tcp_peer {
    unique_fd listener = listen_on("127.0.0.1", 0);
    std::uint16_t port = local_endpoint(listener.get()).port;
    std::string port_text() const { return std::to_string(port); }
};

// Accepts one connection on a test listener; an empty fd when none came in time.
inline unique_fd accept_one(int listener,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (!wait_readable(listener, timeout)) {
        return {};
    }
    return unique_fd(::accept(listener, nullptr, nullptr));
}

// Reads a peer connection to its end on a thread of its own (so a large transfer never
// waits for the test thread), optionally with a small receive buffer to make the sender
// queue data.
class background_reader {
public:
    // With a gate, nothing is read until the gate opens (or 30 s pass): the sender then
    // meets full buffers whatever the machine's speed.
    explicit background_reader(unique_fd fd, int receive_buffer = 0,
                               const std::atomic<bool>* gate = nullptr)
        : fd_(std::move(fd)) {
        if (receive_buffer > 0) {
            ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        thread_ = std::thread([this, gate] {
            for (int waited = 0; gate != nullptr && !gate->load() && waited < 30000; ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            char buffer[65536];
            while (wait_readable(fd_.get(), std::chrono::seconds(20))) {
                const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ended_ = n == 0;
                    return;
                }
                data_.append(buffer, static_cast<std::size_t>(n));
            }
        });
    }
    ~background_reader() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Waits for the end of the stream; the bytes read.
    const std::string& join() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return data_;
    }
    // True when the stream ended with an orderly close (not a reset or a timeout).
    bool ended_cleanly() const { return ended_; }

private:
    unique_fd fd_;
    std::string data_;
    bool ended_ = false;
    std::thread thread_;
};

// Connects s to the peer and returns the peer's side of the connection (empty when the
// connect failed). OnSessionConnected is left unassigned.
inline unique_fd connect_to_peer(platform::TWSocket& s, tcp_peer& peer) {
    bool up = false;
    s.OnSessionConnected = [&](platform::TWSocket&, std::uint16_t code) { up = code == 0; };
    s.SetAddr("127.0.0.1");
    s.SetPort(peer.port_text());
    s.connect();
    const bool connected = run_until([&] { return up; });
    s.OnSessionConnected = nullptr;
    return connected ? accept_one(peer.listener.get()) : unique_fd();
}

// An OnDataAvailable handler that reads and drops everything offered.
inline void discard_input(platform::TWSocket& s, std::uint16_t) {
    char b[512];
    while (s.receive(b, sizeof b) > 0) {
    }
}

// A port on 127.0.0.1 where nothing listens.
inline std::uint16_t closed_port() {
    unique_fd l = listen_on("127.0.0.1", 0);
    return local_endpoint(l.get()).port;
}

// Fills n bytes with a position-dependent pattern, so a lost or reordered block shows.
inline std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    }
    return s;
}

} // namespace vt::test
