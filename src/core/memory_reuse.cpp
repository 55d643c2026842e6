#include "core/memory_reuse.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace typhalor {

std::string applyAllocatorSettings(std::initializer_list<AllocatorSetting> settings) {
    std::string refused;
#if defined(__GLIBC__)
    for (const AllocatorSetting& s : settings) {
        if (mallopt(s.option, s.value) == 1) continue;  // mallopt answers 1 on success, else 0
        if (!refused.empty()) refused += ", ";
        refused += std::string(s.name) + " = " + std::to_string(s.value);
    }
#else
    (void)settings;
#endif
    return refused;
}

std::string keepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // Blocks up to 32 MiB come from the heap, not a mapping of their own (glibc's own dynamic
    // threshold stops there too), and up to 64 MiB of free heap top stays mapped. glibc
    // documents 32 MiB as the highest threshold on a 64-bit system and 512 KiB on a 32-bit
    // one; whether it refuses more depends on its version.
    return applyAllocatorSettings({{M_MMAP_THRESHOLD, 32 << 20, "M_MMAP_THRESHOLD"},
                                   {M_TRIM_THRESHOLD, 64 << 20, "M_TRIM_THRESHOLD"}});
#else
    return {};
#endif
}

}  // namespace typhalor
