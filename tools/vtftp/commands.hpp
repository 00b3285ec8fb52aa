// Running vtftp's commands on sessions of the library, through include/vt_ftp.h only.
#pragma once

#include "address.hpp"
#include "args.hpp"
#include "credentials.hpp"

#include <memory>
#include <string>

struct vt_ftp;

namespace vt::tool {

// Exit statuses by cause.
enum exit_status : int {
    exit_ok = 0,
    exit_refused = 1, // the server refused, or a probe answered no
    exit_usage = 2,
    exit_connect = 3, // name lookup or connection failed
    exit_login = 4,
    exit_local = 5,
    exit_timeout = 6,
    exit_tls = 7,
    exit_incomplete = 8,
    exit_interrupted = 130,
};

// Everything a session needs to connect; mirror opens more sessions from it.
struct connect_spec {
    options opts;
    server_address address;
    account_choice account;
};

// The exit status for a result of the library.
int status_for(int result);

// The cause of a failed call in plain words, with the server's reply where it matters.
std::string cause_text(vt_ftp* s, int result);

// One library session. The handle is registered for Ctrl-C while it lives.
class ftp_session {
public:
    explicit ftp_session(const connect_spec& spec);
    ~ftp_session();
    ftp_session(const ftp_session&) = delete;
    ftp_session& operator=(const ftp_session&) = delete;

    // Connects and logs in; on failure prints the reason on standard error and returns
    // the exit status, else exit_ok.
    int open();
    // Quits and connects again, back in the working directory it had.
    int reopen();
    vt_ftp* handle() const { return FHandle; }
    const connect_spec& spec() const { return FSpec; }
    // The working directory after the last cd, empty before any.
    std::string FWorkDir;

private:
    const connect_spec& FSpec;
    vt_ftp* FHandle = nullptr;
};

// The outcome of a command: the exit status, and whether the script goes on (a probe's
// "no" does not stop it).
struct outcome {
    int status = exit_ok;
    bool go_on = true;
};

// Runs one command; a failure is reported on standard error as one line.
outcome run_command(const command& cmd, ftp_session& session);

} // namespace vt::tool
