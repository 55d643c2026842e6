#pragma once

#include <cstdint>
#include <vector>

#include "composite/image.h"
#include "core/byte_reader.h"
#include "psd/layer_pixels.h"
#include "psd/psd_file.h"

// The merged image a document stores, as the compositor's images.
namespace typhalor::composite {

// The stored merged image over the document, as an Image: its colour channels, and as alpha
// the extra channel Photoshop keeps when the document has transparency (opaque otherwise).
// Photoshop stores the colour flattened on white where the image is transparent; with
// `unmatte` the colour is recovered from that. Raises FormatError naming the place.
// Only the rows and columns of `region` are read (rows of a raw or RLE image directly).
Image readMergedImage(ByteSource& source, const psd::PsdFile& file, bool unmatte);
Image readMergedImage(ByteSource& source, const psd::PsdFile& file, bool unmatte,
                      const Rect& region);

// Columns [area.left, area.right) of rows [area.top, area.bottom) of the merged image's
// channel `channel`, as samples: row y's first to first[(y - area.top) * rowStride], its
// next ones `pixelStride` floats apart. `row` is the buffer a stored row is read into.
void readMergedChannel(psd::MergedImage& merged, int channel, const Rect& area, std::uint16_t depth,
                       float* first, std::size_t rowStride, std::size_t pixelStride,
                       std::vector<std::uint8_t>& row);

// Whether the merged image carries transparency (the layer count was stored negative).
bool mergedHasAlpha(const psd::PsdFile& file, bool layerCountNegative);

// Flattens an image on white as Photoshop stores its merged image: colour = c a + (1 - a).
void matteOnWhite(Image& image);

}  // namespace typhalor::composite
