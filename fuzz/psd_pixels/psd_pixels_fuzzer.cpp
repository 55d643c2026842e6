#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "composite/compositor.h"
#include "composite/merged_update.h"
#include "core/runtime_error.h"
#include "psd/channel_codec.h"
#include "psd/layer_pixels.h"
#include "psd/psd_file.h"

namespace {

using namespace typhalor;
using namespace typhalor::psd;

// Rows a single input may decode, so that a document claiming huge planes costs time in
// proportion to what it holds, not to what it claims.
constexpr std::uint64_t MaxRows = 200000;

void readRows(ChannelRows& rows, std::uint64_t& budget) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rows.format().rowBytes()));
    for (std::uint32_t y = 0; y < rows.format().height && budget > 0; ++y, --budget)
        rows.readRow(y, row);
}

void document(const std::uint8_t* data, std::size_t size) {
    MemorySource src(std::span<const std::uint8_t>(data, size));
    PsdFile file;
    try {
        file = readPsd(src);
    } catch (const RuntimeError&) {
        return;
    }
    std::uint64_t budget = MaxRows;
    try {
        const LayerPixels pixels = readLayerPixels(src, file);
        for (std::size_t i = 0; i < pixels.layers.size(); ++i) {
            for (const LayerChannel& c : pixels.layers[i].channels) {
                try {
                    ChannelRows rows(src, file, i, pixels.layers[i], c);
                    readRows(rows, budget);
                } catch (const RuntimeError&) {
                }
            }
        }
    } catch (const RuntimeError&) {
    }
    // Every document's layers are read as the compositor reads them (effects, adjustments,
    // blending options, patterns, fills, masks, vector paths); small ones are drawn whole, and
    // their merged image redrawn for a layer given new pixels.
    try {
        composite::Compositor comp(src, file);
        (void)comp.notes();
    } catch (const RuntimeError&) {
    }
    if (std::uint64_t{file.header.width} * file.header.height <= 128 * 128) {
        try {
            composite::Compositor comp(src, file);
            comp.composite(comp.documentRect());
            for (std::size_t i = 0; i < file.records.size() && i < 4; ++i) {
                RedrawnLayer l;
                l.record = i;
                l.rect = {1, 1, 5, 7};
                const PlaneFormat f{6, 4, file.header.depth, file.header.psb()};
                for (std::int16_t id = -1; id < 4; ++id)
                    l.channels[id] = encodePlane(Compression::Raw, f,
                                                 std::vector<std::uint8_t>(f.planeBytes(), 0x40));
                composite::updateMergedImage(src, file, {l});
            }
        } catch (const RuntimeError&) {
        }
    }
    try {
        MergedImage merged(src, file);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(merged.channelFormat().rowBytes()));
        for (std::uint16_t c = 0; c < merged.channels(); ++c)
            for (std::uint32_t y = 0; y < merged.channelFormat().height && budget > 0;
                 ++y, --budget)
                merged.readRow(c, y, row);
    } catch (const RuntimeError&) {
    }
}

// A bare plane: 6 bytes of format, then the data. Whatever decodes must encode and decode
// again to the same rows with every method.
void plane(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return;
    PlaneFormat f;
    f.width = (data[0] << 8 | data[1]) % 700;
    f.height = data[2] % 40;
    static constexpr std::uint16_t depths[] = {1, 8, 16, 32};
    f.depth = depths[data[3] % 4];
    const auto compression = static_cast<Compression>(data[4] % 5);  // 4: unknown
    f.psb = data[5] & 1;
    MemorySource src(std::span<const std::uint8_t>(data + 6, size - 6));
    std::vector<std::uint8_t> decoded;
    try {
        decoded = decodePlane(ByteReader(src), compression, f);
    } catch (const RuntimeError&) {
        return;
    }
    if (decoded.size() != f.planeBytes()) std::abort();
    for (unsigned m = 0; m < 4; ++m) {
        const auto method = static_cast<Compression>(m);
        if (method == Compression::ZipPrediction && f.depth == 1) continue;
        const std::vector<std::uint8_t> encoded = encodePlane(method, f, decoded);
        MemorySource again(encoded);
        if (decodePlane(ByteReader(again, 2, encoded.size()), method, f) != decoded) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 4 && data[0] == '8' && data[1] == 'B' && data[2] == 'P' && data[3] == 'S')
        document(data, size);
    else
        plane(data, size);
    return 0;
}
