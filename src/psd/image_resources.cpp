#include "psd/image_resources.h"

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

}  // namespace typhalor::psd
