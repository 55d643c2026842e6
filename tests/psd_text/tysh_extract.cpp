/*
 * Pulls each TySh block, with its layer's name, out of a PSD or PSB file, along with the colour
 * mode and resolution. extractTextLayers reads the header, image resources and layer-and-mask
 * section in file order, each through a ByteReader limited to its stated length. Layer records
 * from the main layer info, or from Lr16 and Lr32 blocks, go to readLayers, which appends to the
 * shared FixtureDocument.
 */
#include "tysh_extract.h"

#include <array>
#include <string_view>

#include "core/byte_reader.h"

namespace typhalor::testing {

namespace {

// Keys whose length field is 8 bytes in PSB.
bool longLength(const std::string& key) {
    static constexpr std::array<std::string_view, 21> keys = {
        "LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn", "Alph", "FMsk", "lnk2", "FEid",
        "FXid", "PxSD", "lnk3", "lnkE", "FELS", "pths", "extd", "extn", "cinf", "artd"};
    for (auto k : keys)
        if (key == k) return true;
    return false;
}

void readLayers(ByteReader in, bool psb, FixtureDocument& doc) {
    // The count may be stored negative; only its magnitude is the number of records.
    const int count = std::abs(in.i16());
    for (int i = 0; i < count; ++i) {
        in.skip(16);                     // rectangle
        const auto channels = in.u16();  // channel count
        // Each channel entry is a 2-byte id and a length of 4 bytes, or 8 bytes in PSB.
        in.skip(channels * (psb ? 10u : 6u));
        in.skip(12);  // signature, blend mode, opacity, clipping, flags, filler
        ByteReader extra = in.sub(in.u32());
        extra.skip(extra.u32());  // layer mask data
        extra.skip(extra.u32());  // blending ranges
        const auto nameLength = extra.u8();
        std::string name(nameLength, '\0');
        extra.read(name.data(), name.size());
        // For a 5-byte name, counting the length byte: (4 - 6 % 4) % 4 = 2 bytes of padding.
        extra.skip((4 - (1 + nameLength) % 4) % 4);  // name field padded to 4
        // 12 bytes is the smallest block header: signature, key and a 4-byte length.
        while (extra.remaining() >= 12) {
            extra.skip(4);  // signature
            const std::string key = extra.fourCC();
            const std::uint64_t length = psb && longLength(key) ? extra.u64() : extra.u32();
            ByteReader block = extra.sub(length);  // padding is inside the length here
            if (key == "TySh") doc.textLayers.push_back({name, block.bytes(block.remaining())});
        }
    }
}

}  // namespace

FixtureDocument extractTextLayers(const std::filesystem::path& file) {
    FileSource source(file.string());
    ByteReader in(source);
    FixtureDocument doc;
    in.skip(4);
    const bool psb = in.u16() == 2;
    in.skip(6 + 2 + 4 + 4 + 2);
    doc.context.mode = static_cast<psd::ColorMode>(in.u16());
    in.skip(in.u32());  // colour mode data
    ByteReader resources = in.sub(in.u32());
    while (resources.remaining() >= 12) {
        resources.skip(4);
        const auto id = resources.u16();
        const auto nameLength = resources.u8();
        // An even name length plus its length byte gives an odd field, so one pad byte follows; an
        // empty name skips 1.
        resources.skip(nameLength + (nameLength % 2 == 0 ? 1u : 0u));  // name field padded to even
        const auto size = resources.u32();
        ByteReader data = resources.sub(size);
        if (size % 2) resources.skip(1);
        // The value is 16.16 fixed point, so 4718592 / 65536 = 72.
        if (id == 0x03ED) doc.context.ppi = data.u32() / 65536.0;
    }
    ByteReader layerAndMask = in.sub(psb ? in.u64() : in.u32());
    if (layerAndMask.remaining() == 0) return doc;
    const std::uint64_t layerInfoLength = psb ? layerAndMask.u64() : layerAndMask.u32();
    ByteReader layerInfo = layerAndMask.sub(layerInfoLength);
    // A zero length means there are no layer records, so there is no count to read.
    if (layerInfoLength) readLayers(layerInfo, psb, doc);
    layerAndMask.skip(layerAndMask.u32());  // global layer mask info
    while (layerAndMask.remaining() >= 12) {
        layerAndMask.skip(4);
        const std::string key = layerAndMask.fourCC();
        const std::uint64_t length =
            psb && longLength(key) ? layerAndMask.u64() : layerAndMask.u32();
        ByteReader block = layerAndMask.sub(length);
        if (key == "Lr16" || key == "Lr32") readLayers(block, psb, doc);
        // Here the padding to 4 lies outside the length, so length 10 skips 2. The clamp keeps a
        // last, unpadded block from running past the section.
        layerAndMask.skip(std::min<std::uint64_t>((4 - length % 4) % 4, layerAndMask.remaining()));
    }
    return doc;
}

}  // namespace typhalor::testing
