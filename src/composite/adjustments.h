#pragma once

#include <memory>
#include <string>

#include "composite/blend.h"
#include "composite/image.h"
#include "core/byte_reader.h"
#include "psd/psd_file.h"

// Adjustment layers: the colour function each kind applies, read from its tagged block, and
// the application of it to what lies below the layer.
namespace typhalor::composite {

// One adjustment's colour function: a document colour (n channels, as Image holds them) in,
// the adjusted colour out.
class Adjustment {
public:
    virtual ~Adjustment() = default;
    virtual void apply(const float* in, float* out) const = 0;
};

// What an adjustment layer's blocks give: the function, or why there is none (`whyNot`, a
// phrase for the layer's note: "its lookup table is not read").
struct ReadAdjustment {
    std::shared_ptr<const Adjustment> adjustment;
    std::string whyNot;
    // What is drawn only approximately, for a note: "its colour ranges are approximated".
    std::string approximated;
};

// The four-character key of the record's adjustment block ('levl', 'curv', ...), or empty.
std::string adjustmentKey(const psd::LayerRecord& rec);
// Photoshop's name of the kind ("Levels"); empty for a key that is no adjustment.
std::string adjustmentName(const std::string& key);

// Reads the adjustment of a record whose adjustmentKey() is not empty, for a document of this
// header. A block that cannot be read raises FormatError naming what is wrong.
ReadAdjustment readAdjustment(ByteSource& source, const psd::LayerRecord& rec,
                              const psd::Header& header);

// Applies `a` to the colour of every pixel of `canvas`, its alpha left as it is, the adjusted
// colour blended over the one there in `mode` and faded by `weight` times `coverage` (its
// masks and clip; everywhere when null).
void applyAdjustment(const Adjustment& a, BlendMode mode, ColourModel model, Image& canvas,
                     float weight, const Plane* coverage);

}  // namespace typhalor::composite
