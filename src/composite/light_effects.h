#pragma once

#include <vector>

#include "composite/blend.h"
#include "composite/image.h"
#include "composite/scene.h"

// The effects that light and shade a layer from its shape: the outer glow beneath it, and above
// it the satin, the inner glow and the inner shadow, each as an image of its colour whose alpha
// is the effect's strength, for the compositor to blend in the effect's mode and opacity.
namespace typhalor::composite {

struct EffectImage {
    BlendMode mode = BlendMode::Normal;
    float opacity = 1;
    Image image;
};

// The contour applied to each value of the plane.
void applyContour(Plane& plane, const Contour& contour);
// Noise of `amount` (0..1): each value lowered by up to `amount` of itself, by a pattern fixed
// to the document's pixels (so that regions drawn apart agree); `seed` tells effects apart.
void applyNoise(Plane& plane, double amount, std::uint32_t seed);

// Each effect's strength over `to`, from the layer's shape, which must cover `to` grown by the
// effect's reach (the shape is taken as nothing outside its plane).
// Inner effects are limited to the shape when `withinShape`.
Plane innerShadowStrength(const InnerShadow& s, const Plane& shape, const Rect& to,
                          bool withinShape);
Plane glowStrength(const Glow& g, const Plane& shape, const Rect& to, bool withinShape);
Plane satinStrength(const Satin& s, const Plane& shape, const Rect& to, bool withinShape);

// The outer glows, drawn beneath the layer; and the satins, inner glows and inner shadows
// above it, in that order.
std::vector<EffectImage> outerLight(const Effects& fx, const Plane& shape, const Rect& to,
                                    int channels);
// With `withinShape` false the strengths are not limited to the shape: for mixing them into
// the layer's own pixels, whose transparency then limits them.
std::vector<EffectImage> innerLight(const Effects& fx, const Plane& shape, const Rect& to,
                                    int channels, bool withinShape = true);

// Whether the inner effects are mixed into the layer's pixels (mixInnerLight) rather than drawn
// above them: Photoshop keeps them within the layer's pixels, a half-covered edge pixel taking
// the whole effect at half its coverage ('inner shadow' of ag-psd-read-write_effects_src.psd).
// With a fill below 100 % the layer's pixels fade and its interior effects do not, unless it
// blends them as a group; those are drawn above it.
bool mixesInnerLight(const SceneLayer& l);
bool hasInnerLight(const Effects& fx);
// Each satin, inner glow and inner shadow blended into the colour of `img` (the layer's pixels,
// its transparency left as it is).
void mixInnerLight(const Effects& fx, const Plane& shape, Image& img, ColourModel model);

}  // namespace typhalor::composite
