/*
 * Reads the stored merged image into an Image of colour channels plus an alpha slot, reading only
 * the rows and columns of a region clipped to the document. readMergedImage reads one channel at a
 * time through readMergedChannel. It then either fills alpha with opaque or, with `unmatte`,
 * undoes the white flattening that matteOnWhite applies.
 */
#include "composite/merged_image.h"

#include <algorithm>

#include "composite/colour.h"

namespace typhalor::composite {

bool mergedHasAlpha(const psd::PsdFile& file, bool layerCountNegative) {
    // True only when the count flag is set and channels remain beyond the colour ones; an RGB
    // document with 4 channels and the flag set has alpha.
    return layerCountNegative &&
           int(file.header.channels) > colourChannelsOf(file.header.mode, file.header.channels);
}

Image readMergedImage(ByteSource& source, const psd::PsdFile& file, bool unmatte) {
    return readMergedImage(
        source, file, unmatte,
        Rect{0, 0, std::int32_t(file.header.height), std::int32_t(file.header.width)});
}

Image readMergedImage(ByteSource& source, const psd::PsdFile& file, bool unmatte,
                      const Rect& region) {
    const psd::LayerPixels px = psd::readLayerPixels(source, file);
    const int n = colourChannelsOf(file.header.mode, file.header.channels);
    const bool alpha = mergedHasAlpha(file, px.mergedAlpha);
    const Rect area = intersect(
        region, Rect{0, 0, std::int32_t(file.header.height), std::int32_t(file.header.width)});
    Image img(area, n);
    // An empty clipped area returns at once, before the merged data is opened.
    if (area.empty()) return img;
    psd::MergedImage merged(source, file);
    std::vector<std::uint8_t> buf(std::size_t(merged.channelFormat().rowBytes()));
    for (int c = 0; c <= n; ++c) {
        if (c == n && !alpha) break;
        // Channel c's rows start at row c * height of the stored planes; a ZIP reader that has
        // already passed this channel's first wanted row is opened afresh to read it.
        if (merged.planes().nextRow() >
                std::uint32_t(c) * file.header.height + std::uint32_t(area.top) &&
            (merged.compression() == psd::Compression::Zip ||
             merged.compression() == psd::Compression::ZipPrediction))
            merged = psd::MergedImage(source, file);
        // Samples land interleaved: channel c starts at offset c of the first pixel.
        readMergedChannel(merged, c, area, file.header.depth, img.row(area.top) + c,
                          std::size_t(img.width() * img.stride()), std::size_t(img.stride()), buf);
    }
    if (!alpha) {
        // Writes 1 into the alpha slot of each pixel.
        for (std::size_t i = std::size_t(n); i < img.data().size(); i += std::size_t(img.stride()))
            img.data()[i] = 1.0f;
    } else if (unmatte) {
        for (std::size_t i = 0; i < img.data().size(); i += std::size_t(img.stride())) {
            const float a = img.data()[i + std::size_t(n)];
            for (int c = 0; c < n; ++c) {
                float& v = img.data()[i + std::size_t(c)];
                // Inverts v = c a + (1 - a): with a = 0.5 and stored 0.75, (0.75 - 0.5) / 0.5
                // gives 0.5; zero alpha gives 0.
                v = a > 0 ? std::clamp((v - (1 - a)) / a, 0.0f, 1.0f) : 0.0f;
            }
        }
    }
    return img;
}

void readMergedChannel(psd::MergedImage& merged, int channel, const Rect& area, std::uint16_t depth,
                       float* first, std::size_t rowStride, std::size_t pixelStride,
                       std::vector<std::uint8_t>& row) {
    for (std::int32_t y = area.top; y < area.bottom; ++y, first += rowStride) {
        merged.readRow(std::uint16_t(channel), std::uint32_t(y), row);
        storedSamples(row.data(), area.left, area.right - area.left, depth, first, pixelStride);
    }
}

void matteOnWhite(Image& image) {
    const int n = image.channels();
    for (std::size_t i = 0; i < image.data().size(); i += std::size_t(image.stride())) {
        // Alpha is clamped so each result lies between the colour and white.
        const float a = std::clamp(image.data()[i + std::size_t(n)], 0.0f, 1.0f);
        for (int c = 0; c < n; ++c) {
            float& v = image.data()[i + std::size_t(c)];
            v = v * a + (1 - a);
        }
    }
}

}  // namespace typhalor::composite
