// A host program that ends the process in one of the ways a real host may, with the
// library's state as that way leaves it. Run as a child process by the exit tests;
// under the sanitizer build any use of freed memory on the way out fails it.
//
//   exit_host SCENARIO SERVER LOCAL_DIR
//
// The server has the account test/secret on port 21 and a file "big.bin" of a few
// megabytes. Exit codes: 0 or the scenario's own code when it went as planned, 2 for a
// bad command line, 3 when a step before the exit failed.
#include "vt_ftplib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

const char* server = "";
std::string local_dir;

// The code a scenario ends with from inside the progress callback.
constexpr int exit_from_callback = 42;
constexpr int exit_from_other_thread = 43;

void VT_CALLBACK_CONV exit_now(int32_t, uint8_t*, int64_t, int64_t) {
    std::exit(exit_from_callback);
}

int32_t open_session(uint8_t selector, const char* password = "secret") {
    return InitializeFTPSession(selector, VT_FTP_PROXY_DIRECT, server, "test", password, "21",
                                nullptr, nullptr, 0, 0, 1);
}

[[noreturn]] void fail(const char* step) {
    const char* error = GetLastFTPError();
    std::fprintf(stderr, "exit_host: %s failed (%s)\n", step, error ? error : "no message");
    std::exit(3);
}

// Opens a session and moves some data, so that both connections have been used.
void open_and_use(uint8_t selector) {
    if (open_session(selector) != 0)
        fail("InitializeFTPSession");
    char* listing = nullptr;
    int32_t length = 0;
    GetFTPDirectory("/", &listing, &length);
    if (length == 0)
        fail("GetFTPDirectory");
}

int download_and_exit_in_callback(uint8_t selector) {
    open_and_use(selector);
    const std::string local = local_dir + "/big.bin";
    DownloadFTPFile(local.c_str(), "big.bin", exit_now, 0);
    fail("the callback's exit");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::string scenario = argv[1];
    server = argv[2];
    local_dir = argv[3];

    if (scenario == "return-with-socket-session") {
        open_and_use(VT_FTP_SESSION_SOCKET);
        return 0;
    }
    if (scenario == "return-with-system-session") {
        open_and_use(VT_FTP_SESSION_SYSTEM);
        return 0;
    }
    if (scenario == "return-with-both") {
        // The engine connection stays open under the socket session.
        open_and_use(VT_FTP_SESSION_SYSTEM);
        open_and_use(VT_FTP_SESSION_SOCKET);
        return 0;
    }
    if (scenario == "exit-in-socket-callback")
        return download_and_exit_in_callback(VT_FTP_SESSION_SOCKET);
    if (scenario == "exit-in-system-callback")
        return download_and_exit_in_callback(VT_FTP_SESSION_SYSTEM);
    if (scenario == "return-after-failed-socket-login") {
        if (open_session(VT_FTP_SESSION_SOCKET, "wrong") == 0)
            fail("refusing the login");
        return 0;
    }
    if (scenario == "return-after-failed-system-login") {
        if (open_session(VT_FTP_SESSION_SYSTEM, "wrong") == 0)
            fail("refusing the login");
        return 0;
    }
    if (scenario == "exit-from-a-thread-that-never-called") {
        open_and_use(VT_FTP_SESSION_SOCKET);
        std::thread other([] { std::exit(exit_from_other_thread); });
        other.join();
        fail("the other thread's exit");
    }
    if (scenario == "owner-thread-ends-first") {
        // The thread that opened the socket session ends without releasing it; the rest
        // of the process goes on and ends the session.
        std::thread owner([] { open_and_use(VT_FTP_SESSION_SOCKET); });
        owner.join();
        if (DeleteFTPFile("big.bin") != VT_FTP_ERROR_RAISED || !GetLastFTPError())
            fail("refusing a call into the ended session");
        if (FinalizeFTPSession() != 0)
            fail("FinalizeFTPSession");
        open_and_use(VT_FTP_SESSION_SOCKET);
        return 0;
    }
    return 2;
}
