#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "psd/four_cc.h"
#include "psd/layer_pixels.h"
#include "psd/psd_file.h"
#include "psd/text_raster.h"

// A text layer's new pixels, as Photoshop stores text layers: the transparency channel holds
// the coverage, the colour channels the run colours in the document's colour mode and depth
// (at every alpha level; outside the ink the fill colour of a one-colour layer, 0 otherwise),
// compressed as Photoshop compresses layer channels of that depth.
namespace typhalor::psd {

struct TextLayerPixels {
    Rect rect;
    // Channel id to its data as the file holds it: the compression field, then the data.
    std::map<std::int16_t, std::vector<std::uint8_t>> channels;
    // Channels whose every sample is the same (the text's one colour): id to that sample's
    // bytes, so that what draws the layer again need not unpack them.
    std::map<std::int16_t, std::vector<std::uint8_t>> flat;
    // Conversions made by rules not checked against Photoshop's pixels.
    std::vector<std::string> notes;
};

// The colour channel ids of a document's mode: 0-2 for RGB, 0 for greyscale, 0-3 for CMYK.
// Raises RuntimeError (5) naming the mode for the others, whose text layers are not drawn.
std::vector<std::int16_t> colourChannels(ColorMode mode);

// Channel values 0..1 as the file stores them for a fill colour in a document's mode (CMYK
// channels hold 1 - ink, as Photoshop stores them).
std::vector<double> storedColour(const TextColor& color, ColorMode mode);

// The layer's channels from a raster. Raises RuntimeError (5) for a colour mode or depth the
// editor does not draw text in.
TextLayerPixels encodeTextRaster(const TextRaster& raster, const Header& header);

// Colour channels of `rect` all in one colour, the transparency left out: a colour change
// keeps the coverage Photoshop drew and repaints only the colour.
TextLayerPixels repaintTextColour(const Rect& rect, const TextColor& color, const Header& header);

}  // namespace typhalor::psd
