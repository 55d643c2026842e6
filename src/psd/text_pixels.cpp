#include "psd/text_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/rounding.h"
#include "core/runtime_error.h"
#include "psd/channel_codec.h"

namespace typhalor::psd {

namespace {

[[noreturn]] void cannotDraw(const std::string& why) {
    throw RuntimeError(err::InvalidProcedureCall, why);
}

double luminance(double r, double g, double b) {
    return 0.299 * r + 0.587 * g + 0.114 * b;
}

// The colour as RGB 0..1, whatever its type.
std::array<double, 3> asRgb(const TextColor& c) {
    const auto& v = c.components;
    if (c.type == 0 && v.size() >= 1) return {v[0], v[0], v[0]};
    if (c.type == 1 && v.size() >= 3) return {v[0], v[1], v[2]};
    if (c.type == 2 && v.size() >= 4)
        return {(1 - v[0]) * (1 - v[3]), (1 - v[1]) * (1 - v[3]), (1 - v[2]) * (1 - v[3])};
    cannotDraw("a fill colour of an unknown kind (" + std::to_string(c.type) + ")");
}

// Samples of one channel: 0..1 values to the depth's bytes, big-endian.
class Samples {
public:
    explicit Samples(std::uint16_t depth) : depth_(depth) {}
    void put(std::vector<std::uint8_t>& out, double v) const {
        v = v > 0 ? std::min(v, 1.0) : 0.0;  // NaN to 0
        if (depth_ == 8) {
            out.push_back(static_cast<std::uint8_t>(roundHalfAway(v * 255)));
        } else if (depth_ == 16) {
            const auto s = static_cast<std::uint16_t>(roundHalfAway(v * 32768));
            out.push_back(static_cast<std::uint8_t>(s >> 8));
            out.push_back(static_cast<std::uint8_t>(s));
        } else {
            const float f = static_cast<float>(v);
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            for (int shift = 24; shift >= 0; shift -= 8)
                out.push_back(static_cast<std::uint8_t>(bits >> shift));
        }
    }

private:
    std::uint16_t depth_;
};

void requireDepth(const Header& h) {
    if (h.depth != 8 && h.depth != 16 && h.depth != 32)
        cannotDraw("text is not drawn in a document of " + std::to_string(h.depth) +
                   " bits per channel");
}

// 32-bit documents hold linear light; colours come as the colour picker shows them (sRGB).
double toLinear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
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
            return {luminance(rgb[0], rgb[1], rgb[2])};
        }
        case ColorMode::CMYK: {
            if (color.type == 2 && color.components.size() >= 4)
                return {1 - color.components[0], 1 - color.components[1], 1 - color.components[2],
                        1 - color.components[3]};
            const auto rgb = asRgb(color);
            const double k = 1 - std::max({rgb[0], rgb[1], rgb[2]});
            if (k >= 1) return {1, 1, 1, 0};
            return {1 - (1 - rgb[0] - k) / (1 - k), 1 - (1 - rgb[1] - k) / (1 - k),
                    1 - (1 - rgb[2] - k) / (1 - k), 1 - k};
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
    const bool linear = header.depth == 32;
    const auto convert = [&](double v) { return linear ? toLinear(v) : v; };

    std::vector<std::vector<double>> colours;
    for (const auto& p : raster.planes) {
        colours.push_back(storedColour(p.color, header.mode));
        for (double& v : colours.back()) {
            if (linear && v > 0 && v < 1 && out.notes.empty())
                out.notes.push_back(
                    "the colour is stored in linear light, as 32-bit documents hold it, by a "
                    "rule not checked against Photoshop");
            v = convert(v);
        }
    }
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
    std::vector<double> colour = storedColour(color, header.mode);
    if (header.depth == 32)
        for (double& v : colour) v = toLinear(v);
    TextLayerPixels out;
    out.rect = rect;
    const std::size_t area =
        rect.empty() ? 0 : static_cast<std::size_t>(rect.width() * rect.height());
    const Samples samples(header.depth);
    for (std::size_t c = 0; c < ids.size(); ++c) {
        std::vector<std::uint8_t> one;
        samples.put(one, colour[c]);
        std::vector<std::uint8_t> plane;
        plane.reserve(area * one.size());
        for (std::size_t i = 0; i < area; ++i) plane.insert(plane.end(), one.begin(), one.end());
        out.channels[ids[c]] = encode(header, rect, plane);
        out.flat[ids[c]] = std::move(one);
    }
    return out;
}

std::uint64_t fingerprint(std::span<const std::uint8_t> bytes, std::uint64_t seed) {
    std::uint64_t h = seed ? seed : 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::vector<std::uint8_t> encodeRenderMark(const RenderMark& mark) {
    std::vector<std::uint8_t> out;
    ByteWriter(out).be(1, 4).be(mark.typeTool, 8).be(mark.pixels, 8);
    return out;
}

std::optional<RenderMark> decodeRenderMark(std::span<const std::uint8_t> data) {
    if (data.size() < 20) return std::nullopt;
    MemorySource source(data);
    ByteReader r(source);
    if (r.u32() != 1) return std::nullopt;
    RenderMark m;
    m.typeTool = r.u64();
    m.pixels = r.u64();
    return m;
}

}  // namespace typhalor::psd
