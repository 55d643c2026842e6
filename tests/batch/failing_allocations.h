#pragma once

namespace typhalor::testing {

// While set, every allocation through operator new on the calling thread throws
// std::bad_alloc. The test binary that links failing_allocations.cpp replaces operator new;
// otherwise it allocates as usual.
void failAllocationsOnThisThread(bool fail);

}  // namespace typhalor::testing
