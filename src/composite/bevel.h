#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "composite/blend.h"
#include "composite/contour.h"
#include "composite/image.h"

// Bevel and emboss: a height field made from the layer's shape, its slopes lit from the
// effect's light, the light drawn as a highlight and a shadow over the shape's edges. Also the
// shape burst a gradient stroke follows.
namespace typhalor::composite {

struct Bevel {
    enum class Style { Inner, Outer, Emboss, Pillow, Stroke } style = Style::Inner;
    enum class Technique { Smooth, ChiselHard, ChiselSoft } technique = Technique::Smooth;
    double depth = 1;  // 1 = 100 %
    bool up = true;    // direction
    double size = 5;   // pixels
    double soften = 0;
    double angle = 120, altitude = 30;  // degrees: where the light comes from, and how high
    Contour gloss;                      // maps the lit value
    std::optional<Contour> contour;     // the profile of the height ('useShape')
    double contourRange = 1;            // 0..1 of the height the contour spans
    BlendMode highlightMode = BlendMode::Screen, shadowMode = BlendMode::Multiply;
    std::vector<float> highlightColour, shadowColour;
    float highlightOpacity = 0.75f, shadowOpacity = 0.75f;

    // How far from a pixel the shape decides its height: what must be read around the area
    // drawn. Outer bevels, embosses and stroke embosses draw that far beyond the shape too.
    std::int32_t reach() const;
};

// The bevel's light over `shape.rect()`: how strongly the highlight and the shadow show at each
// pixel (0..1), and where the effect lies (the shape for an inner bevel, around it for an outer
// one, both for an emboss; the stroke's band, `stroke`, for a stroke emboss).
struct BevelLight {
    Plane highlight, shadow, area;
};
BevelLight lightBevel(const Bevel& b, const Plane& shape, const Plane* stroke);

// Draws the highlight and the shadow over `canvas` (the layer already drawn on it), each in its
// mode and at `opacity` times its own: within the layer's pixels the layer's transparency is
// kept, as Photoshop keeps it; beyond them they are drawn as a layer of their own would be.
void drawBevel(const Bevel& b, const BevelLight& light, ColourModel model, Image& canvas,
               const Plane* clip, float opacity);

// Signed distance of each pixel's centre from the shape's anti-aliased edge (positive inside),
// measured as strokes measure it, within +-`limit`.
Plane signedEdgeDistance(const Plane& shape, float limit);

// A Gaussian blur of standard deviation `sigma`: exact up to ExactBlurSigma, three box passes
// beyond, whose error is small against so wide a blur and whose cost does not grow with it.
constexpr double ExactBlurSigma = 8;
void gaussianBlur(Plane& plane, double sigma);

}  // namespace typhalor::composite
