#include "psd/samples.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace typhalor::psd {

float storedSample(const std::uint8_t* row, std::int64_t x, std::uint16_t depth) {
    const auto i = std::size_t(x);
    switch (depth) {
        case 8:
            return row[i] / 255.0f;
        case 16:
            return float(row[2 * i] << 8 | row[2 * i + 1]) / 65535.0f;
        case 32: {
            const std::uint32_t v = std::uint32_t(row[4 * i]) << 24 |
                                    std::uint32_t(row[4 * i + 1]) << 16 |
                                    std::uint32_t(row[4 * i + 2]) << 8 | row[4 * i + 3];
            const float f = std::bit_cast<float>(v);
            return std::isfinite(f) ? f : 0.0f;
        }
        default:
            return (row[i >> 3] >> (7 - (i & 7))) & 1 ? 0.0f : 1.0f;
    }
}

namespace {

struct EightBitSamples {
    float value[256];
    EightBitSamples() {
        for (int i = 0; i < 256; ++i) value[i] = std::uint8_t(i) / 255.0f;
    }
};

}  // namespace

void storedSamples(const std::uint8_t* row, std::int64_t first, std::int64_t count,
                   std::uint16_t depth, float* out, std::size_t stride) {
    if (count <= 0) return;
    if (depth == 8) {
        static const EightBitSamples table;
        const std::uint8_t* in = row + first;
        for (std::int64_t i = 0; i < count; ++i, out += stride) *out = table.value[in[i]];
        return;
    }
    for (std::int64_t i = 0; i < count; ++i, out += stride)
        *out = storedSample(row, first + i, depth);
}

namespace {

// clamp(v, 0, 1) * scale to the nearest level, halves up (every sample of a redrawn merged
// image comes through here); NaN gives 0. x is a float within 0..65535, so x + 0.5 is exact in
// double wherever it could reach the next whole number: its whole part is glibc's lround on
// both systems (mingw-w64's lroundf takes the float just below one half up). Small enough to be
// inlined into the row loop below.
unsigned roundedSample(float v, float scale) {
    const float x = (v > 0.0f ? std::min(v, 1.0f) : 0.0f) * scale;  // NaN to 0
    return static_cast<unsigned>(double(x) + 0.5);
}

}  // namespace

void putStoredSample(std::uint8_t* out, float v, std::uint16_t depth) {
    if (depth == 8) {
        *out = std::uint8_t(roundedSample(v, 255.0f));
    } else if (depth == 16) {
        const auto s = std::uint16_t(roundedSample(v, 65535.0f));
        out[0] = std::uint8_t(s >> 8);
        out[1] = std::uint8_t(s);
    } else {
        const std::uint32_t u = std::bit_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(u >> (24 - 8 * i));
    }
}

void putStoredSamples(std::uint8_t* out, const float* in, std::size_t count, std::size_t stride,
                      std::uint16_t depth) {
    // 8 bits, nearly every document: one loop, without the depth test per sample.
    if (depth == 8) {
        for (std::size_t i = 0; i < count; ++i, in += stride)
            out[i] = std::uint8_t(roundedSample(*in, 255.0f));
        return;
    }
    for (std::size_t i = 0; i < count; ++i, in += stride, out += depth / 8)
        putStoredSample(out, *in, depth);
}

}  // namespace typhalor::psd
