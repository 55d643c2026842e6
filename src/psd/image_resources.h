#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/byte_reader.h"
#include "psd/psd_file.h"
#include "psd/save.h"

// The image resources of a document, located: for the code that reads a resource the container
// map does not keep (the global light angle, the version information, the thumbnail).
namespace typhalor::psd {

struct ImageResource {
    std::uint16_t id = 0;
    std::uint64_t sizeOffset = 0;  // the u32 size field; the data follows it
    std::uint32_t size = 0;        // as stored, without the padding to an even length
    std::uint64_t dataOffset() const { return sizeOffset + 4; }
};

// Every resource of the section, in file order. The container reader has already accepted (or
// warned about) the section; what follows a resource that cannot be walked is left out.
std::vector<ImageResource> listImageResources(ByteSource& source, const PsdFile& file);
std::optional<ImageResource> findImageResource(ByteSource& source, const PsdFile& file,
                                               std::uint16_t id);

// Resource ids the program reads or writes.
inline constexpr std::uint16_t ThumbnailResource = 0x040C;    // 1036
inline constexpr std::uint16_t VersionInfoResource = 0x0421;  // 1057

// Whether Photoshop wrote a real composite as the merged image (the version information,
// 1057); with its compatibility option off it writes a blank image instead. A document without
// the resource is taken to have one.
bool savedWithComposite(ByteSource& source, const PsdFile& file);

// The palette of an indexed document (the colour mode data: 256 reds, then greens, then
// blues); empty when the data holds none.
std::vector<std::uint8_t> indexedPalette(ByteSource& source, const PsdFile& file);

// The data of a thumbnail resource (1036): its header (format 1, JPEG; the size; 24 bits, one
// plane) and the JPEG stream of an RGB picture of width x height.
std::vector<std::uint8_t> thumbnailResourceData(std::uint32_t width, std::uint32_t height,
                                                const std::vector<std::uint8_t>& jpeg);

// The splices that replace the data of `resource` with `data` (its size field and padding to an
// even length included) and correct the section's length; nothing when the section would
// outgrow its 32-bit length.
std::optional<std::vector<Splice>> replaceImageResource(const PsdFile& file,
                                                        const ImageResource& resource,
                                                        const std::vector<std::uint8_t>& data);

}  // namespace typhalor::psd
