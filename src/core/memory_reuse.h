#pragma once

#include <initializer_list>
#include <string>

namespace typhalor {

// Asks the C library to keep memory a document's work has freed for the next document instead
// of handing it back to the system. Each document allocates and frees the same few buffers of
// tens to hundreds of kilobytes (the file read whole, the drawn layers, the band of the merged
// image); returned and requested again, every page of them costs a fault, which on a virtual
// machine was a quarter of a run's processor time over small documents. Memory still goes back
// beyond a few tens of megabytes, so a large document's peak does not stay. Call early; calling
// again is harmless.
//
// Only a matter of speed: a setting the C library refuses changes nothing else. Returns what
// it refused (see applyAllocatorSettings), empty when it took everything.
[[nodiscard]] std::string keepFreedMemoryForReuse();

// One setting of glibc's allocator (mallopt): its option, its value and its name for messages.
struct AllocatorSetting {
    int option;
    int value;
    const char* name;
};

// Makes the settings in order and names those the C library refused, as "NAME = value" joined
// by ", "; empty when it took them all. Where the C library is not glibc, none is made and the
// answer is empty.
std::string applyAllocatorSettings(std::initializer_list<AllocatorSetting> settings);

}  // namespace typhalor
