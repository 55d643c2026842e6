#include "batch/failing_allocations.h"

#include <cstdlib>
#include <new>

// Kept out of the tests' own files so that no call of these is inlined next to a container's
// deallocation (GCC then takes the free() below for a mismatch).
namespace {
thread_local bool allocationsFail = false;
}  // namespace

namespace typhalor::testing {

void failAllocationsOnThisThread(bool fail) {
    allocationsFail = fail;
}

}  // namespace typhalor::testing

void* operator new(std::size_t size) {
    if (allocationsFail) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
