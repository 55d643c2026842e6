#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "psd/type_data.h"

// A text layer drawn anew from its type data: what the editor writes into the layer's pixels.
// The format code only knows this interface; the renderer (src/render) implements it, and tests
// put their own in its place.
namespace typhalor::psd {

struct TextRaster {
    // Document pixels, tight to the ink (alpha > 0); right == left when nothing is inked.
    std::int32_t top = 0, left = 0, bottom = 0, right = 0;
    // The transparency channel: coverage as the layer's anti-aliasing stores it, row by row.
    std::vector<std::uint8_t> alpha;
    // Each fill colour with its own coverage (same rectangle), in drawing order. A pixel's colour
    // is that of the planes covering it, weighted by their coverage.
    struct Plane {
        TextColor color;
        std::vector<std::uint8_t> coverage;
    };
    std::vector<Plane> planes;
    // Features drawn by rules that were not checked against Photoshop's pixels, one sentence
    // each ("faux bold is drawn by a rule not checked against Photoshop").
    std::vector<std::string> notes;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool empty() const { return width() <= 0 || height() <= 0; }
};

// Either a raster, or the reason the layer cannot be drawn faithfully ("the font 'Futura-Medium'
// is not installed"); the editor then keeps the layer's old pixels and says why.
struct TextRasterOutcome {
    std::optional<TextRaster> raster;
    std::string refusal;
};

class TextRasterizer {
public:
    virtual ~TextRasterizer() = default;
    // Safe to call from several threads at once.
    virtual TextRasterOutcome rasterize(const TypeData& type) = 0;
};

}  // namespace typhalor::psd
