// The global allocation functions over malloc, failing the large allocations of a thread
// while a large_allocations_fail of it lives.
#include "support/failing_allocations.hpp"

#include <cstdlib>
#include <new>

namespace {

// The size from which this thread's allocations fail; 0 while none do.
thread_local std::size_t failing_from = 0;

void* allocate(std::size_t size) {
    if (failing_from != 0 && size >= failing_from) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

namespace vt::test {

large_allocations_fail::large_allocations_fail(std::size_t from) : FBefore(failing_from) {
    failing_from = from;
}

large_allocations_fail::~large_allocations_fail() {
    failing_from = FBefore;
}

} // namespace vt::test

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
