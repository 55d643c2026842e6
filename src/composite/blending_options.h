#pragma once

#include <vector>

#include "composite/blend.h"
#include "composite/image.h"
#include "psd/layer_pixels.h"

// The advanced blending options of a layer (Photoshop's Layer Style dialog, "Blending
// Options"): Blend If, knockout, how clipped layers and masks relate to effects, the channels
// the layer may change; and the pixel operations that apply them.
namespace typhalor::composite {

enum class Knockout { None, Shallow, Deep };

struct BlendingOptions {
    // Blend If: grey first, then one range per colour channel; empty when every range passes
    // all values.
    std::vector<psd::BlendingRange> blendIf;
    Knockout knockout = Knockout::None;   // 'knko'
    bool clippedAsGroup = true;           // 'clbl': "Blend Clipped Layers as Group"
    bool transparencyShapes = true;       // 'tsly': "Transparency Shapes Layer"
    bool maskHidesEffects = false;        // 'lmgm': "Layer Mask Hides Effects"
    bool vectorMaskHidesEffects = false;  // 'vmgm': "Vector Mask Hides Effects"
    // Colour channels the layer leaves as they are ('brst': the channels unticked under
    // "Advanced Blending").
    std::vector<int> keptChannels;
};

// How much of a layer pixel `src` shows over the backdrop pixel `dst` (n colour channels and
// alpha each) by the Blend If ranges: for each range, 1 between its black and white sliders,
// 0 beyond them, and linear between the halves of a split slider, on the 0..255 scale. The
// grey range tests the pixel's grey value (RGB: 0.3 R + 0.59 G + 0.11 B). A transparent
// backdrop pixel passes the backdrop's ranges.
float blendIfWeight(const std::vector<psd::BlendingRange>& ranges, ColourModel model, int n,
                    const float* src, const float* dst);

// `layer`'s alpha times the Blend If weight over `backdrop`, where they overlap.
void applyBlendIf(const std::vector<psd::BlendingRange>& ranges, ColourModel model, Image& layer,
                  const Image& backdrop);

// Moves `canvas` towards `target` (same rect) by `weight` per pixel, colour mixed with alpha:
// what a knockout does within the layer's shape.
void mixTowards(Image& canvas, const Image& target, const Plane& weight);

// Puts back the colour channels in `channels` as they were in `before` (same rect), keeping
// the amount of each (colour times alpha) where the alpha has changed.
void keepChannels(const std::vector<int>& channels, const Image& before, Image& canvas);

}  // namespace typhalor::composite
