// A small in-process SOCKS 4 and 4A server (CONNECT only) for client tests: dante reads
// a 4A request as a request to 0.0.0.1, so 4A needs a server of our own. It records every
// request it got and can be told to refuse them.
#pragma once

#include "support/net.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {

struct socks4_request {
    bool socks4a = false;     // the address was 0.0.0.x (x != 0) and a host name followed
    std::uint8_t command = 0; // 1 CONNECT, 2 BIND
    std::uint16_t port = 0;   // destination port
    std::string address;      // destination address as sent ("0.0.0.1" for 4A)
    std::string user_id;      // the USERID field
    std::string host;         // the 4A host name, empty for plain 4
};

class socks4_server {
public:
    // Listens on address:port (port 0: any) and serves on its own thread.
    explicit socks4_server(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
    ~socks4_server();
    socks4_server(const socks4_server&) = delete;
    socks4_server& operator=(const socks4_server&) = delete;

    const std::string& address() const { return FAddress; }
    std::uint16_t port() const { return FPort; }

    // When set, requests are answered with 0x5B (rejected) and the connection closed.
    void set_refuse(bool refuse);
    // The requests so far, in arrival order (malformed ones are not recorded).
    std::vector<socks4_request> requests() const;
    // Waits until at least count requests have arrived; false at the deadline.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = 5s) const;

private:
    void accept_loop();
    void serve(unique_fd client);

    std::string FAddress;
    std::uint16_t FPort = 0;
    unique_fd FListen;
    unique_fd FWake; // eventfd: readable once the server stops
    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    bool FRefuse = false;
    std::vector<socks4_request> FRequests;
    std::vector<std::thread> FWorkers;
    std::thread FAcceptor;
};

} // namespace vt::test
