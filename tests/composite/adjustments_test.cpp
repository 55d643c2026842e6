#include "composite/adjustments.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "composite/compositor.h"
#include "core/byte_writer.h"
#include "doc_builder.h"
#include "drawn_doc.h"
#include "psd/descriptor.h"
#include "psd/psd_file.h"

namespace typhalor::composite {
namespace {

using testing::draw;
using testing::Px;
using testing::px;
using testing::TestDoc;
using testing::TestLayer;

// Big-endian 16-bit values, as the binary adjustment blocks hold them.
std::string shorts(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s.push_back(char((v >> 8) & 0xff));
        s.push_back(char(v & 0xff));
    }
    return s;
}

std::string floats(std::initializer_list<float> values) {
    std::string s;
    for (float v : values) {
        const auto u = std::bit_cast<std::uint32_t>(v);
        for (int b = 3; b >= 0; --b) s.push_back(char((u >> (8 * b)) & 0xff));
    }
    return s;
}

psd::DescriptorValue integer(std::int64_t v) {
    psd::DescriptorValue d;
    d.kind = psd::value_kind::Integer;
    d.integer = v;
    return d;
}

std::string descriptorBlock(const psd::Descriptor& d) {
    std::vector<std::uint8_t> out;
    ByteWriter(out).u32(16);
    psd::writeDescriptor(out, d);
    return std::string(out.begin(), out.end());
}

psd::Descriptor descriptor(std::vector<std::pair<const char*, psd::DescriptorValue>> items) {
    psd::Descriptor d;
    d.classId = psd::DescriptorId::code("null");
    for (auto& [key, v] : items) testing::add(d, key, std::move(v));
    return d;
}

// Levels: 29 records of input floor and ceiling, output floor and ceiling, gamma x 100; the
// first is the master.
std::string levelsBlock(std::array<int, 5> master, std::array<int, 5> red = {0, 255, 0, 255, 100}) {
    std::string s = shorts({2});
    for (int i = 0; i < 29; ++i) {
        const auto& r = i == 0 ? master : i == 1 ? red : std::array<int, 5>{0, 255, 0, 255, 100};
        s += shorts({r[0], r[1], r[2], r[3], r[4]});
    }
    return s;
}

// Hue/saturation: colorize, its hue, saturation and lightness, the master's, and six neutral
// colour ranges.
std::string hueBlock(bool colorize, std::array<int, 3> c, std::array<int, 3> master) {
    std::string s = shorts({2});
    s += char(colorize ? 1 : 0);
    s += char(0);
    s += shorts({c[0], c[1], c[2], master[0], master[1], master[2]});
    const int ranges[6][4] = {{315, 345, 15, 45},   {15, 45, 75, 105},    {75, 105, 135, 165},
                              {135, 165, 195, 225}, {195, 225, 255, 285}, {255, 285, 315, 345}};
    for (const auto& r : ranges) s += shorts({r[0], r[1], r[2], r[3], 0, 0, 0});
    return s;
}

// A gradient map from black to `to` (RGB 0..255), without transparency stops' effect.
std::string gradientMapBlock(std::array<int, 3> to) {
    std::string s = shorts({1}) + std::string(2, '\0');
    s += std::string(4, '\0');  // an empty name
    s += shorts({2});
    for (int i = 0; i < 2; ++i) {
        s += shorts({0, i == 0 ? 0 : 4096, 0, 50, 0});
        const auto c = i == 0 ? std::array<int, 3>{0, 0, 0} : to;
        s += shorts({c[0] * 257, c[1] * 257, c[2] * 257, 0, 0});
    }
    s += shorts({2, 0, 0, 0, 50, 255, 0, 4096, 0, 50, 255});
    s += shorts({2, 4096, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    return s;
}

// The colour of a pixel under one adjustment layer, over one of `below`.
TestLayer adjustment(const std::string& key, const std::string& data) {
    TestLayer a = testing::solidLayer("adjustment", {0, 0, 0, 0}, {0, 0, 0});
    a.blocks.push_back({key, data});
    return a;
}

// Each kind's published rule, worked by hand for one colour: the kinds no fixture shows
// (vibrance, colour balance, photo filter, channel mixer, black & white, selective colour) and
// the ones whose fitted details the fixtures measure.
TEST(Adjustments, EachKindFollowsItsRule) {
    const struct {
        const char* what;
        std::string key, data;
        std::array<std::uint8_t, 3> below;
        Px expected;
    } cases[] = {
        {"invert", "nvrt", "", {51, 102, 204}, {204, 153, 51, 255}},
        // Four steps: 100 x 4 / 256 = 1.56 is step 1, shown as 85; 200 is step 3, 255.
        {"posterize", "post", shorts({4, 0}), {100, 200, 30}, {85, 255, 0, 255}},
        // Luminosity 0.3 x 200 + 0.59 x 100 + 0.11 x 50 = 124.5: a half level under 125 rounds
        // down, under it; over 124.
        {"threshold under", "thrs", shorts({125, 0}), {200, 100, 50}, {0, 0, 0, 255}},
        {"threshold over", "thrs", shorts({124, 0}), {200, 100, 50}, {255, 255, 255, 255}},
        // Input 50..200 stretched to 0..255: 110 -> 60 / 150 x 255 = 102.
        {"levels", "levl", levelsBlock({50, 200, 0, 255, 100}), {110, 50, 230}, {102, 0, 255, 255}},
        // The red channel's own record, then the master: red 100 -> 200 -> (200 - 50) x 255 / 150.
        {"levels by channel",
         "levl",
         levelsBlock({50, 200, 0, 255, 100}, {0, 127, 0, 255, 100}),
         {100, 110, 110},
         {255, 102, 102, 255}},
        // Two points (input 64 -> 0, input 192 -> 255): a straight line between them.
        {"curves",
         "curv",
         std::string(1, '\0') + shorts({1, 0, 1, 2, 0, 64, 255, 192}),
         {96, 32, 250},
         {64, 0, 255, 255}},
        // One stop up through gamma 2.2: ((100 / 255)^2.2 x 2)^(1 / 2.2) x 255 = 137.3.
        {"exposure",
         "expA",
         shorts({1}) + floats({1.0f, 0.0f, 1.0f}),
         {100, 0, 255},
         {137, 0, 255, 255}},
        {"legacy brightness", "brit", shorts({20, 0, 127, 0}), {100, 0, 250}, {120, 20, 255, 255}},
        // Red turned by 120 degrees is green.
        {"hue", "hue2", hueBlock(false, {0, 0, 0}, {120, 0, 0}), {255, 0, 0}, {0, 255, 0, 255}},
        // Saturation -100 leaves the HSL lightness: (255 + 0) / 2.
        {"saturation",
         "hue2",
         hueBlock(false, {0, 0, 0}, {0, -100, 0}),
         {255, 0, 0},
         {128, 128, 128, 255}},
        // Colorized blue at the grey's lightness 100 / 255: HSL (240, 1, 0.39) = 0, 0, 200.
        {"colorize",
         "hue2",
         hueBlock(true, {240, 100, 0}, {0, 0, 0}),
         {100, 100, 100},
         {0, 0, 200, 255}},
        // Monochrome, grey = 100 % green.
        {"channel mixer",
         "mixr",
         shorts({2, 1, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         {10, 200, 30},
         {200, 200, 200, 255}},
        // Full red through a red filter at full density: what is not red is taken out.
        {"photo filter",
         "phfl",
         shorts({2, 0, 65535, 0, 0, 0}) + shorts({0, 100}) + std::string(2, '\0'),
         {200, 100, 50},
         {200, 0, 0, 255}},
        // Midtones +100 towards red on mid grey: weight 0.7 adds 0.7 of full scale to red.
        {"colour balance",
         "blnc",
         shorts({0, 0, 0, 100, 0, 0, 0, 0, 0}) + std::string(2, '\0'),
         {128, 128, 128},
         {255, 128, 128, 255}},
        // Black to red mapped by the grey 100.
        {"gradient map", "grdm", gradientMapBlock({255, 0, 0}), {100, 100, 100}, {100, 0, 0, 255}},
        // Reds + 100 % cyan on 200, 0, 0 (a red of weight 200 / 255): absolute, the whole
        // weight of cyan, which takes all of its red.
        {"selective colour",
         "selc",
         shorts({1, 1}) + shorts({0, 0, 0, 0, 100, 0, 0, 0}) + std::string(8 * 8, '\0'),
         {200, 0, 0},
         {0, 0, 0, 255}},
        // Relative: in proportion to the cyan there, 55 / 255: 200 - 200 x 55 / 255 = 156.9.
        {"selective colour relative",
         "selc",
         shorts({1, 0}) + shorts({0, 0, 0, 0, 100, 0, 0, 0}) + std::string(8 * 8, '\0'),
         {200, 0, 0},
         {157, 0, 0, 255}},
        // The default weights: red 40 %, yellow 60 %: 255, 255, 0 is 0 + 255 x 0.6.
        {"black & white red",
         "blwh",
         descriptorBlock(descriptor({})),
         {255, 0, 0},
         {102, 102, 102, 255}},
        {"black & white yellow",
         "blwh",
         descriptorBlock(descriptor({{"Yllw", integer(20)}})),
         {255, 255, 0},
         {51, 51, 51, 255}},
        // Saturation -100 leaves the luminosity: 0.3 x 200 + 0.59 x 100 = 119.
        {"vibrance's saturation",
         "vibA",
         descriptorBlock(descriptor({{"Strt", integer(-100)}})),
         {200, 100, 0},
         {119, 119, 119, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDoc doc;
        doc.layers = {testing::solidLayer("below", {0, 0, 8, 8}, c.below),
                      adjustment(c.key, c.data)};
        const auto d = draw(doc);
        EXPECT_EQ(px(d->image, 3, 3), c.expected);
        EXPECT_TRUE(d->compositor->notes().empty()) << d->compositor->notes().front();
    }
}

// Vibrance raises the saturation of dull colours more than that of vivid ones, and leaves
// greys alone.
TEST(Adjustments, VibranceFavoursDullColours) {
    const auto chroma = [](std::array<std::uint8_t, 3> c) {
        TestDoc doc;
        doc.layers = {
            testing::solidLayer("below", {0, 0, 8, 8}, c),
            adjustment("vibA", descriptorBlock(descriptor({{"vibrance", integer(100)}})))};
        const Px p = px(draw(doc)->image, 1, 1);
        return double(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]})) /
               double(std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}));
    };
    EXPECT_GT(chroma({140, 120, 120}), 1.5);
    EXPECT_LT(chroma({250, 20, 20}), 1.1);
    TestDoc grey;
    grey.layers = {testing::solidLayer("below", {0, 0, 8, 8}, {90, 90, 90}),
                   adjustment("vibA", descriptorBlock(descriptor({{"vibrance", integer(100)}})))};
    EXPECT_EQ(px(draw(grey)->image, 1, 1), (Px{90, 90, 90, 255}));
}

// An adjustment changes what lies below it and nothing else: within its mask, faded by its
// opacity and fill, in its blend mode, only within its clipping base when clipped, within its
// group unless the group passes through, and never the transparency.
TEST(Adjustments, ApplyWithinMasksOpacityModeClipAndGroup) {
    const auto invert = [] { return adjustment("nvrt", ""); };
    const auto red = [] { return testing::solidLayer("red", {0, 0, 8, 8}, {200, 0, 0}); };
    {
        // The left half of the mask only; opacity 128 of 255 fades it.
        TestLayer a = invert();
        a.hasMask = true;
        a.maskRect = {0, 0, 8, 4};
        a.maskValues.assign(32, 255);
        a.opacity = 128;
        TestDoc doc;
        doc.layers = {red(), a};
        const auto d = draw(doc);
        // 200 + 128 / 255 x (55 - 200) = 127.2; 0 + 128 / 255 x 255 = 128.
        EXPECT_EQ(px(d->image, 1, 1), (Px{127, 128, 128, 255}));
        EXPECT_EQ(px(d->image, 6, 1), (Px{200, 0, 0, 255}));
    }
    {
        // Multiply: the inverted colour multiplied into the one below: 200 x 55 / 255 = 43.
        TestLayer a = invert();
        a.blend = "mul ";
        TestDoc doc;
        doc.layers = {red(), a};
        EXPECT_EQ(px(draw(doc)->image, 1, 1), (Px{43, 0, 0, 255}));
    }
    {
        // Clipped to a square in the middle: the red around it keeps its colour.
        TestLayer square = testing::solidLayer("square", {2, 2, 6, 6}, {0, 0, 200});
        TestLayer a = invert();
        a.clipping = 1;
        TestDoc doc;
        doc.layers = {red(), square, a};
        const auto d = draw(doc);
        EXPECT_EQ(px(d->image, 3, 3), (Px{255, 255, 55, 255}));
        EXPECT_EQ(px(d->image, 0, 0), (Px{200, 0, 0, 255}));
    }
    for (const char* mode : {"pass", "norm"}) {
        // In a group: a pass-through group's adjustment reaches the red below the group; a
        // Normal group's only its own square.
        TestLayer square = testing::solidLayer("square", {2, 2, 6, 6}, {0, 0, 200});
        TestDoc doc;
        doc.layers = {red()};
        for (TestLayer& l : testing::group("g", mode, {square, invert()}))
            doc.layers.push_back(std::move(l));
        const auto d = draw(doc);
        SCOPED_TRACE(mode);
        EXPECT_EQ(px(d->image, 3, 3), (Px{255, 255, 55, 255}));
        const Px outside = std::string(mode) == "pass" ? Px{55, 255, 255, 255} : Px{200, 0, 0, 255};
        EXPECT_EQ(px(d->image, 0, 0), outside);
    }
    {
        // A layer clipped to an adjustment layer is drawn within the adjustment's mask.
        TestLayer a = invert();
        a.hasMask = true;
        a.maskRect = {0, 0, 8, 4};
        a.maskValues.assign(32, 255);
        TestLayer blue = testing::solidLayer("blue", {0, 0, 8, 8}, {0, 0, 255});
        blue.clipping = 1;
        TestDoc doc;
        doc.layers = {red(), a, blue};
        const auto d = draw(doc);
        EXPECT_EQ(px(d->image, 1, 1), (Px{0, 0, 255, 255}));
        EXPECT_EQ(px(d->image, 6, 1), (Px{200, 0, 0, 255}));
        EXPECT_TRUE(d->compositor->notes().empty());
        // At half opacity the clipped layer does not fade with it: said so.
        doc.layers[1].opacity = 128;
        EXPECT_EQ(draw(doc)->compositor->notes(),
                  std::vector<std::string>{"layer 2 'adjustment': the layers clipped to it are "
                                           "drawn without its opacity and mode"});
    }
    {
        // Over transparency and half coverage: the colour changes, the alpha does not.
        TestDoc doc;
        doc.layers = {testing::solidLayer("half", {0, 0, 4, 8}, {200, 0, 0}, 128), invert()};
        const auto d = draw(doc);
        EXPECT_EQ(px(d->image, 1, 1), (Px{55, 255, 255, 128}));
        EXPECT_EQ(px(d->image, 1, 6), (Px{0, 0, 0, 0}));
    }
}

// Blocks that cannot be read, and kinds not drawn, are notes naming the layer; nothing
// crashes and the layers below are drawn as they are.
TEST(Adjustments, WhatIsNotAppliedIsNoted) {
    const struct {
        std::string key, data, note;
    } cases[] = {
        {"levl", std::string(4, '\0'),
         "layer 2 'adjustment': its adjustment ('levl') cannot be read"},
        {"curv", std::string(1, '\0') + shorts({1, 0, 1, 40}),
         "layer 2 'adjustment': its adjustment ('curv') cannot be read"},
        {"post", shorts({1}), "layer 2 'adjustment': its adjustment ('post') cannot be read"},
        {"grdm", shorts({1, 0}) + shorts({0x7fff, 0xffff}),
         "layer 2 'adjustment': its adjustment ('grdm') cannot be read"},
        {"phfl", shorts({3, 0, 0, 0, 0, 0, 0, 0, 25}) + std::string(2, '\0'),
         "layer 2 'adjustment': the adjustment Photo Filter is not applied (its colour in the XYZ "
         "form is not read)"},
        {"clrL", std::string(8, '\0'),
         "layer 2 'adjustment': the adjustment Color Lookup is not applied (its lookup table is "
         "not read)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        TestDoc doc;
        doc.layers = {testing::solidLayer("below", {0, 0, 8, 8}, {10, 20, 30}),
                      adjustment(c.key, c.data)};
        const auto d = draw(doc);
        EXPECT_EQ(px(d->image, 1, 1), (Px{10, 20, 30, 255}));
        const auto notes = d->compositor->notes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].substr(0, c.note.size()), c.note);
    }
}

}  // namespace
}  // namespace typhalor::composite
