#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "composite/image.h"
#include "composite/screen.h"
#include "psd/layer_pixels.h"

namespace typhalor::composite {

// A small picture of the merged image (a preview, a thumbnail): each pixel the mean of a grid
// of samples, read from the rows they fall on, so that only those rows are decoded. Samples
// inside an overlay (a region drawn anew) come from it instead.
class Sampler {
public:
    // `maxGrid`: at most this many samples along each axis of a pixel.
    Sampler(ByteSource& source, const psd::PsdFile& file, std::int32_t width, std::int32_t height,
            int maxGrid);

    // Rows [top, bottom) of the picture into out (RGBA at the picture's width, opaque).
    void rows(std::int32_t top, std::int32_t bottom, Rgba8& out,
              const std::vector<const Image*>& overlays);
    // The picture's rows whose samples may fall inside the document's rows of `r`.
    std::pair<std::int32_t, std::int32_t> rowsCovering(const Rect& r) const;

private:
    void readLine(std::int32_t y, Image& line, const std::vector<const Image*>& overlays);
    // Row y of an 8-bit RGB, grey or CMYK document as 8-bit RGB into rgb_, in integers; the
    // overlays' pixels converted as toRgba8 converts them.
    void readRgbLine(std::int32_t y, const std::vector<const Image*>& overlays);
    void rowsInBytes(std::int32_t top, std::int32_t bottom, Rgba8& out,
                     const std::vector<const Image*>& overlays);

    ByteSource& source_;
    const psd::PsdFile& file_;
    psd::MergedImage merged_;
    std::int32_t width_, height_;
    int n_;
    int grid_ = 1;
    bool bytes_ = false;  // 8-bit RGB, grey or CMYK: sampled in integers
    std::vector<std::uint8_t> row_;
    std::vector<std::vector<std::uint8_t>> planes_;  // the channels' rows (8-bit)
    std::vector<std::uint8_t> rgb_;                  // a row as RGB (8-bit)
};

}  // namespace typhalor::composite
