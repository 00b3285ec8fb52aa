// Large allocations made to fail on demand. failing_allocations.cpp replaces the global
// allocation functions, so only a program of its own links it (the
// vt_test_failing_allocations object library); the other tests keep the standard ones.
#pragma once

#include <cstddef>

namespace vt::test {

// While one lives, every allocation of this thread of at least `from` bytes throws
// std::bad_alloc; smaller ones and other threads' go on as usual.
class large_allocations_fail {
public:
    explicit large_allocations_fail(std::size_t from);
    ~large_allocations_fail();
    large_allocations_fail(const large_allocations_fail&) = delete;
    large_allocations_fail& operator=(const large_allocations_fail&) = delete;

private:
    std::size_t FBefore;
};

} // namespace vt::test
