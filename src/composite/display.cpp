/*
 * Turns document images into what a screen shows and measures how far two images differ. toRgba8
 * maps each pixel from the document's colour mode to 8-bit RGBA, taking indexed colours from the
 * palette in the colour mode data. readMergedImage reads the stored merged image one channel plane
 * at a time into an Image, adding alpha when mergedHasAlpha finds an extra channel, and can undo
 * the white matte that matteOnWhite applies. compare rounds both images to 8-bit levels and
 * reports PSNR, the share of pixels within one level and the largest difference.
 */
#include "composite/display.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "composite/colour.h"
#include "psd/errors.h"
#include "psd/image_resources.h"

namespace typhalor::composite {
namespace {

std::uint8_t byte(double v) {
    // Rounds to the nearest of 256 levels: 0.5 gives lround(127.5) = 128. Values out of range
    // saturate.
    return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

float level(float v, std::uint16_t depth) {
    // 32-bit samples are linear, so they pass through the sRGB curve before scaling; the level is
    // not rounded here.
    if (depth == 32) v = linearToSrgb(v);
    return std::clamp(v, 0.0f, 1.0f) * 255.0f;
}

std::vector<std::uint8_t> palette(ByteSource& source) {
    // The colour mode data follows the 26-byte header: 256 reds, greens and blues.
    ByteReader r(source, 26, source.size());
    const std::uint32_t n = r.u32();
    // A length under 768 means there is no full palette; the empty result makes toRgba8 show the
    // index as grey.
    if (n < 768) return {};
    return r.bytes(768);
}

}  // namespace

bool savedWithComposite(ByteSource& source, const psd::PsdFile& file) {
    // Version information: a u32 version, then whether the merged image is a real composite.
    const auto res = psd::findImageResource(source, file, 0x0421);
    // A missing or too short resource counts as a real composite.
    if (!res || res->size < 5) return true;
    ByteReader r(source, res->dataOffset(), res->dataOffset() + res->size);
    r.skip(4);
    return r.u8() != 0;
}

bool mergedHasAlpha(const psd::PsdFile& file, bool layerCountNegative) {
    // Alpha exists only when the layer count was negative and the header lists more channels than
    // colourChannelsOf gives for the mode, as with RGB stored in 4 channels.
    return layerCountNegative &&
           int(file.header.channels) > colourChannelsOf(file.header.mode, file.header.channels);
}

Rgba8 toRgba8(const Image& image, ByteSource& source, const psd::PsdFile& file) {
    Rgba8 out;
    out.width = std::int32_t(image.width());
    out.height = std::int32_t(image.height());
    out.pixels.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
    const std::vector<std::uint8_t> pal =
        file.header.mode == psd::ColorMode::Indexed ? palette(source) : std::vector<std::uint8_t>{};
    const int n = image.channels();
    const bool linear = file.header.depth == 32;
    std::uint8_t* o = out.pixels.data();
    const float* p = image.data().data();
    for (std::size_t i = 0, count = std::size_t(out.width) * std::size_t(out.height); i < count;
         ++i, p += image.stride(), o += 4) {
        double rgb[3] = {0, 0, 0};
        // A channel the image lacks reads as 0; 32-bit values go through the sRGB curve, and other
        // values are only clamped.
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
                // The 0..1 samples are mapped back to L from 0 to 100 and to a and b from -128 to
                // 127.
                labToRgb(v(0) * 100.0, v(1) * 255.0 - 128.0, v(2) * 255.0 - 128.0, rgb);
                break;
            case psd::ColorMode::Indexed:
                if (pal.size() == 768) {
                    const std::size_t k = std::size_t(std::lround(v(0) * 255.0));
                    // The palette holds 256 reds, then 256 greens, then 256 blues, so channel c of
                    // index k sits at c * 256 + k.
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
        // Alpha sits at index n, after the colour channels, and is clamped by byte without the
        // sRGB curve.
        o[3] = byte(p[n]);
    }
    return out;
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
    // The region is clipped to the document, so a region reaching beyond it reads only the
    // overlap.
    const Rect area = intersect(
        region, Rect{0, 0, std::int32_t(file.header.height), std::int32_t(file.header.width)});
    Image img(area, n);
    psd::MergedImage merged(source, file);
    std::vector<std::uint8_t> buf(std::size_t(merged.channelFormat().rowBytes()));
    const std::uint16_t depth = file.header.depth;
    for (int c = 0; c <= n; ++c) {
        // c == n is the alpha plane, read only when it is present.
        if (c == n && !alpha) break;
        // Zip data reads only forward. If the reader has already passed this channel's first
        // needed row (planes are stored back to back, height rows each), it is reopened from the
        // start.
        if (merged.planes().nextRow() >
                std::uint32_t(c) * file.header.height + std::uint32_t(area.top) &&
            (merged.compression() == psd::Compression::Zip ||
             merged.compression() == psd::Compression::ZipPrediction))
            merged = psd::MergedImage(source, file);
        for (std::int32_t y = area.top; y < area.bottom; ++y) {
            merged.readRow(std::uint16_t(c), std::uint32_t(y), buf);
            // Only columns left..right of each row are converted and written at the image's stride
            // into channel c.
            storedSamples(buf.data(), area.left, area.right - area.left, depth, img.row(y) + c,
                          std::size_t(img.stride()));
        }
    }
    if (!alpha) {
        for (std::size_t i = std::size_t(n); i < img.data().size(); i += std::size_t(img.stride()))
            img.data()[i] = 1.0f;
    } else if (unmatte) {
        for (std::size_t i = 0; i < img.data().size(); i += std::size_t(img.stride())) {
            const float a = img.data()[i + std::size_t(n)];
            for (int c = 0; c < n; ++c) {
                float& v = img.data()[i + std::size_t(c)];
                // Inverts colour = c a + (1 - a): a stored 0.8 at a = 0.5 gives (0.8 - 0.5) / 0.5
                // = 0.6. Fully transparent pixels get colour 0.
                v = a > 0 ? std::clamp((v - (1 - a)) / a, 0.0f, 1.0f) : 0.0f;
            }
        }
    }
    return img;
}

void matteOnWhite(Image& image) {
    const int n = image.channels();
    for (std::size_t i = 0; i < image.data().size(); i += std::size_t(image.stride())) {
        // Alpha is clamped to 0..1 before mixing; the colour itself is not clamped.
        const float a = std::clamp(image.data()[i + std::size_t(n)], 0.0f, 1.0f);
        for (int c = 0; c < n; ++c) {
            float& v = image.data()[i + std::size_t(c)];
            v = v * a + (1 - a);
        }
    }
}

Agreement compare(const Image& a, const Image& b, bool withAlpha, std::uint16_t depth) {
    Agreement out;
    if (a.rect() != b.rect() || a.channels() != b.channels())
        throw RuntimeError(err::InvalidProcedureCall, "images of different shapes compared");
    const int n = a.channels() + (withAlpha ? 1 : 0);
    double sum = 0;
    std::int64_t within = 0, values = 0;
    for (std::size_t i = 0; i < a.data().size(); i += std::size_t(a.stride())) {
        bool ok = true;
        for (int c = 0; c < n; ++c) {
            // Both values are rounded to whole levels first, so any difference above one level
            // marks the pixel as outside withinOneLevel.
            const float la = std::round(level(a.data()[i + std::size_t(c)], depth));
            const float lb = std::round(level(b.data()[i + std::size_t(c)], depth));
            const float d = std::fabs(la - lb);
            sum += double(d) * d;
            ++values;
            out.maxDifference = std::max(out.maxDifference, int(d));
            if (d > 1) ok = false;
        }
        within += ok;
        ++out.pixels;
    }
    const double mse = values ? sum / double(values) : 0;
    out.psnr =
        mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : std::numeric_limits<double>::infinity();
    // An empty image counts as wholly within one level.
    out.withinOneLevel = out.pixels ? double(within) / double(out.pixels) : 1.0;
    return out;
}

}  // namespace typhalor::composite
