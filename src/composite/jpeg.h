#pragma once

#include <cstdint>
#include <vector>

namespace typhalor::composite {

// A baseline JFIF JPEG (YCbCr without subsampling, the standard's example tables scaled to
// `quality` as the reference encoder scales them) of 8-bit RGB pixels, row after row: what
// Photoshop keeps as a document's thumbnail.
std::vector<std::uint8_t> encodeJpeg(const std::vector<std::uint8_t>& rgb, int width, int height,
                                     int quality = 85);

}  // namespace typhalor::composite
