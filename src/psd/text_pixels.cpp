#include "psd/text_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/rounding.h"
#include "core/runtime_error.h"
#include "psd/channel_codec.h"
#include "psd/colour_math.h"
#include "psd/samples.h"

namespace typhalor::psd {

namespace {

[[noreturn]] void cannotDraw(const std::string& why) {
    throw RuntimeError(err::InvalidProcedureCall, why);
}

// The colour as RGB 0..1, whatever its type.
std::array<double, 3> asRgb(const TextColor& c) {
    const auto& v = c.components;
    if (c.type == 0 && v.size() >= 1) return {v[0], v[0], v[0]};
    if (c.type == 1 && v.size() >= 3) return {v[0], v[1], v[2]};
    if (c.type == 2 && v.size() >= 4) return rgbOfCmykInk(v[0], v[1], v[2], v[3]);
    cannotDraw("a fill colour of an unknown kind (" + std::to_string(c.type) + ")");
}

// Samples of one channel: 0..1 values to the depth's bytes, stored as every other writer of
// pixels stores them.
class Samples {
public:
    explicit Samples(std::uint16_t depth) : depth_(depth) {}
    void put(std::vector<std::uint8_t>& out, double v) const {
        const std::size_t at = out.size();
        out.resize(at + depth_ / 8);
        putStoredSample(out.data() + at, static_cast<float>(v), depth_);
    }

private:
    std::uint16_t depth_;
};

void requireDepth(const Header& h) {
    if (h.depth != 8 && h.depth != 16 && h.depth != 32)
        cannotDraw("text is not drawn in a document of " + std::to_string(h.depth) +
                   " bits per channel");
}

// A channel as the layer stores it: the plane `samples`, or, where `uniform` is given, that one
// sample at every pixel (`samples` is then not read).
std::vector<std::uint8_t> encode(const Header& h, const Rect& rect,
                                 const std::vector<std::uint8_t>& samples,
                                 std::span<const std::uint8_t> uniform = {}) {
    PlaneFormat f;
    f.width = static_cast<std::uint32_t>(std::max<std::int64_t>(rect.width(), 0));
    f.height = static_cast<std::uint32_t>(std::max<std::int64_t>(rect.height(), 0));
    f.depth = h.depth;
    f.psb = h.psb();
    if (f.width == 0 || f.height == 0) return {0, 0};  // an empty layer: raw, no data
    Compression c = layerCompressionFor(h.depth);
    if (c != Compression::Rle && !zipAvailable()) c = Compression::Raw;
    const auto encoded = [&](Compression m) {
        return uniform.empty() ? encodePlane(m, f, samples) : encodeUniformPlane(m, f, uniform);
    };
    try {
        return encoded(c);
    } catch (const RuntimeError&) {
        // A row too long for RLE's row counts: raw is always valid.
        return encoded(Compression::Raw);
    }
}

}  // namespace

std::vector<std::int16_t> colourChannels(ColorMode mode) {
    switch (mode) {
        case ColorMode::RGB:
            return {0, 1, 2};
        case ColorMode::Grayscale:
            return {0};
        case ColorMode::CMYK:
            return {0, 1, 2, 3};
        default:
            cannotDraw("text is not drawn in a document of colour mode " +
                       std::to_string(static_cast<int>(mode)));
    }
}

std::vector<double> storedColour(const TextColor& color, ColorMode mode) {
    switch (mode) {
        case ColorMode::RGB: {
            const auto rgb = asRgb(color);
            return {rgb[0], rgb[1], rgb[2]};
        }
        case ColorMode::Grayscale: {
            if (color.type == 0 && !color.components.empty()) return {color.components[0]};
            const auto rgb = asRgb(color);
            return {greyOf(rgb[0], rgb[1], rgb[2])};
        }
        case ColorMode::CMYK: {
            if (color.type == 2 && color.components.size() >= 4)
                return {1 - color.components[0], 1 - color.components[1], 1 - color.components[2],
                        1 - color.components[3]};
            const auto rgb = asRgb(color);
            const auto ink = cmykInkOf(rgb[0], rgb[1], rgb[2]);
            return {1 - ink[0], 1 - ink[1], 1 - ink[2], 1 - ink[3]};
        }
        default:
            colourChannels(mode);  // raises
            return {};
    }
}

TextLayerPixels encodeTextRaster(const TextRaster& raster, const Header& header) {
    requireDepth(header);
    const std::vector<std::int16_t> ids = colourChannels(header.mode);
    TextLayerPixels out;
    if (!raster.empty()) out.rect = {raster.top, raster.left, raster.bottom, raster.right};
    const std::size_t area = raster.empty() ? 0 : raster.alpha.size();
    const Samples samples(header.depth);
    // 32-bit documents too hold the colour's 0..1 values as they are, not linearised: Photoshop
    // stores a fill colour so (docs/composite.md).
    std::vector<std::vector<double>> colours;
    for (const auto& p : raster.planes) colours.push_back(storedColour(p.color, header.mode));
    // Coverage comes in 256 levels, so each channel's samples are looked up from the 256 that
    // the levels give, computed as the pixels would compute them.
    const auto fromLevels = [&](const std::vector<std::uint8_t>& levels, const auto& valueOf,
                                std::int16_t id) {
        std::vector<std::uint8_t> table;
        for (int k = 0; k < 256; ++k) samples.put(table, valueOf(double(k)));
        const std::size_t n = table.size() / 256;
        bool flat = true;
        for (std::size_t k = 1; k < 256 && flat; ++k)
            flat = std::equal(table.begin(), table.begin() + std::ptrdiff_t(n),
                              table.begin() + std::ptrdiff_t(k * n));
        // One colour gives the same sample at every level: the plane is that sample throughout,
        // encoded from the sample (no plane returned).
        if (flat) {
            out.flat[id].assign(table.begin(), table.begin() + std::ptrdiff_t(n));
            return std::vector<std::uint8_t>();
        }
        // 8-bit transparency stores the levels themselves.
        bool levelsAsThey = n == 1;
        for (std::size_t k = 0; k < 256 && levelsAsThey; ++k) levelsAsThey = table[k] == k;
        if (levelsAsThey)
            return std::vector<std::uint8_t>(levels.begin(), levels.begin() + std::ptrdiff_t(area));
        std::vector<std::uint8_t> plane(area * n);
        if (n == 1)
            for (std::size_t i = 0; i < area; ++i) plane[i] = table[levels[i]];
        else
            for (std::size_t i = 0; i < area; ++i)
                std::memcpy(&plane[i * n], &table[levels[i] * n], n);
        return plane;
    };
    // A channel from its plane, or from its one sample where fromLevels found it flat.
    const auto encodeChannel = [&](std::int16_t id, const std::vector<std::uint8_t>& plane) {
        const auto flat = out.flat.find(id);
        return encode(header, out.rect, plane,
                      flat != out.flat.end() ? std::span<const std::uint8_t>(flat->second)
                                             : std::span<const std::uint8_t>());
    };
    out.channels[-1] = encodeChannel(-1, fromLevels(
                                             raster.alpha, [](double a) { return a / 255.0; }, -1));

    for (std::size_t c = 0; c < ids.size(); ++c) {
        std::vector<std::uint8_t> plane;
        if (colours.size() == 1) {
            const double colour = colours[0][c];
            // The weighted mean as the sum over planes makes it (from 0, so -0 comes out 0).
            plane = fromLevels(
                raster.planes[0].coverage,
                [&](double w) { return w > 0 ? (0 + w * colour) / (0 + w) : colour; }, ids[c]);
        } else {
            plane.reserve(area * header.depth / 8);
            for (std::size_t i = 0; i < area; ++i) {
                // The colours of the planes under the pixel, weighted by their coverage;
                // outside the ink 0.
                double sum = 0, weight = 0;
                for (std::size_t p = 0; p < colours.size(); ++p) {
                    const double w = raster.planes[p].coverage[i];
                    sum += w * colours[p][c];
                    weight += w;
                }
                samples.put(plane, weight > 0 ? sum / weight : 0);
            }
        }
        out.channels[ids[c]] = encodeChannel(ids[c], plane);
    }
    return out;
}

TextLayerPixels repaintTextColour(const Rect& rect, const TextColor& color, const Header& header) {
    requireDepth(header);
    const std::vector<std::int16_t> ids = colourChannels(header.mode);
    const std::vector<double> colour = storedColour(color, header.mode);
    TextLayerPixels out;
    out.rect = rect;
    const Samples samples(header.depth);
    for (std::size_t c = 0; c < ids.size(); ++c) {
        // Encoded from the one sample, row by row: no plane of the layer's size is made.
        std::vector<std::uint8_t> one;
        samples.put(one, colour[c]);
        out.channels[ids[c]] = encode(header, rect, {}, one);
        out.flat[ids[c]] = std::move(one);
    }
    return out;
}

}  // namespace typhalor::psd
