// Running vtftp's commands on the library's session, through its C API only.
#pragma once

#include "address.hpp"
#include "args.hpp"
#include "credentials.hpp"

#include <string>

namespace vt::tool {

// How a command ended. answer_no: a probe (exists, isdir, can-write) said no.
enum class outcome { ok, answer_no, failed, interrupted };

// The process's one library session: opened by open(), ended by the destructor.
class ftp_session {
public:
    ftp_session() = default;
    ~ftp_session();
    ftp_session(const ftp_session&) = delete;
    ftp_session& operator=(const ftp_session&) = delete;

    // Connects and logs in; on failure prints the reason on standard error.
    bool open(const options& opts, const server_address& address, const account_choice& account);

private:
    bool FOpen = false;
};

// Runs one command; failures are reported on standard error as one line.
outcome run_command(const command& cmd, const options& opts);

// The library's explanation of the last failure on one line: the library's own error
// message when it has one, else the last server response. Control characters are
// replaced, so a hostile server cannot drive the terminal.
std::string last_failure_text();

} // namespace vt::tool
