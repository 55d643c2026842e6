// The allocator settings a run makes for speed: each one the C library refuses is named.
#include "core/memory_reuse.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// AddressSanitizer replaces glibc's allocator, and its mallopt takes no setting.
#if defined(__SANITIZE_ADDRESS__)
#define TYPHALOR_GLIBC_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TYPHALOR_GLIBC_ALLOCATOR 0
#endif
#endif
#if !defined(TYPHALOR_GLIBC_ALLOCATOR) && defined(__GLIBC__)
#define TYPHALOR_GLIBC_ALLOCATOR 1
#elif !defined(TYPHALOR_GLIBC_ALLOCATOR)
#define TYPHALOR_GLIBC_ALLOCATOR 0
#endif

namespace typhalor {
namespace {

#if TYPHALOR_GLIBC_ALLOCATOR

TEST(MemoryReuse, SettingsTheCLibraryRefusesAreNamed) {
    struct Case {
        const char* name;
        std::initializer_list<AllocatorSetting> settings;
        const char* refused;
    };
    // glibc refuses fast bins beyond its limit (80 * sizeof(size_t) / 4); the trim threshold
    // is the one the program sets anyway.
    const Case cases[] = {
        {"all taken", {{M_TRIM_THRESHOLD, 64 << 20, "M_TRIM_THRESHOLD"}}, ""},
        {"one refused", {{M_MXFAST, 1 << 20, "M_MXFAST"}}, "M_MXFAST = 1048576"},
        {"the refused among the taken",
         {{M_MXFAST, 1 << 20, "M_MXFAST"},
          {M_TRIM_THRESHOLD, 64 << 20, "M_TRIM_THRESHOLD"},
          {M_MXFAST, -1, "M_MXFAST"}},
         "M_MXFAST = 1048576, M_MXFAST = -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(applyAllocatorSettings(c.settings), c.refused);
    }
}

TEST(MemoryReuse, TheProgramsOwnSettingsAreTakenOnA64BitSystem) {
    if (sizeof(long) != 8) GTEST_SKIP() << "a 32-bit glibc caps the mmap threshold at 512 KiB";
    EXPECT_EQ(keepFreedMemoryForReuse(), "");
}

#endif

}  // namespace
}  // namespace typhalor
