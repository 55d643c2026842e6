#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "composite/image.h"
#include "core/byte_reader.h"
#include "psd/psd_file.h"

// What a screen shows: composites and the stored merged image as 8-bit RGBA, and how close two
// images of a document are.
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

// The stored merged image over the document, as an Image: its colour channels, and as alpha
// the extra channel Photoshop keeps when the document has transparency (opaque otherwise).
// Photoshop stores the colour flattened on white where the image is transparent; with
// `unmatte` the colour is recovered from that. Raises FormatError naming the place.
// Only the rows and columns of `region` are read (rows of a raw or RLE image directly).
Image readMergedImage(ByteSource& source, const psd::PsdFile& file, bool unmatte);
Image readMergedImage(ByteSource& source, const psd::PsdFile& file, bool unmatte,
                      const Rect& region);
// Whether Photoshop wrote a real composite as the merged image (its version resource, 1057);
// with its compatibility option off it writes a blank image instead.
bool savedWithComposite(ByteSource& source, const psd::PsdFile& file);

// Whether the merged image carries transparency (the layer count was stored negative).
bool mergedHasAlpha(const psd::PsdFile& file, bool layerCountNegative);

// Flattens an image on white as Photoshop stores its merged image: colour = c a + (1 - a).
void matteOnWhite(Image& image);

struct Agreement {
    double psnr = 0;            // dB over every channel of every pixel (infinite: identical)
    double withinOneLevel = 0;  // share of pixels whose every channel is within one level
    int maxDifference = 0;      // largest difference of a channel, in levels
    std::int64_t pixels = 0;
};

// Compares two images of the same rect channel by channel at 8 bits per channel (16-bit values
// scaled, 32-bit through the sRGB curve), the alpha included when `withAlpha`.
Agreement compare(const Image& a, const Image& b, bool withAlpha, std::uint16_t depth);

}  // namespace typhalor::composite
