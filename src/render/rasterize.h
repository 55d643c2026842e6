#pragma once

#include <array>
#include <cstdint>

#include "psd/text_raster.h"
#include "render/glyph_cache.h"
#include "render/layout.h"

// Draws a laid-out text into document pixels: every glyph outline (and rule) is mapped through
// the layer transform at full precision and filled with FreeType's exact-area coverage, one
// plane per fill colour; the planes are then composited into the transparency channel,
// quantised as the layer's anti-aliasing mode stores it, and cropped to the ink.
namespace typhalor::render {

class FaceCache;

// Raises CannotRender when the drawing would cover more than `maxPixels` pixels. Glyphs come
// from `glyphs` where it has them (drawn and kept there otherwise).
psd::TextRaster rasterize(const TextLayout& layout, const std::array<double, 6>& transform,
                          psd::AntiAlias antiAlias, FaceCache& faces, std::uint64_t maxPixels,
                          GlyphCache& glyphs = GlyphCache::shared());

// The stored alpha of a coverage (0..255) for an anti-aliasing mode: smooth and strong keep 16
// levels above zero, the others 15, none keeps two (0 and 255).
std::uint8_t quantise(std::uint8_t coverage, psd::AntiAlias antiAlias);

}  // namespace typhalor::render
