// What the vtftp end-to-end tests share: a HOME of their own, a pyftpdlib server for
// the chosen backend (the socket backend needs port 21, so it gets a loopback address
// of its own) and shorthands for running the tool against it.
#pragma once

#include "support/files.hpp"
#include "support/peers.hpp"
#include "tool_process.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vt::test {

enum class tool_backend { system, socket };

inline std::string backend_name(tool_backend b) {
    return b == tool_backend::system ? "system" : "socket";
}

// Counts the logins the server has seen, from its log.
inline std::size_t count_logins(const peer& server) {
    const std::string log = server.logs();
    std::size_t count = 0;
    for (auto at = log.find("logged in"); at != std::string::npos;
         at = log.find("logged in", at + 1)) {
        ++count;
    }
    return count;
}

class tool_test : public ::testing::Test {
protected:
    explicit tool_test(tool_backend backend = tool_backend::system) : FBackend(backend) {}

    void SetUp() override {
        pyftpd_options options;
        if (FBackend == tool_backend::socket) {
            options.address = unique_loopback_address();
            options.port = 21;
        }
        FServer = std::make_unique<pyftpd_server>(options);
        FWork = FHome.make_dir("work");
    }

    // "test@ADDRESS[:PORT]": the port only where it is not 21.
    std::string target() const {
        std::string t = "test@" + FServer->address();
        if (FServer->port() != 21) {
            t += ":" + std::to_string(FServer->port());
        }
        return t;
    }

    tool_options options() const {
        tool_options o;
        o.home = FHome.path();
        o.cwd = FWork;
        o.env["VTFTP_PASSWORD"] = "secret";
        return o;
    }

    // vtftp --backend B -q TARGET WORDS...
    tool_result tool(const std::vector<std::string>& words) const {
        return tool_with(options(), words);
    }
    tool_result tool_with(const tool_options& o, const std::vector<std::string>& words) const {
        std::vector<std::string> args{"--backend", backend_name(FBackend), "-q", target()};
        args.insert(args.end(), words.begin(), words.end());
        return run_tool(args, o);
    }

    const std::filesystem::path& root() const { return FServer->root(); }

    tool_backend FBackend;
    temp_dir FHome{"vtftp-home"};
    std::filesystem::path FWork;
    std::unique_ptr<pyftpd_server> FServer;
};

// Prints what the tool said when a check on its result fails.
inline std::string said(const tool_result& r) {
    return "exit " + std::to_string(r.exit_code) + (r.timed_out ? " (timed out)" : "") +
           "\nstdout: " + r.out + "\nstderr: " + r.err;
}

} // namespace vt::test
