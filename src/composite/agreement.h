#pragma once

#include <cstdint>

#include "composite/image.h"
#include "core/byte_reader.h"
#include "psd/psd_file.h"

// How close two images of a document are: our drawing against Photoshop's own merged image
// (the check before a merged image is mended, and the tests).
namespace typhalor::composite {

struct Agreement {
    double psnr = 0;            // dB over every channel of every pixel (infinite: identical)
    double withinOneLevel = 0;  // share of pixels whose every channel is within one level
    int maxDifference = 0;      // largest difference of a channel, in levels
    double farOff = 0;          // share of pixels with a channel more than `farLevels` off
    std::int64_t pixels = 0;
};

// Compares two images of the same rect channel by channel at 8 bits per channel (16-bit values
// scaled, 32-bit through the sRGB curve), the alpha included when `withAlpha`.
Agreement compare(const Image& a, const Image& b, bool withAlpha, std::uint16_t depth,
                  int farLevels = 4);

class Compositor;

// `comp`'s drawing of `region`, flattened on white as Photoshop stores it, against the merged
// image the document stores there (its transparency included when it has one).
Agreement agreeWithMergedImage(Compositor& comp, ByteSource& source, const psd::PsdFile& file,
                               const Rect& region, int farLevels = 4);

}  // namespace typhalor::composite
