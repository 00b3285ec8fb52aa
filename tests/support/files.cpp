// Temp directories, file I/O, ports, loopback addresses and condition waits for tests.
#include "support/files.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vt::test {

namespace fs = std::filesystem;

temp_dir::temp_dir(std::string_view tag) {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string; afterwards
    // it holds the real path.
    std::string pattern = (fs::temp_directory_path() / (std::string(tag) + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    }
    FPath = pattern;
    // mkdtemp creates the directory with mode 0700, so it is widened in a separate step.
    fs::permissions(FPath, fs::perms(0755));
}

temp_dir::~temp_dir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(FPath, ec);
}

fs::path temp_dir::make_dir(std::string_view name) const {
    fs::path dir = FPath / name;
    fs::create_directories(dir);
    // create_directories applies the umask, so the mode is set again on each level from the new
    // directory up to FPath, FPath itself excluded: for "a/b" first b, then a.
    for (fs::path p = dir; p != FPath && p.has_parent_path(); p = p.parent_path()) {
        fs::permissions(p, fs::perms(0755));
    }
    return dir;
}

std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) {
        // The standard fixes the output of mt19937, while distributions may differ between
        // libraries; taking the top 8 of its 32 bits keeps the bytes the same everywhere.
        b = static_cast<std::uint8_t>(gen() >> 24);
    }
    return out;
}

void write_file(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check flushes the buffer, so a write that fails only at that point still
    // throws.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

void write_file(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    write_file(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream ss;
    // For an empty file this insertion sets failbit on ss, which does no harm: str() still returns
    // an empty string.
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::uint8_t> read_file_bytes(const fs::path& file) {
    std::string s = read_file(file);
    return {s.begin(), s.end()};
}

std::uint16_t pick_free_port(const std::string& address) {
    // Both pointers view the same zeroed storage. The port is left at 0, which makes bind choose a
    // free one.
    sockaddr_storage ss{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    socklen_t len = 0;
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        len = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        len = sizeof *v6;
    } else {
        throw std::runtime_error("bad address " + address);
    }
    int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    // getsockname overwrites ss with the bound address, which is where the chosen port is read
    // from below.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind a free port on " + address);
    }
    ::close(fd);
    return ntohs(ss.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
}

std::string unique_loopback_address() {
    static std::atomic<unsigned> counter{0};
    // Numbers below 254*256*254 map one-to-one onto 127.a.b.c with a and c in 1..254,
    // so two live processes (distinct pids) never share one; a process gets 64 distinct
    // addresses before they repeat.
    unsigned n = (static_cast<unsigned>(::getpid()) * 64u + counter.fetch_add(1) % 64u) %
                 (254u * 256u * 254u);
    // For example, n = 64000 gives c = 1 + 246 = 247 and leaves 251, so b = 251, a = 1 and the
    // address is 127.1.251.247.
    unsigned c = 1 + n % 254;
    n /= 254;
    unsigned b = n % 256;
    unsigned a = 1 + n / 256;
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        // The condition is tested before the clock, so a zero timeout still gets one check and the
        // last sleep is followed by another.
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16 and then 25 ms, so the wait can overrun the deadline by
        // about one pause.
        pause = std::min(pause * 2, std::chrono::milliseconds(25));
    }
}

} // namespace vt::test
