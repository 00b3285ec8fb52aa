// Setting up a TFtpClient for the data-side tests: where it connects, passive or active
// data connections, and a record of the lines it displays and the counts it reports.
#pragma once

#include "ftp_client/ftp_client.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vt::test {

enum class data_mode { active, passive };

inline const char* mode_name(data_mode mode) {
    return mode == data_mode::passive ? "passive" : "active";
}

// A direct connection uses active mode until a proxy or SOCKS type has been chosen once;
// choosing one and going back to direct is how a caller asks for passive mode.
inline void use_mode(ftp::TFtpClient& client, data_mode mode) {
    if (mode == data_mode::passive) {
        client.ConnectionType(ftp::TFtpConnectionType::ftpProxy);
        client.ConnectionType(ftp::TFtpConnectionType::ftpDirect);
    }
}

inline void aim(ftp::TFtpClient& client, const std::string& address, std::uint16_t port,
                const std::string& user = "test", const std::string& password = "secret") {
    client.HostName = address;
    client.Port = std::to_string(port);
    client.UserName = user;
    client.PassWord = password;
}

// What the client showed and reported, in order.
struct client_record {
    std::vector<std::string> display;
    std::vector<std::int64_t> progress;

    explicit client_record(ftp::TFtpClient& client) {
        client.OnDisplay = [this](ftp::TCustomFtpCli&, std::string& msg) {
            display.push_back(msg);
        };
        client.OnProgress = [this](ftp::TCustomFtpCli&, std::int64_t count, bool&) {
            progress.push_back(count);
        };
    }
    // Every displayed line that starts with prefix.
    std::vector<std::string> shown(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : display)
            if (line.compare(0, prefix.size(), prefix) == 0)
                out.push_back(line);
        return out;
    }
    std::string transcript() const {
        std::string out;
        for (const std::string& line : display)
            out += line + "\n";
        return out;
    }
};

// Whether this process has path open: the client's local files are its descriptors.
inline bool open_in_this_process(const std::filesystem::path& path) {
    const std::filesystem::path wanted = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == wanted)
            return true;
    }
    return false;
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace vt::test
