#pragma once

#include <algorithm>
#include <array>

// The plain colour conversions of Photoshop's documents (no colour profile), written once for
// the text layers' colours, the text pixel writer and the compositor. Values are 0..1.
namespace typhalor::psd {

// Grey from RGB, weighed as Photoshop's plain conversion weighs the channels (Rec. 601 luma).
constexpr double greyOf(double r, double g, double b) {
    return 0.299 * r + 0.587 * g + 0.114 * b;
}

// RGB to CMYK ink by the plain formula: as much black as the lightest channel allows, the rest
// in the three colours; black itself is black ink alone.
inline std::array<double, 4> cmykInkOf(double r, double g, double b) {
    const double k = 1 - std::max({r, g, b});
    if (k >= 1) return {0, 0, 0, 1};
    return {(1 - r - k) / (1 - k), (1 - g - k) / (1 - k), (1 - b - k) / (1 - k), k};
}

// CMYK ink to RGB by the same formula, backwards.
constexpr std::array<double, 3> rgbOfCmykInk(double c, double m, double y, double k) {
    return {(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
}

}  // namespace typhalor::psd
