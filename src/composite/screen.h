#pragma once

#include <cstdint>
#include <vector>

#include "composite/image.h"
#include "core/byte_reader.h"
#include "psd/psd_file.h"

// What a screen shows: an image of a document as 8-bit sRGB.
namespace typhalor::composite {

struct Rgba8 {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // R, G, B, A per pixel, row after row
};

// Converts an image in the document's colour space to sRGB as Photoshop shows it: grey and
// duotone as grey, CMYK by the plain formula (Photoshop would use the document's profile),
// Lab through D50, 32-bit values through the sRGB curve, indexed through the palette of the
// colour mode data, multichannel documents through their first three channels as inks.
Rgba8 toRgba8(const Image& image, ByteSource& source, const psd::PsdFile& file);

}  // namespace typhalor::composite
