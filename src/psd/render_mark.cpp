/*
 * Fingerprints bytes, and writes or reads the render mark as 20 bytes: a 4-byte version 1, then
 * the two 8-byte fingerprints.
 */
#include "psd/render_mark.h"

#include "core/byte_reader.h"
#include "core/byte_writer.h"

namespace typhalor::psd {

std::uint64_t fingerprint(std::span<const std::uint8_t> bytes, std::uint64_t seed) {
    // A nonzero seed starts from that value, so an earlier result can carry the hash on over
    // further bytes.
    std::uint64_t h = seed ? seed : 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::vector<std::uint8_t> encodeRenderMark(const RenderMark& mark) {
    std::vector<std::uint8_t> out;
    ByteWriter(out).be(1, 4).be(mark.typeTool, 8).be(mark.pixels, 8);
    return out;
}

std::optional<RenderMark> decodeRenderMark(std::span<const std::uint8_t> data) {
    // Data shorter than 20 bytes or with another version gives no mark; bytes past the 20th are
    // ignored.
    if (data.size() < 20) return std::nullopt;
    MemorySource source(data);
    ByteReader r(source);
    if (r.u32() != 1) return std::nullopt;
    RenderMark m;
    m.typeTool = r.u64();
    m.pixels = r.u64();
    return m;
}

}  // namespace typhalor::psd
