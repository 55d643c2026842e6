#pragma once

#include <cstddef>
#include <deque>

#include "composite/image.h"
#include "psd/vector_path.h"

// Coverage operations: vector paths into coverage, blur, and the distance-based grow and
// shrink that strokes and spreads need.
namespace typhalor::composite {

// The path's coverage over `region` with anti-aliased edges (exact area coverage). Subpaths
// of a component are filled together (even-odd); components combine by their
// operation (combine, subtract, intersect, exclude), starting from empty, or from full when
// the path says its fill starts with every pixel; `invert` is applied last.
Plane rasterizePath(const psd::VectorPath& path, const Rect& region);

// A blur of about Gaussian shape with standard deviation `sigma` (three box passes); the plane
// keeps its rect, and values outside it count as its outside value.
void blur(Plane& plane, double sigma);
// The same, exact in the plane's columns within `needed` only (the others are left part-way):
// for a caller that reads no other column, which need not pay for them.
void blur(Plane& plane, double sigma, const Rect& needed);

// Blurs lately done, given again when the same plane (bit for bit), sigma and columns come
// back: the text-mixing fit draws each region once for every mixing it tries, and a shadow's
// shape mostly stays the same between them. Holds a few megabytes at most; one per compositor,
// not shared between threads.
class BlurCache {
public:
    // The blur of `plane` into it when kept; false (plane untouched) when not.
    bool find(Plane& plane, double sigma, const Rect& needed) const;
    void keep(const Plane& input, double sigma, const Rect& needed, const Plane& result);

private:
    struct Entry {
        Plane input, result;
        double sigma;
        Rect needed;
    };
    std::deque<Entry> entries_;
    std::size_t bytes_ = 0;
};

// blur() through the cache.
void blur(Plane& plane, double sigma, const Rect& needed, BlurCache& cache);

// Coverage within `distance` pixels outside the shape (coverage >= `inside` counts as inside),
// anti-aliased at the outer edge; 1 inside the shape, pixels below `inside` keeping at least
// their own coverage. Over the plane's own rect.
Plane grow(const Plane& shape, double distance, float inside = 0.5f);
// A stroke's band of `size` pixels around the shape's anti-aliased edge, as Photoshop draws
// it: outside the edge (1 on and under the shape's pixels, falling off over the pixel at `size`
// from the edge), or inside it (within the shape's coverage).
Plane outerBand(const Plane& shape, double size);
Plane innerBand(const Plane& shape, double size);
// How far each pixel's centre lies from the shape's anti-aliased edge as those bands measure it:
// outside the edge (covered pixels at or below zero), or, with `inward`, inside it. Pixels with
// no edge in the plane get a huge distance.
Plane edgeDistances(const Plane& shape, bool inward);

// The plane moved by (dx, dy) pixels, with bilinear weights for fractions, over `to`.
Plane shift(const Plane& plane, double dx, double dy, const Rect& to);

}  // namespace typhalor::composite
