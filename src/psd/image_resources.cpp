#include "psd/image_resources.h"

#include <algorithm>

#include "core/byte_writer.h"

namespace typhalor::psd {

std::vector<ImageResource> listImageResources(ByteSource& source, const PsdFile& file) {
    std::vector<ImageResource> out;
    ByteReader r(source, file.imageResourcesOffset,
                 file.imageResourcesOffset + file.imageResourcesLength);
    try {
        while (r.remaining() >= 12) {
            r.skip(4);  // signature
            ImageResource res;
            res.id = r.u16();
            const std::uint8_t nameLength = r.u8();
            r.skip(nameLength + ((nameLength + 1) % 2));  // the name field is even
            res.sizeOffset = r.position();
            res.size = r.u32();
            r.skip(res.size);
            if (res.size % 2 && !r.atEnd()) r.skip(1);
            out.push_back(res);
        }
    } catch (const FormatError&) {
    }
    return out;
}

std::optional<ImageResource> findImageResource(ByteSource& source, const PsdFile& file,
                                               std::uint16_t id) {
    for (const ImageResource& r : listImageResources(source, file))
        if (r.id == id) return r;
    return std::nullopt;
}

bool savedWithComposite(ByteSource& source, const PsdFile& file) {
    // A u32 version, then whether the merged image is a real composite.
    const auto res = findImageResource(source, file, VersionInfoResource);
    if (!res || res->size < 5) return true;
    ByteReader r(source, res->dataOffset(), res->dataOffset() + res->size);
    r.skip(4);
    return r.u8() != 0;
}

std::vector<std::uint8_t> indexedPalette(ByteSource& source, const PsdFile& file) {
    if (file.colourModeDataLength < 768) return {};
    ByteReader r(source, file.colourModeDataOffset, file.colourModeDataOffset + 768);
    return r.bytes(768);
}

std::vector<std::uint8_t> thumbnailResourceData(std::uint32_t width, std::uint32_t height,
                                                const std::vector<std::uint8_t>& jpeg) {
    const std::uint32_t rowBytes = (width * 24 + 31) / 32 * 4;  // rows padded to 4 bytes
    std::vector<std::uint8_t> data;
    ByteWriter(data)
        .u32(1)  // JPEG
        .u32(width)
        .u32(height)
        .u32(rowBytes)
        .u32(rowBytes * height)  // the size of the picture unpacked
        .u32(std::uint32_t(jpeg.size()))
        .u16(24)  // bits per pixel
        .u16(1)   // planes
        .bytes(jpeg);
    return data;
}

std::optional<std::vector<Splice>> replaceImageResource(const PsdFile& file,
                                                        const ImageResource& resource,
                                                        const std::vector<std::uint8_t>& data) {
    // The size field, the data and its padding to an even length, sized at once (the data
    // appended to the field's four bytes trips a false overflow warning of mingw-w64's g++ 12).
    std::vector<std::uint8_t> block(4 + data.size() + data.size() % 2, 0);
    ByteWriter(block).patch(0, data.size(), 4);
    std::copy(data.begin(), data.end(), block.begin() + 4);
    const std::uint64_t oldBlock = 4 + std::uint64_t{resource.size} + resource.size % 2;
    const std::int64_t delta = std::int64_t(block.size()) - std::int64_t(oldBlock);
    const std::int64_t newLength = std::int64_t(file.imageResourcesLength) + delta;
    if (data.size() > 0xFFFFFFFFu || newLength < 0 || newLength > 0xFFFFFFFF) return std::nullopt;
    std::vector<std::uint8_t> length;
    ByteWriter(length).u32(std::uint32_t(newLength));
    std::vector<Splice> out;
    out.push_back({resource.sizeOffset, oldBlock, std::move(block)});
    out.push_back({file.imageResourcesOffset - 4, 4, std::move(length)});
    return out;
}

}  // namespace typhalor::psd
