#pragma once

namespace typhalor {

// Asks the C library to keep memory a document's work has freed for the next document instead
// of handing it back to the system. Each document allocates and frees the same few buffers of
// tens to hundreds of kilobytes (the file read whole, the drawn layers, the band of the merged
// image); returned and requested again, every page of them costs a fault, which on a virtual
// machine was a quarter of a run's processor time over small documents. Memory still goes back
// beyond a few tens of megabytes, so a large document's peak does not stay. Call once, early.
void keepFreedMemoryForReuse();

}  // namespace typhalor
