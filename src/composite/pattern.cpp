#include "composite/pattern.h"

#include <algorithm>
#include <cmath>

#include "composite/colour.h"
#include "psd/channel_codec.h"
#include "psd/samples.h"

namespace typhalor::composite {
namespace {

// The most pixels one pattern may have: 4096 x 4096, beyond any preset and most user patterns,
// keeps a hostile file from asking gigabytes of a few packed bytes.
constexpr std::int64_t MaxPatternPixels = std::int64_t{4096} * 4096;

// Colour channels of a pattern's image mode (the header's numbering); 0 when not drawn.
int channelsOfMode(std::uint32_t mode) {
    switch (mode) {
        case 1:  // greyscale
        case 8:  // duotone: its one channel
            return 1;
        case 3:  // RGB
        case 9:  // Lab
            return 3;
        case 4:  // CMYK
            return 4;
        default:  // bitmap, indexed, multichannel
            return 0;
    }
}

const char* modeName(std::uint32_t mode) {
    switch (mode) {
        case 0:
            return "bitmap";
        case 2:
            return "indexed colour";
        case 7:
            return "multichannel";
        default:
            return "another colour mode";
    }
}

std::string utf16Name(ByteReader& r) {
    const std::uint32_t count = r.u32();
    if (count > r.remaining() / 2) r.fail("a name of " + std::to_string(count) + " characters");
    std::string out;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t c = r.u16();
        if (c == 0) continue;
        // Names are for messages: anything beyond ASCII is shown as '?'.
        out.push_back(c < 0x80 ? char(c) : '?');
    }
    return out;
}

// One pattern, from the reader over its record (after the length). Returns false with `why`
// when the pattern is well formed but not drawn.
bool readPattern(ByteReader& r, const psd::PsdFile& file, Pattern& p, std::string& why) {
    const std::uint32_t version = r.u32();
    if (version != 1) r.fail("pattern version " + std::to_string(version));
    const std::uint32_t mode = r.u32();
    const std::int64_t height = r.u16(), width = r.u16();
    p.name = utf16Name(r);
    const std::uint8_t idLength = r.u8();
    const std::vector<std::uint8_t> id = r.bytes(idLength);
    p.id.assign(id.begin(), id.end());
    const int patternChannels = channelsOfMode(mode);
    const int docChannels = colourChannelsOf(file.header.mode, file.header.channels);
    const bool sameMode =
        std::uint32_t(file.header.mode) == mode ||
        (channelsOfMode(std::uint32_t(file.header.mode)) == 1 && patternChannels == 1);
    const bool greyInRgb = patternChannels == 1 && file.header.mode == psd::ColorMode::RGB;
    if (patternChannels == 0) {
        why = std::string("it is in ") + modeName(mode) + ", which is not drawn";
        return false;
    }
    if (!sameMode && !greyInRgb) {
        why = "its colour mode is not the document's";
        return false;
    }
    if (width == 0 || height == 0 || width * height > MaxPatternPixels) {
        why = "its size of " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels is not drawn";
        return false;
    }

    // The image: a virtual memory array of channels, each with its own rectangle.
    const std::uint32_t vmaVersion = r.u32();
    if (vmaVersion != 3) r.fail("pattern image version " + std::to_string(vmaVersion));
    ByteReader vma = r.sub(r.u32());
    const std::int32_t top = vma.i32(), left = vma.i32();
    vma.skip(8);
    const std::uint32_t slots = vma.u32();
    p.pixels = Image(Rect{0, 0, std::int32_t(height), std::int32_t(width)}, docChannels);
    // Opaque unless the pattern has a transparency plane.
    for (std::size_t i = std::size_t(docChannels); i < p.pixels.data().size();
         i += std::size_t(p.pixels.stride()))
        p.pixels.data()[i] = 1.0f;
    // Slots: the colour channels, unused ones up to `slots`, then the transparency (the "user
    // mask" slot) and a sheet mask, which is not drawn.
    for (std::uint32_t slot = 0; slot < std::uint64_t(slots) + 2; ++slot) {
        if (vma.u32() == 0) continue;  // not written
        const std::uint32_t length = vma.u32();
        if (length == 0) continue;
        ByteReader ch = vma.sub(length);
        ch.skip(4);  // the depth, repeated below
        const std::int32_t t = ch.i32(), l = ch.i32(), b = ch.i32(), rt = ch.i32();
        const std::uint16_t depth = ch.u16();
        const std::uint8_t compression = ch.u8();
        int target = -1;
        if (slot < std::uint32_t(patternChannels))
            target = int(slot);
        else if (slot == slots)
            target = docChannels;
        if (target < 0) continue;
        if (depth != 8 && depth != 16 && depth != 32) {
            why = "a channel of " + std::to_string(depth) + " bits is not drawn";
            return false;
        }
        if (depth != 32 && file.header.depth == 32) {
            why = "its channels are not of the document's 32 bits";
            return false;
        }
        if (compression > 3) ch.fail("compression " + std::to_string(compression));
        const Rect plane = intersect(Rect{t - top, l - left, b - top, rt - left}, p.pixels.rect());
        if (plane.empty() || plane.height() != std::int64_t(b) - t ||
            plane.width() != std::int64_t(rt) - l)
            ch.fail("a channel outside the pattern");
        const psd::PlaneFormat format{std::uint32_t(plane.width()), std::uint32_t(plane.height()),
                                      depth, file.header.psb()};
        const std::vector<std::uint8_t> data =
            psd::decodePlane(ch.sub(ch.remaining()), psd::Compression(compression), format);
        const std::size_t rowBytes = std::size_t(format.rowBytes());
        for (std::int32_t y = plane.top; y < plane.bottom; ++y) {
            const std::uint8_t* row = data.data() + std::size_t(y - plane.top) * rowBytes;
            if (target == 0 && greyInRgb && !sameMode) {
                for (int c = 0; c < docChannels; ++c)
                    psd::storedSamples(row, 0, plane.width(), depth, p.pixels.at(plane.left, y) + c,
                                       std::size_t(p.pixels.stride()));
            } else {
                psd::storedSamples(row, 0, plane.width(), depth,
                                   p.pixels.at(plane.left, y) + target,
                                   std::size_t(p.pixels.stride()));
            }
        }
    }
    return true;
}

}  // namespace

std::shared_ptr<const Pattern> PatternTable::find(const std::string& id) const {
    const auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
}

PatternTable readPatterns(ByteSource& source, const psd::PsdFile& file) {
    PatternTable table;
    for (const psd::TaggedBlock& b : file.globalBlocks) {
        if (b.key != "Patt" && b.key != "Pat2" && b.key != "Pat3") continue;
        ByteReader r(source, b.dataOffset, b.dataEnd());
        try {
            while (r.remaining() >= 4) {
                const std::uint64_t start = r.position();
                ByteReader one = r.sub(r.u32());
                // Each pattern is padded to a multiple of four bytes.
                const std::uint64_t padded = (r.position() - start + 3) / 4 * 4;
                r.seek(std::min(r.end(), start + padded));
                Pattern p;
                std::string why;
                try {
                    if (readPattern(one, file, p, why)) {
                        std::string id = p.id;
                        table.byId[id] = std::make_shared<Pattern>(std::move(p));
                    } else {
                        table.problems.push_back("the pattern '" + p.name + "': " + why);
                    }
                } catch (const RuntimeError& e) {
                    // A damaged pattern; its length still says where the next one starts.
                    table.problems.push_back("the pattern '" + p.name + "' cannot be read (" +
                                             e.description() + ")");
                }
            }
        } catch (const RuntimeError& e) {
            table.problems.push_back("the patterns ('" + b.key.str() + "') cannot be read (" +
                                     e.description() + ")");
        }
    }
    return table;
}

void fillPattern(const Pattern& pattern, double scale, double originX, double originY, Image& img) {
    const Image& src = pattern.pixels;
    const int n = img.channels();
    if (src.empty() || src.channels() != n) return;
    const std::int64_t w = src.width(), h = src.height();
    scale = std::max(scale, 0.01);
    // Photoshop's scaled tiling lies further on than a plain centre-to-centre mapping: by 0.37
    // of a tile pixel at 81 % (ag-psd-read_pattern_src.psd, fitted to a tenth of a pixel), taken
    // as growing with the scale's departure from 100 %, where the tiling is exact.
    const double lead = 1.6 * (1.0 / scale - 1.0);
    const auto wrap = [](std::int64_t v, std::int64_t size) {
        v %= size;
        return v < 0 ? v + size : v;
    };
    const Rect& r = img.rect();
    std::vector<float> acc(std::size_t(n) + 1);
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        const double v = (y + 0.5 - originY) / scale - 0.5 + lead;
        const double fy = std::floor(v);
        const float wy = float(v - fy);
        const std::int32_t y0 = std::int32_t(wrap(std::int64_t(fy), h));
        const std::int32_t y1 = std::int32_t(wrap(std::int64_t(fy) + 1, h));
        float* out = img.row(y);
        for (std::int32_t x = r.left; x < r.right; ++x, out += img.stride()) {
            const double u = (x + 0.5 - originX) / scale - 0.5 + lead;
            const double fx = std::floor(u);
            const float wx = float(u - fx);
            const std::int32_t x0 = std::int32_t(wrap(std::int64_t(fx), w));
            const std::int32_t x1 = std::int32_t(wrap(std::int64_t(fx) + 1, w));
            // Mixed with their alpha, so that transparent pixels lend no colour.
            std::fill(acc.begin(), acc.end(), 0.0f);
            const std::pair<const float*, float> taps[] = {{src.at(x0, y0), (1 - wx) * (1 - wy)},
                                                           {src.at(x1, y0), wx * (1 - wy)},
                                                           {src.at(x0, y1), (1 - wx) * wy},
                                                           {src.at(x1, y1), wx * wy}};
            for (const auto& [p, weight] : taps) {
                const float a = p[n] * weight;
                for (int c = 0; c < n; ++c) acc[std::size_t(c)] += p[c] * a;
                acc[std::size_t(n)] += a;
            }
            const float a = acc[std::size_t(n)];
            for (int c = 0; c < n; ++c) out[c] = a > 0 ? acc[std::size_t(c)] / a : 0.0f;
            out[n] = a;
        }
    }
}

void fillPattern(const PatternPaint& paint, const Rect& layerBox, Image& img) {
    if (!paint.pattern) return;
    // Linked or not, the tiling starts at the document's corner: the link keeps the pattern
    // where it lay when the layer was moved, which the file does not record (the overlay of
    // ag-psd-read_pattern_src.psd, linked, on a layer at (3, 59), starts at (0, 0)).
    (void)layerBox;
    fillPattern(*paint.pattern, paint.scale, paint.phaseX, paint.phaseY, img);
}

Image patterned(const PatternPaint& paint, const Rect& layerBox, const Rect& r,
                const Plane& alpha) {
    Image img(r, paint.pattern ? paint.pattern->pixels.channels() : 0);
    fillPattern(paint, layerBox, img);
    const int n = img.channels();
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        float* p = img.row(y) + n;
        for (std::int32_t x = r.left; x < r.right; ++x, p += img.stride()) *p *= alpha.value(x, y);
    }
    return img;
}

}  // namespace typhalor::composite
