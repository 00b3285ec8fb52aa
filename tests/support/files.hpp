// Small test helpers: private temp directories, seeded random bytes, whole-file I/O,
// free ports, unique loopback addresses and waiting for a condition with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::test {

// A directory of its own under the system temp dir, removed with everything in it on
// destruction. It is mode 0755 so servers running as other users can enter it.
class temp_dir {
public:
    explicit temp_dir(std::string_view tag = "vt");
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return FPath; }
    std::filesystem::path operator/(std::string_view name) const { return FPath / name; }
    // Creates (with parents) a subdirectory, mode 0755, and returns its path.
    std::filesystem::path make_dir(std::string_view name) const;

private:
    std::filesystem::path FPath;
};

// The same seed always gives the same bytes.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed);

// Writes the whole file, replacing it; throws std::runtime_error on failure.
void write_file(const std::filesystem::path& file, std::string_view bytes);
void write_file(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);
// Reads the whole file; throws std::runtime_error when it cannot be opened.
std::string read_file(const std::filesystem::path& file);
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& file);

// A TCP port on the address that nothing listens on right now. Another process may
// take it before the caller binds it, so launchers retry with a new one when a bind fails.
std::uint16_t pick_free_port(const std::string& address = "127.0.0.1");

// A loopback address 127.a.b.c unique to this process and call (from the pid and a
// counter), for servers that must listen on a fixed port such as 21. Never 127.0.0.1
// or 127.0.0.2 (the latter is the stranger address of the scripted server).
std::string unique_loopback_address();

// Re-checks the condition with a short growing pause until it holds or the timeout
// passes; returns whether it held. For things with no event to wait on (another process
// coming up, a file appearing); in-process waits use condition variables instead.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

} // namespace vt::test
