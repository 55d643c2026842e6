#pragma once

#include <cstdint>
#include <vector>

namespace typhalor::composite {

// The quality of the thumbnails Photoshop writes: the scaled example tables of the reference
// encoder that come nearest its own quantisation tables (those of the fixtures' thumbnails).
constexpr int ThumbnailQuality = 92;

// A baseline JFIF JPEG (libjpeg-turbo; YCbCr without subsampling) of 8-bit RGB pixels, row
// after row: what Photoshop keeps as a document's thumbnail. Raises RuntimeError for pixels
// that do not make the size given, or when the library refuses.
std::vector<std::uint8_t> encodeJpeg(const std::vector<std::uint8_t>& rgb, int width, int height,
                                     int quality = ThumbnailQuality);

}  // namespace typhalor::composite
