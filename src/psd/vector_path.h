#pragma once

#include <cstdint>
#include <vector>

#include "core/byte_reader.h"
#include "psd/psd_file.h"

// The path of a vector mask (tagged block 'vmsk' or 'vsms'): subpaths of Bézier knots, their
// points in document pixels.
namespace typhalor::psd {

struct PathPoint {
    double x = 0;
    double y = 0;
};

struct Knot {
    PathPoint before;  // control point of the curve arriving at the anchor
    PathPoint anchor;
    PathPoint after;  // control point of the curve leaving it
};

// How a subpath combines with the shape built so far (stored in its length record, beyond
// the published layout): a new shape component with an operation, or -1, another subpath of
// the component before (its subpaths are filled together, even-odd).
namespace path_operation {
inline constexpr int Exclude = 0, Combine = 1, Subtract = 2, Intersect = 3, SameComponent = -1;
}

struct Subpath {
    bool closed = true;
    int operation = path_operation::Combine;
    std::vector<Knot> knots;
};

struct VectorPath {
    bool invert = false;
    bool notLinked = false;
    bool disabled = false;
    // The initial fill rule record: the path starts with every pixel filled.
    bool fillStartsWithAll = false;
    std::vector<Subpath> subpaths;
};

// Reads the block's path records. Points are stored as fractions of the document's height and
// width (8.24 fixed point); they are scaled to pixels here. Raises FormatError for a knot
// outside a subpath, a subpath with fewer knots than it announced, or an unknown record.
VectorPath readVectorPath(ByteSource& source, const TaggedBlock& block, std::uint32_t width,
                          std::uint32_t height);

}  // namespace typhalor::psd
