#pragma once

#include <cstddef>
#include <cstdint>

// Channel samples as files store them and as the drawing works on them: 8 bits 0..255 and 16
// bits 0..65535 mapped to 0..1, 32 bits IEEE floats as they are (linear values, which may
// exceed 1), 1 bit set for black. Every reader and writer of pixels goes through these, so
// that a sample written by one part of the program reads back as the same value in another.
namespace typhalor::psd {

// A sample of a row (big-endian; 32 bits non-finite values as 0; 1 bit: set bits are black).
float storedSample(const std::uint8_t* row, std::int64_t x, std::uint16_t depth);
// storedSample of `count` samples of a row from sample `first` on, the i-th to out[i * stride]:
// the per-pixel loops of drawing, with the depth decided once a row.
void storedSamples(const std::uint8_t* row, std::int64_t first, std::int64_t count,
                   std::uint16_t depth, float* out, std::size_t stride);
// A value as the depth stores it (8 and 16 bits: clamped to 0..1, NaN as 0, rounded to the
// nearest level, halves up; 32 bits as it is); depth / 8 bytes at `out`.
void putStoredSample(std::uint8_t* out, float v, std::uint16_t depth);
// putStoredSample of `count` values, the i-th from in[i * stride], to consecutive samples.
void putStoredSamples(std::uint8_t* out, const float* in, std::size_t count, std::size_t stride,
                      std::uint16_t depth);

}  // namespace typhalor::psd
