// Writes a large document of the kind templates are: a 3500 x 5000 RGB canvas with a background,
// eight shapes (discs and rounded panels with soft edges) and, on each, the layer effects
// designers use: drop and inner shadows, outer and inner glows, bevel and emboss, satin,
// strokes and overlays. `typhalor-cli render` of it is the compositor's benchmark with effects:
//   bin/effects_document OUT.psd
// (docs/benchmarks.md, "Render with effects").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "doc_builder.h"

namespace {

using namespace typhalor;
using namespace typhalor::testing;

// A disc or rounded rectangle of one colour with an anti-aliased edge.
TestLayer shapeLayer(const std::string& name, psd::Rect r, std::array<std::uint8_t, 3> rgb,
                     double cornerRadius) {
    // Starts from a solid layer of the colour and rewrites only byte 3 of each pixel, so the
    // colour channels stay as solidLayer set them and the shape lives entirely in the alpha
    // channel.
    TestLayer l = solidLayer(name, r, rgb);
    const double w = r.width(), h = r.height();
    // The radius is capped at half the shorter side: an odd panel asks for 500 on a 1000 x 1500
    // rectangle and gets min(500, 500) = 500, so its short ends are full half-discs.
    const double radius = std::min(cornerRadius, std::min(w, h) / 2);
    for (std::int32_t y = 0; y < r.height(); ++y) {
        for (std::int32_t x = 0; x < r.width(); ++x) {
            // Coverage is sampled at the pixel centre, hence the half-pixel offsets.
            const double px = x + 0.5, py = y + 0.5;
            // dx is how far the centre lies outside the straight band [radius, w - radius], and
            // zero inside it; with radius 120, px = 10.5 gives dx = 109.5.
            const double dx = std::max({radius - px, 0.0, px - (w - radius)});
            const double dy = std::max({radius - py, 0.0, py - (h - radius)});
            // Distance to the rounded edge plus half a pixel: in the straight bands dx = dy = 0,
            // so inside = radius + 0.5 and the pixel is opaque; a centre exactly on the curve
            // gives 0.5, and lround(127.5) stores 128.
            const double inside = radius - std::hypot(dx, dy) + 0.5;
            const double a = std::clamp(inside, 0.0, 1.0);
            // RGBA rows are width * 4 bytes, row-major.
            l.rgba[(std::size_t(y) * std::size_t(r.width()) + std::size_t(x)) * 4 + 3] =
                std::uint8_t(std::lround(a * 255));
        }
    }
    return l;
}

// Builds one effect descriptor whose class id is the four-character kind; 'enab' is always added
// first as true, then the given keys in the order listed.
psd::Descriptor effect(const char* kind,
                       std::initializer_list<std::pair<const char*, psd::DescriptorValue>> keys) {
    psd::Descriptor d;
    d.classId = psd::DescriptorId::code(kind);
    add(d, "enab", boolean(true));
    for (const auto& [k, v] : keys) add(d, k, v);
    return d;
}

// Components are passed on a 0 to 255 scale and wrapped as an object value.
psd::DescriptorValue colour(std::array<double, 3> rgb) {
    return object(rgbColour(rgb));
}

// Every panel gets the same eight effects; only the angle a = 30 + 20 * i differs, from 30 for
// panel 0 to 170 for panel 7.
std::string allEffects(int i) {
    const double a = 30.0 + 20.0 * i;
    std::vector<std::pair<std::string, psd::Descriptor>> fx;
    // The shadows and the bevel each carry their own 'lagl' angle with 'uglg' false; the satin
    // below uses a fixed 19 instead of a.
    fx.push_back({"DrSh", effect("DrSh", {{"Md  ", enumerated("BlnM", "Mltp")},
                                          {"Clr ", colour({0, 0, 0})},
                                          {"Opct", unitFloat("#Prc", 60)},
                                          {"uglg", boolean(false)},
                                          {"lagl", unitFloat("#Ang", a)},
                                          {"Dstn", unitFloat("#Pxl", 25)},
                                          {"Ckmt", unitFloat("#Pxl", 10)},
                                          {"blur", unitFloat("#Pxl", 40)}})});
    fx.push_back({"IrSh", effect("IrSh", {{"Md  ", enumerated("BlnM", "Mltp")},
                                          {"Clr ", colour({0, 0, 0})},
                                          {"Opct", unitFloat("#Prc", 50)},
                                          {"uglg", boolean(false)},
                                          {"lagl", unitFloat("#Ang", a)},
                                          {"Dstn", unitFloat("#Pxl", 12)},
                                          {"Ckmt", unitFloat("#Pxl", 0)},
                                          {"blur", unitFloat("#Pxl", 20)}})});
    fx.push_back({"OrGl", effect("OrGl", {{"Md  ", enumerated("BlnM", "Scrn")},
                                          {"Clr ", colour({255, 240, 180})},
                                          {"Opct", unitFloat("#Prc", 75)},
                                          {"GlwT", enumerated("BETE", "SfBL")},
                                          {"Ckmt", unitFloat("#Pxl", 0)},
                                          {"blur", unitFloat("#Pxl", 30)},
                                          {"Inpr", unitFloat("#Prc", 50)}})});
    fx.push_back({"IrGl", effect("IrGl", {{"Md  ", enumerated("BlnM", "Scrn")},
                                          {"Clr ", colour({255, 255, 200})},
                                          {"Opct", unitFloat("#Prc", 75)},
                                          {"GlwT", enumerated("BETE", "SfBL")},
                                          {"glwS", enumerated("IGSr", "SrcE")},
                                          {"Ckmt", unitFloat("#Pxl", 0)},
                                          {"blur", unitFloat("#Pxl", 15)},
                                          {"Inpr", unitFloat("#Prc", 50)}})});
    fx.push_back({"ebbl", effect("ebbl", {{"hglM", enumerated("BlnM", "Scrn")},
                                          {"hglC", colour({255, 255, 255})},
                                          {"hglO", unitFloat("#Prc", 75)},
                                          {"sdwM", enumerated("BlnM", "Mltp")},
                                          {"sdwC", colour({0, 0, 0})},
                                          {"sdwO", unitFloat("#Prc", 75)},
                                          {"bvlT", enumerated("bvlT", "SfBL")},
                                          {"bvlS", enumerated("BESl", "InrB")},
                                          {"uglg", boolean(false)},
                                          {"lagl", unitFloat("#Ang", a)},
                                          {"Lald", unitFloat("#Ang", 30)},
                                          {"srgR", unitFloat("#Prc", 100)},
                                          {"blur", unitFloat("#Pxl", 18)},
                                          {"bvlD", enumerated("BESs", "In  ")},
                                          {"Sftn", unitFloat("#Pxl", 2)}})});
    fx.push_back({"ChFX", effect("ChFX", {{"Md  ", enumerated("BlnM", "Mltp")},
                                          {"Clr ", colour({40, 20, 80})},
                                          {"AntA", boolean(true)},
                                          {"Invr", boolean(true)},
                                          {"Opct", unitFloat("#Prc", 40)},
                                          {"lagl", unitFloat("#Ang", 19)},
                                          {"Dstn", unitFloat("#Pxl", 30)},
                                          {"blur", unitFloat("#Pxl", 35)}})});
    fx.push_back({"FrFX", effect("FrFX", {{"Styl", enumerated("FStl", "OutF")},
                                          {"PntT", enumerated("FrFl", "SClr")},
                                          {"Md  ", enumerated("BlnM", "Nrml")},
                                          {"Opct", unitFloat("#Prc", 100)},
                                          {"Sz  ", unitFloat("#Pxl", 8)},
                                          {"Clr ", colour({250, 250, 250})}})});
    fx.push_back({"SoFi", effect("SoFi", {{"Md  ", enumerated("BlnM", "Ovrl")},
                                          {"Opct", unitFloat("#Prc", 30)},
                                          {"Clr ", colour({200, 60, 40})}})});
    // The string returned here is what main attaches to the layer under 'lfx2'.
    return effectsBlock(fx);
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the output path; anything else prints usage and exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: effects_document OUT.psd\n");
        return 2;
    }
    TestDoc doc;
    doc.width = 3500;
    doc.height = 5000;
    // Rect fields run top, left, bottom, right, so {0, 0, 5000, 3500} covers the whole 3500-wide,
    // 5000-high canvas.
    doc.layers.push_back(solidLayer("Background", {0, 0, 5000, 3500}, {236, 230, 220}));
    for (int i = 0; i < 8; ++i) {
        // Two columns and four rows: the columns start at x 150 and 1850, the rows at y 150, 1350,
        // 2550 and 3750; with 1500 x 1000 panels the last reaches 3350 x 4750, inside the canvas,
        // with 200-pixel gaps.
        const std::int32_t left = 150 + (i % 2) * 1700, top = 150 + (i / 2) * 1200;
        const psd::Rect r{top, left, top + 1000, left + 1500};
        // Channels stay within a byte for every i: panel 7 is (200, 190, 95).
        const std::array<std::uint8_t, 3> rgb{std::uint8_t(60 + 20 * i), std::uint8_t(120 + 10 * i),
                                              std::uint8_t(200 - 15 * i)};
        // Odd panels get round ends (radius 500 capped as above), even ones 120-pixel corners.
        TestLayer l = shapeLayer("panel " + std::to_string(i + 1), r, rgb, i % 2 ? 500.0 : 120.0);
        l.blocks.push_back({"lfx2", allEffects(i)});
        doc.layers.push_back(std::move(l));
    }
    // The merged image is plain white, 3 bytes per pixel with no alpha, 52,500,000 bytes; it is
    // not drawn from the layers.
    doc.merged.assign(std::size_t(doc.width) * doc.height * 3, 255);
    std::ofstream out(argv[1], std::ios::binary);
    const std::string bytes = doc.build();
    // The whole document is built in memory first, then written in one call.
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    // Checked after close, so a failure to open, write or flush all end here with exit status 1.
    if (!out) {
        std::fprintf(stderr, "effects_document: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
