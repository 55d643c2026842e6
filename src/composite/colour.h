#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "composite/blend.h"
#include "psd/descriptor.h"
#include "psd/type_tool.h"

// Colours as descriptors state them (fill layers, effects), turned into the values a document's
// channels hold, and the document's values turned into what a screen shows.
namespace typhalor::composite {

// A colour as Photoshop's descriptors give it, in 0..1: RGB, grey (0 white .. 1 black, as
// ink), CMYK (ink), HSB or Lab (L 0..100, a and b -128..127).
struct DescribedColour {
    enum class Space { Rgb, Grey, Cmyk, Hsb, Lab } space = Space::Rgb;
    double v[4] = {0, 0, 0, 0};
};

// Reads the colour object of a descriptor ('Clr ': RGBC, Grsc, CMYC, HSBC, LbCl). Raises
// FormatError naming the class when it is none of these (book colours are stored with an
// RGB or Lab fallback Photoshop writes beside them, which is read).
DescribedColour readColour(const psd::Descriptor& colour);

// The colour as the document's channels hold it (see Image: 0..1, CMYK stored inverted; in
// 32-bit documents too the components are the 0..1 values, not linearised).
std::vector<float> documentColour(const DescribedColour& c, psd::ColorMode mode,
                                  std::uint16_t depth, int channels);

// sRGB display values of an RGB triple in 0..1 (sRGB encoded) from Lab (D50).
void labToRgb(double L, double a, double b, double rgb[3]);
void rgbToLab(const double rgb[3], double lab[3]);

ColourModel colourModelOf(psd::ColorMode mode);
// Colour channels a composite has in this mode (grey and duotone 1, RGB and Lab 3, CMYK 4;
// bitmap, indexed and multichannel as their stored channels).
int colourChannelsOf(psd::ColorMode mode, int storedChannels);

// 32-bit documents are linear; their values are shown through the sRGB curve.
float linearToSrgb(float v);
float srgbToLinear(float v);

}  // namespace typhalor::composite
