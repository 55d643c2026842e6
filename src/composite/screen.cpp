#include "composite/screen.h"

#include <algorithm>
#include <cmath>

#include "composite/colour.h"
#include "psd/image_resources.h"

namespace typhalor::composite {
namespace {

// lround's result, without a library call per sample: floor(x + 0.5) is that, or one more
// when the addition rounded up, which only x below i - 0.5 (exact in a double) tells.
std::uint8_t byte(double v) {
    const double x = std::clamp(v, 0.0, 1.0) * 255.0;
    const auto i = int(x + 0.5);
    return std::uint8_t(x < i - 0.5 ? i - 1 : i);
}

}  // namespace

Rgba8 toRgba8(const Image& image, ByteSource& source, const psd::PsdFile& file) {
    Rgba8 out;
    out.width = std::int32_t(image.width());
    out.height = std::int32_t(image.height());
    out.pixels.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
    const std::vector<std::uint8_t> pal = file.header.mode == psd::ColorMode::Indexed
                                              ? psd::indexedPalette(source, file)
                                              : std::vector<std::uint8_t>{};
    const int n = image.channels();
    const bool linear = file.header.depth == 32;
    std::uint8_t* o = out.pixels.data();
    const float* p = image.data().data();
    for (std::size_t i = 0, count = std::size_t(out.width) * std::size_t(out.height); i < count;
         ++i, p += image.stride(), o += 4) {
        double rgb[3] = {0, 0, 0};
        const auto v = [&](int c) {
            const float x = c < n ? p[c] : 0.0f;
            return double(linear ? linearToSrgb(x) : std::clamp(x, 0.0f, 1.0f));
        };
        switch (file.header.mode) {
            case psd::ColorMode::RGB:
                for (int c = 0; c < 3; ++c) rgb[c] = v(c);
                break;
            case psd::ColorMode::CMYK:
                // Stored inverted: 1 is no ink.
                for (int c = 0; c < 3; ++c) rgb[c] = v(c) * v(3);
                break;
            case psd::ColorMode::Lab:
                labToRgb(v(0) * 100.0, v(1) * 255.0 - 128.0, v(2) * 255.0 - 128.0, rgb);
                break;
            case psd::ColorMode::Indexed:
                if (pal.size() == 768) {
                    const std::size_t k = std::size_t(std::lround(v(0) * 255.0));
                    for (int c = 0; c < 3; ++c) rgb[c] = pal[std::size_t(c) * 256 + k] / 255.0;
                } else {
                    rgb[0] = rgb[1] = rgb[2] = v(0);
                }
                break;
            case psd::ColorMode::Multichannel:
                if (n >= 3) {
                    for (int c = 0; c < 3; ++c) rgb[c] = v(c);
                } else {
                    rgb[0] = rgb[1] = rgb[2] = v(0);
                }
                break;
            default:
                rgb[0] = rgb[1] = rgb[2] = v(0);
                break;
        }
        for (int c = 0; c < 3; ++c) o[c] = byte(rgb[c]);
        o[3] = byte(p[n]);
    }
    return out;
}

}  // namespace typhalor::composite
