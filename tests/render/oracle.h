#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "psd/layer_pixels.h"
#include "render/text_renderer.h"

// Photoshop's stored text-layer pixels as the oracle for the renderer: every text layer of the
// fixtures is drawn from its type data and its ink compared with the ink Photoshop stored.
namespace typhalor::testing {

// An 8-bit transparency plane over a rectangle of document pixels.
struct AlphaPlane {
    psd::Rect rect;
    std::vector<std::uint8_t> alpha;
    std::uint8_t at(std::int64_t x, std::int64_t y) const;  // 0 outside the rectangle
};

// Ink as the comparison counts it: alpha >= 96 of 255 for the overlap, alpha > 0 for the box.
inline constexpr std::uint8_t InkThreshold = 96;
psd::Rect inkBox(const AlphaPlane& p);
// The amount of ink: the sum of alpha, in fully covered pixels.
double inkTotal(const AlphaPlane& p);
double inkOverlap(const AlphaPlane& a, const AlphaPlane& b);  // intersection over union

struct OracleLayer {
    std::string file;
    std::string layer;
    std::string fonts;       // the runs' PostScript names, comma-separated
    std::string substitute;  // the faces drawn instead, where any
    std::string refusal;     // why the renderer did not draw it; empty when it did
    std::string antiAlias;
    AlphaPlane stored, drawn;
    std::array<int, 4> diff{};  // drawn minus stored ink box: left, top, right, bottom
    double overlap = 0;
    double inkStored = 0, inkDrawn = 0;  // inkTotal of each
    // Drawn ink over stored ink, less one: -0.21 is 21 % less ink than Photoshop's.
    double inkDifference() const { return inkStored > 0 ? inkDrawn / inkStored - 1 : 0; }
    // Drawn ink box width minus stored ink box width, in pixels.
    int widthDifference() const { return diff[2] - diff[0]; }
    bool drawnOk() const { return refusal.empty(); }
};

// The metric-compatible faces of the comparison: the production table, plus the Adobe
// "Courier" layer name drawn in Courier New's twin (same advance), to show what it does.
std::map<std::string, std::string> oracleSubstitutes(render::SubstituteFaces faces);

// Every text layer of every PSD/PSB in `dir`, in file order.
std::vector<OracleLayer> compareWithPhotoshop(
    const std::filesystem::path& dir,
    render::SubstituteFaces faces = render::SubstituteFaces::Liberation);

}  // namespace typhalor::testing
