// A listing whose entries find no room is a failure, never a part of the listing passed
// off as the whole, and the connection stays in step with the server. The program
// replaces the global allocation functions so that large allocations of the test's
// thread can be made to fail; it is a program of its own for that reason.
#include "scripted_fixture.hpp"

#include <cstdlib>
#include <new>

namespace {

// While set, every allocation of this thread of at least large_allocation bytes fails.
thread_local bool fail_large_allocations = false;
constexpr std::size_t large_allocation = 4 * 1024 * 1024;

void* allocate(std::size_t size) {
    if (fail_large_allocations && size >= large_allocation) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace vt::test {
namespace {

using vt::platform::GetLastError;

struct large_allocations_fail {
    large_allocations_fail() { fail_large_allocations = true; }
    ~large_allocations_fail() { fail_large_allocations = false; }
};

TEST(ListingWithoutRoom, FailsAndKeepsTheConnectionInStep) {
    // 200,000 entries: their records need more than 4 MiB in one piece.
    std::string listing;
    for (int i = 0; i < 200'000; ++i) {
        listing += "-rw-r--r--   1 u g  5 Jan 02  2024 entry" + std::to_string(i) + "\r\n";
    }
    ftp_script s = logged_in();
    s.on("TYPE A").reply("200 ASCII");
    s.on("PASV").pasv();
    s.on("LIST").reply("150 Listing").offer_data(listing).reply("226 Done");
    s.on("PWD").reply("257 \"/\"");
    scripted_server server(std::move(s));
    engine_connection c(server.address(), server.port(), scripted_login());
    ASSERT_EQ(c.error, 0u) << server.report();

    HINTERNET find = 0;
    DWORD error = 0;
    {
        large_allocations_fail no_room;
        wi::WIN32_FIND_DATAA data;
        find = wi::FtpFindFirstFileA(c.conn, nullptr, &data, 0, 0);
        error = GetLastError();
    }
    EXPECT_EQ(find, 0u);
    EXPECT_EQ(error, vt::platform::ERROR_NOT_ENOUGH_MEMORY);
    // The listing's final reply was taken: the next command gets its own.
    char path[16] = {};
    DWORD length = sizeof path;
    EXPECT_TRUE(wi::FtpGetCurrentDirectoryA(c.conn, path, &length))
        << GetLastError() << " " << last_reply() << "\n"
        << server.report();
    EXPECT_STREQ(path, "/");
}

} // namespace
} // namespace vt::test
