// Message texts from the "wininet.dll" module and the system, the module handle, and the
// per-thread last error.
#include "platform/kernel32.hpp"
#include "system_engine/error_codes.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

namespace vt::test {
namespace {

using namespace vt::platform;

// Tests message lookup through a loaded module handle, the life of that handle, and the last error
// kept for each thread. The fixture loads the module before each of its tests and frees it
// afterwards, so every load is paired with one release. Its text_of helper wraps the lookup and
// also checks the buffer rules: a failed call leaves the buffer alone, and a successful one
// returns the length without the NUL.
class MessageModule : public ::testing::Test {
protected:
    void SetUp() override {
        module = LoadLibraryA("wininet.dll");
        ASSERT_NE(module, 0u);
    }
    void TearDown() override { EXPECT_EQ(FreeLibrary(module), 1); }

    // The module's text for code, or nullopt when the call fails (buffer then untouched).
    std::optional<std::string> text_of(DWORD code, DWORD flags = FORMAT_MESSAGE_FROM_HMODULE) {
        char buffer[260];
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        const DWORD n = FormatMessageA(flags, module, code, 0, buffer, sizeof buffer, nullptr);
        if (n == 0) {
            EXPECT_EQ(buffer[0], 'x') << "a failed call wrote into the buffer";
            return std::nullopt;
        }
        EXPECT_EQ(std::string(buffer).size(), n);
        return std::string(buffer, n);
    }

    HMODULE module = 0;
};

TEST_F(MessageModule, EveryEngineCodeHasItsOwnTextEndingInCrLf) {
    std::set<std::string> seen;
    for (const auto& e : wininet::engine_errors) {
        const auto text = text_of(e.value);
        ASSERT_TRUE(text) << e.name;
        ASSERT_GE(text->size(), 3u);
        EXPECT_EQ(text->substr(text->size() - 2), "\r\n") << e.name;
        // Inserting into the set reports false for a text already seen, which catches two codes
        // sharing one message.
        EXPECT_TRUE(seen.insert(*text).second) << "duplicate text for " << e.name;
    }
    // These codes are written out as numbers, so the test still notices if one of them drops out
    // of the table that the loop above walks.
    for (DWORD code : {12002u, 12003u, 12007u, 12013u, 12014u, 12029u, 12030u, 12031u, 12110u}) {
        EXPECT_TRUE(text_of(code)) << code;
    }
}

TEST_F(MessageModule, CodesOutsideTheModuleHaveNoTextThere) {
    // System codes and server reply numbers are not the module's: the call fails and the
    // caller's buffer keeps what it held.
    for (DWORD code : {0u, 6u, 18u, 87u, 550u, 12345u}) {
        EXPECT_FALSE(text_of(code)) << code;
        EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND) << code;
    }
}

TEST_F(MessageModule, SystemTextForSuccess) {
    char buffer[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, 0, 0,
                                   0, buffer, sizeof buffer, nullptr);
    // The string is built from the returned length, so this checks the count as well as the text.
    EXPECT_EQ(std::string(buffer, n), "The operation completed successfully.\r\n");
    // With both sources the module is asked first, then the system.
    EXPECT_EQ(text_of(0, FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM),
              "The operation completed successfully.\r\n");
}

TEST_F(MessageModule, TooSmallABufferFailsWithoutWriting) {
    // Eight bytes cannot hold the message. The call must fail outright and not hand back a
    // shortened text.
    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, module, 12002, 0, buffer, sizeof buffer,
                             nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buffer[0], 'x');
}

TEST(ModuleHandle, OnlyWininetLoadsAndAFreedHandleGoesStale) {
    for (const char* name :
         std::initializer_list<const char*>{"kernel32.dll", "wininet.dl", "", nullptr}) {
        // The reset makes sure that each refused name sets the error itself.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(name), 0u) << (name ? name : "(null)");
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    }
    // The name is matched without regard to case, and the extension may be left out.
    const HMODULE a = LoadLibraryA("WinINet.DLL");
    const HMODULE b = LoadLibraryA("wininet");
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a, b); // one module, two references
    EXPECT_EQ(FreeLibrary(a), 1);
    char buffer[260];
    // One reference is still held after the first release, so the handle must go on working.
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, a, 12002, 0, buffer, 260, nullptr), 0u);
    EXPECT_EQ(FreeLibrary(b), 1);
    // The second release drops the last reference. From here the same number is invalid, both for
    // lookups and for another release.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, a, 12002, 0, buffer, 260, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(FreeLibrary(a), 0);
}

TEST(LastError, IsKeptPerThread) {
    SetLastError(12002);
    // Starting at 99 shows that the 0 checked below was really read in the new thread, where no
    // error has been set.
    DWORD seen_there = 99;
    std::thread other([&] {
        seen_there = GetLastError();
        SetLastError(18);
    });
    // Joining first makes it valid to read seen_there here, and guarantees that the other thread
    // has already stored its 18 when this thread's code is checked.
    other.join();
    EXPECT_EQ(seen_there, 0u);
    EXPECT_EQ(GetLastError(), 12002u);
}

} // namespace
} // namespace vt::test
