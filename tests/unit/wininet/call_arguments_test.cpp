// What the engine's calls answer to bad arguments and bad handles, before any network.
#include "system_engine/wininet.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vt::test {
namespace {

using namespace vt::platform::wininet;
using vt::platform::GetLastError;
using vt::platform::SetLastError;

// Drives the WinINet-style calls with bad handles, bad arguments and a host name that cannot
// resolve, and checks the return value together with the last error. Each test opens its own root
// handle, which the later calls build on, and closes it at the end. The last error is state shared
// by all calls on a thread, so it has to be read straight after the call it belongs to.
TEST(EngineCalls, BadHandlesGiveInvalidHandleOrWrongKind) {
    const HINTERNET root = InternetOpenA("t", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(root, 0u);
    DWORD n = 0;
    char buffer[16];
    WIN32_FIND_DATAA data;

    struct row {
        const char* what;
        std::function<BOOL()> call;
        DWORD expected;
    };
    // This number lies well away from the only handle opened in this test, so it stands for one
    // that is not in use.
    const HINTERNET stale = root + 12345;
    // A number that names no handle gives ERROR_INVALID_HANDLE; a live handle of another kind
    // gives ERROR_INTERNET_INCORRECT_HANDLE_TYPE. The root serves for the second case, as it is
    // neither a file, a connection nor a search.
    const row rows[] = {
        {"read on null", [&] { return InternetReadFile(0, buffer, 16, &n); }, ERROR_INVALID_HANDLE},
        {"read on stale", [&] { return InternetReadFile(stale, buffer, 16, &n); },
         ERROR_INVALID_HANDLE},
        {"read on root", [&] { return InternetReadFile(root, buffer, 16, &n); },
         ERROR_INTERNET_INCORRECT_HANDLE_TYPE},
        {"write on root", [&] { return InternetWriteFile(root, buffer, 16, &n); },
         ERROR_INTERNET_INCORRECT_HANDLE_TYPE},
        {"delete on root", [&] { return FtpDeleteFileA(root, "x"); },
         ERROR_INTERNET_INCORRECT_HANDLE_TYPE},
        {"cwd on stale", [&] { return FtpSetCurrentDirectoryA(stale, "/"); }, ERROR_INVALID_HANDLE},
        {"next on root", [&] { return InternetFindNextFileA(root, &data); },
         ERROR_INTERNET_INCORRECT_HANDLE_TYPE},
        {"close stale", [&] { return InternetCloseHandle(stale); }, ERROR_INVALID_HANDLE},
        {"option on stale",
         [&] {
             DWORD v = 1;
             return InternetSetOptionA(stale, INTERNET_OPTION_RECEIVE_TIMEOUT, &v, 4);
         },
         ERROR_INVALID_HANDLE},
    };
    for (const row& r : rows) {
        // Clearing the code first keeps one left by the previous row from satisfying the check.
        SetLastError(0);
        EXPECT_EQ(r.call(), 0) << r.what;
        EXPECT_EQ(GetLastError(), r.expected) << r.what;
    }
    // These two return a handle instead of a BOOL, so they do not fit the table; failure is the
    // null handle.
    EXPECT_EQ(FtpOpenFileA(root, "x", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    EXPECT_EQ(FtpFindFirstFileA(stale, nullptr, &data, INTERNET_FLAG_RELOAD, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    EXPECT_EQ(InternetCloseHandle(root), 1);
    EXPECT_EQ(InternetCloseHandle(root), 0); // closed once, stale after
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(EngineCalls, BadArgumentsAreRefusedBeforeAnyConnection) {
    struct open_row {
        DWORD access;
        const char* proxy;
        bool ok;
    };
    // A proxy access type needs a non-empty list, and an FTP entry in it must have a port that
    // fits 16 bits, which 99999 does not.
    const open_row opens[] = {
        {INTERNET_OPEN_TYPE_DIRECT, nullptr, true},
        {INTERNET_OPEN_TYPE_PROXY, "ftp=ftp://proxy:8021", true},
        {INTERNET_OPEN_TYPE_PROXY, "http=web:80", true}, // no FTP proxy: direct
        {INTERNET_OPEN_TYPE_PROXY, nullptr, false},
        {INTERNET_OPEN_TYPE_PROXY, "", false},
        {INTERNET_OPEN_TYPE_PROXY, "ftp=ftp://proxy:99999", false},
        {2, nullptr, false},
    };
    for (const open_row& o : opens) {
        const HINTERNET h = InternetOpenA("t", o.access, o.proxy, nullptr, 0);
        EXPECT_EQ(h != 0, o.ok) << o.access << " " << (o.proxy ? o.proxy : "(null)");
        if (h != 0) {
            // Success is expected to leave the last error at 0, although the row before may have
            // set it.
            EXPECT_EQ(GetLastError(), 0u);
            InternetCloseHandle(h);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
    }

    const HINTERNET root = InternetOpenA("t", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(root, 0u);
    struct connect_row {
        const char* server;
        const char* user;
        const char* password;
        DWORD service;
    };
    // FTP commands end at a line break, so a CR or LF inside the server, user or password could
    // begin a second command such as DELE. The last row has plain text but a service other than
    // FTP.
    const connect_row connects[] = {
        {nullptr, "u", "p", INTERNET_SERVICE_FTP},
        {"", "u", "p", INTERNET_SERVICE_FTP},
        {"127.0.0.1\r\nSITE x", "u", "p", INTERNET_SERVICE_FTP},
        {"127.0.0.1", "u\r\nDELE x", "p", INTERNET_SERVICE_FTP},
        {"127.0.0.1", "u", "p\nDELE x", INTERNET_SERVICE_FTP},
        {"127.0.0.1", "u", "p", 3},
    };
    for (const connect_row& c : connects) {
        EXPECT_EQ(InternetConnectA(root, c.server, 21, c.user, c.password, c.service, 0, 0), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }

    DWORD v = 1000;
    // Each call has one thing wrong: an unknown option, then a length of 2 for a four-byte value,
    // then a null value. The final call, with everything right, shows that the root does accept
    // this option.
    EXPECT_EQ(InternetSetOptionA(root, 999, &v, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPTION);
    EXPECT_EQ(InternetSetOptionA(root, INTERNET_OPTION_CONNECT_TIMEOUT, &v, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_BAD_OPTION_LENGTH);
    EXPECT_EQ(InternetSetOptionA(root, INTERNET_OPTION_CONNECT_TIMEOUT, nullptr, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(InternetSetOptionA(root, INTERNET_OPTION_CONNECT_TIMEOUT, &v, 4), 1);

    // The 7 is there to be overwritten: the call must set the code to 0 even when it fails because
    // the buffer is too small.
    DWORD code = 7;
    DWORD length = 0;
    EXPECT_EQ(InternetGetLastResponseInfoA(&code, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // No reply on this thread yet: the empty text, which needs one byte for its NUL.
    EXPECT_EQ(InternetGetLastResponseInfoA(&code, nullptr, &length), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The length comes back as the size needed, NUL included, so a caller can allocate that much
    // and ask again.
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(code, 0u);
    InternetCloseHandle(root);
}

TEST(EngineCalls, ConnectFailuresHaveTheirOwnCodes) {
    const HINTERNET root = InternetOpenA("t", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(root, 0u);
    // A name that cannot resolve (the .invalid domain never does).
    EXPECT_EQ(
        InternetConnectA(root, "no-such-host.invalid", 21, "u", "p", INTERNET_SERVICE_FTP, 0, 0),
        0u);
    // A failed lookup has its own code, so callers can tell a wrong name from a server that
    // refuses the connection.
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_NAME_NOT_RESOLVED);
    InternetCloseHandle(root);
}

} // namespace
} // namespace vt::test
