#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "composite/text_mixing.h"

// Photoshop's blend modes and the compositing of one layer's pixels over a backdrop.
namespace typhalor::composite {

enum class BlendMode {
    PassThrough,  // groups only: the children blend with what lies below the group
    Normal,
    Dissolve,
    Darken,
    Multiply,
    ColorBurn,
    LinearBurn,
    DarkerColor,
    Lighten,
    Screen,
    ColorDodge,
    LinearDodge,
    LighterColor,
    Overlay,
    SoftLight,
    HardLight,
    VividLight,
    LinearLight,
    PinLight,
    HardMix,
    Difference,
    Exclusion,
    Subtract,
    Divide,
    Hue,
    Saturation,
    Color,
    Luminosity,
};

// The key of a layer record or section divider ("norm", "mul ", "pass"...).
std::optional<BlendMode> blendModeFromKey(std::string_view key);
// The value of a descriptor's blend mode enum ('BlnM': "Nrml", "Mltp", "linearBurn"...).
std::optional<BlendMode> blendModeFromEnum(std::string_view value);
// Photoshop's name for the mode: "Normal", "Color Burn", ...
const char* blendModeName(BlendMode mode);
// Whether the mode takes fill opacity into the blend rather than fading its result with it
// (Color Burn, Linear Burn, Color Dodge, Linear Dodge, Linear Light, Vivid Light, Hard Mix and
// Difference).
bool fillInBlend(BlendMode mode);

// How the colour channels of a document are to be read when a mode needs hue, saturation or
// luminosity. Separable modes work channel by channel in every model.
enum class ColourModel { Rgb, Grey, Cmyk, Lab };

// B(Cb, Cs): the blend of a backdrop colour b and a source colour s (n channels) into out,
// before any alpha. Separable modes apply Photoshop's per-channel formula; Hue, Saturation,
// Color and Luminosity use luminosity 0.3 R + 0.59 G + 0.11 B in RGB (CMYK: on the stored,
// inverted C, M and Y, with K from the backdrop, or from the source for Luminosity); Darker and
// Lighter Color pick the colour of lower or higher luminosity (CMYK: that of C, M and Y times K),
// the backdrop on a tie.
void blendColour(BlendMode mode, ColourModel model, int n, const float* b, const float* s,
                 float* out);

// Composites one row of source pixels over a row of backdrop pixels, both `n` colour channels
// and an alpha each. The source's alpha is multiplied by `opacity` and, when given, by the
// per-pixel `coverage`. `x0`, `y` place the row in the document (Dissolve's pattern). With
// `text` the source is a text layer's, mixed with the backdrop as the document mixes text (a
// text edge at coverage a gives encode(a decode(text) + (1 - a) decode(backdrop))). `fill` is
// the layer's fill opacity: it fades the result as opacity does, except in Color Burn, Linear
// Burn, Color Dodge, Linear Dodge, Linear Light, Vivid Light, Hard Mix and Difference, where it
// fades the source within the blend.
void compositeRow(BlendMode mode, ColourModel model, int n, float* dst, const float* src,
                  std::int64_t count, float opacity, const float* coverage, std::int32_t x0,
                  std::int32_t y, const TextMixing* text = nullptr, float fill = 1.0f);

}  // namespace typhalor::composite
