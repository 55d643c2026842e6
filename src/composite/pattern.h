#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "composite/image.h"
#include "core/byte_reader.h"
#include "psd/psd_file.h"

// The document's patterns ('Patt', 'Pat2', 'Pat3' among the global blocks) and their tiling,
// for pattern overlays, pattern strokes and pattern fill layers.
namespace typhalor::composite {

struct Pattern {
    std::string id;    // what effects and fills name it by (a UUID)
    std::string name;  // for messages
    Image pixels;      // over (0, 0, height, width): the document's colour channels and alpha
};

struct PatternTable {
    std::map<std::string, std::shared_ptr<const Pattern>> byId;
    // Why patterns may be missing: a block that could not be read to its end, a pattern in a
    // colour mode that is not drawn. Told with the layers that name a missing pattern.
    std::vector<std::string> problems;
    std::shared_ptr<const Pattern> find(const std::string& id) const;
};

// Reads the patterns of the document's blocks, converted to its colour channels (a grey
// pattern serves an RGB document too). Reading stops at the first damaged pattern of a block;
// what was read before it is kept. Never raises for what the blocks hold.
PatternTable readPatterns(ByteSource& source, const psd::PsdFile& file);

// How a pattern is laid: its scale (1 = 100 %) and where one tile's top-left corner falls, in
// document pixels.
struct PatternPaint {
    std::shared_ptr<const Pattern> pattern;
    double scale = 1;
    double phaseX = 0, phaseY = 0;  // the tiling's offset ('phase', 'Ofst')
    bool linked = true;             // "Link with Layer": the tiling starts at the layer's corner
};

// Fills every pixel of `img` with the pattern tiled from (originX, originY) and scaled by
// `scale`: colour and alpha, bilinear between the pattern's pixels and wrapping at the tile's
// edges, each pixel sampled at its centre.
void fillPattern(const Pattern& pattern, double scale, double originX, double originY, Image& img);
// The paint over `img`: tiled from the corner of `layerBox` when linked with the layer, else
// from the document's, moved by the phase.
void fillPattern(const PatternPaint& paint, const Rect& layerBox, Image& img);
// An image of the paint over `r` whose alpha is the pattern's times `alpha` (a stroke's band).
Image patterned(const PatternPaint& paint, const Rect& layerBox, const Rect& r, const Plane& alpha);

}  // namespace typhalor::composite
