#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/byte_reader.h"
#include "psd/psd_file.h"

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

}  // namespace typhalor::psd
