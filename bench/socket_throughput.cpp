// Throughput of TWSocket on loopback: data moved through two TWSockets on one thread's
// loop, and data received by one TWSocket from a plain sender thread (the shape of an
// FTP download). Reports MB/s and the receiving thread's processor seconds per GiB.
#include "platform/message_queue.hpp"
#include "platform/wsocket.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using vt::platform::message_loop;
using vt::platform::TSocketState;
using vt::platform::TWSocket;

// 256 MiB. An iteration ends at the first count at or past this figure, so it may receive more
// than asked; the benchmarks therefore sum the real counts in moved instead of multiplying by the
// iterations.
constexpr std::int64_t bytes_per_iteration = 256LL * 1024 * 1024;

// User plus system time of the calling thread only. In BM_TwoSockets that covers both ends; in
// BM_ReceiveFromPeerThread it leaves out the sender's thread. The figure is cumulative, so callers
// subtract two readings.
double thread_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Pumps this thread's loop until done() holds. The deadline, 60000 ms from entry, is not extended
// by progress, so a transfer that is merely slow throws as well.
void run_until(const std::function<bool()>& done) {
    auto& loop = message_loop::current();
    const std::uint64_t deadline = vt::platform::GetTickCount64() + 60000;
    while (!done()) {
        loop.process_messages();
        // The messages just handled may have satisfied done(). Without this second test the wait
        // below could sleep with no further event due.
        if (done()) {
            break;
        }
        if (vt::platform::GetTickCount64() >= deadline) {
            throw std::runtime_error("benchmark transfer stalled");
        }
        loop.wait_for_event(deadline);
    }
}

// A listening TWSocket that adopts the first connection into `into`.
void listen_and_adopt(TWSocket& listener, TWSocket& into) {
    listener.SetAddr("127.0.0.1");
    // Port 0 lets the system pick a free one, which callers read from local_address() after
    // listen().
    listener.SetPort("0");
    listener.OnSessionAvailable = [&into](TWSocket& l, std::uint16_t) {
        auto h = l.accept();
        if (h.valid()) {
            // Closing the listener after the first valid accept limits it to one connection. Both
            // sockets must outlive this handler, since into is captured by reference.
            l.close();
            into.adopt(std::move(h));
        }
    };
    listener.listen();
}

// Both cpu and moved are totals over all iterations: four iterations of 256 MiB make 1 GiB, so the
// counter then equals cpu. Nothing moved gives 0 instead of a division by zero.
void report(benchmark::State& state, double cpu, std::int64_t moved) {
    state.SetBytesProcessed(moved);
    const double gib = static_cast<double>(moved) / (1024.0 * 1024.0 * 1024.0);
    state.counters["cpu_s_per_GiB"] = gib > 0 ? cpu / gib : 0;
}

// Sender and receiver are both TWSockets on this thread; the receiver asks for
// state.range(0) bytes per receive().
void BM_TwoSockets(benchmark::State& state) {
    const std::size_t receive_size = static_cast<std::size_t>(state.range(0));
    constexpr std::size_t send_block = 256 * 1024;
    std::vector<char> out(send_block, 'x');
    std::vector<char> in(receive_size);

    TWSocket listener, receiver, sender;
    listen_and_adopt(listener, receiver);
    bool up = false;
    // A nonzero code leaves up false, so a failed connect surfaces as the exception from
    // run_until.
    sender.OnSessionConnected = [&](TWSocket&, std::uint16_t code) { up = code == 0; };
    sender.SetAddr("127.0.0.1");
    sender.SetPort(std::to_string(listener.local_address().port));
    sender.connect();
    // Both ends are awaited because the accept runs on this same loop and may come after the
    // sender's own connect event.
    run_until([&] { return up && receiver.State() == TSocketState::wsConnected; });

    std::int64_t to_send = 0, received = 0, moved = 0;
    // Each completed send starts the next, so 256 MiB goes out as 1024 blocks of 256 KiB. The
    // chain stops when to_send reaches 0.
    sender.OnDataSent = [&](TWSocket& s, std::uint16_t) {
        if (to_send > 0) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(to_send, static_cast<std::int64_t>(send_block)));
            to_send -= static_cast<std::int64_t>(n);
            s.send(out.data(), n);
        }
    };
    receiver.OnDataAvailable = [&](TWSocket& r, std::uint16_t) {
        const int n = r.receive(in.data(), in.size());
        if (n > 0) {
            received += n;
        }
    };
    // Read after the connection is up, so setup costs stay out of the result.
    const double cpu_before = thread_cpu_seconds();
    for (auto _ : state) {
        received = 0;
        to_send = bytes_per_iteration;
        // No send is pending here, so no event would arrive; calling the handler by hand sends the
        // first block and starts the chain.
        sender.OnDataSent(sender, 0);
        run_until([&] { return received >= bytes_per_iteration; });
        moved += received;
    }
    report(state, thread_cpu_seconds() - cpu_before, moved);
    sender.close();
    receiver.close();
}

// A plain sender thread writes as fast as the kernel takes it; one TWSocket receives
// with wsoNoReceiveLoop, state.range(0) bytes per OnDataAvailable, as a download does.
void BM_ReceiveFromPeerThread(benchmark::State& state) {
    const std::size_t receive_size = static_cast<std::size_t>(state.range(0));
    std::vector<char> in(receive_size);
    TWSocket listener, receiver;
    listen_and_adopt(listener, receiver);
    const std::uint16_t port = listener.local_address().port;

    std::atomic<bool> stop{false};
    std::atomic<bool> connected{false};
    std::thread peer([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd);
            return;
        }
        connected = true;
        std::vector<char> block(1024 * 1024, 'y');
        while (!stop.load(std::memory_order_relaxed)) {
            // The blocking send keeps the socket filled. MSG_NOSIGNAL turns a write to a closed
            // connection into an error that ends the loop, where SIGPIPE would end the process.
            if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0) {
                break;
            }
        }
        ::close(fd);
    });
    run_until([&] { return receiver.State() == TSocketState::wsConnected; });
    receiver.SetComponentOptions(vt::platform::TWSocketOption::wsoNoReceiveLoop);
    std::int64_t received = 0, moved = 0;
    receiver.OnDataAvailable = [&](TWSocket& r, std::uint16_t) {
        const int n = r.receive(in.data(), in.size());
        if (n > 0) {
            received += n;
        }
    };
    const double cpu_before = thread_cpu_seconds();
    for (auto _ : state) {
        // The sender does not pause between iterations, so bytes already queued in the kernel
        // count towards the next one.
        received = 0;
        run_until([&] { return received >= bytes_per_iteration; });
        moved += received;
    }
    report(state, thread_cpu_seconds() - cpu_before, moved);
    // The order matters: the peer may be blocked in send() on a full buffer and not see the flag.
    // Closing the receiver makes that send fail, and only then can join() return.
    stop = true;
    receiver.OnDataAvailable = nullptr;
    receiver.close();
    peer.join();
}

BENCHMARK(BM_TwoSockets)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
// Rates use wall time, because this thread sleeps while it waits for the peer and its processor
// time alone would overstate the throughput.
BENCHMARK(BM_ReceiveFromPeerThread)
    ->Arg(4096)
    ->Arg(65536)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
