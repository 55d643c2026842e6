#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

#include "composite/compositor.h"
#include "doc_builder.h"
#include "drawn_doc.h"
#include "psd/psd_file.h"

namespace typhalor::composite {
namespace {

using testing::draw;
using testing::Px;
using testing::px;
using testing::TestDoc;
using testing::TestLayer;

TestLayer white() {
    return testing::solidLayer("bg", {0, 0, 8, 8}, {255, 255, 255});
}

// A one-byte setting block as Photoshop writes it: the byte and three of padding.
std::pair<std::string, std::string> setting(const char* key, char value) {
    return {key, std::string{value, 0, 0, 0}};
}

psd::BlendingRange range(std::array<std::uint8_t, 4> source,
                         std::array<std::uint8_t, 4> destination = {0, 0, 255, 255}) {
    return {source, destination};
}

}  // namespace

// The layer fades where its own or the backdrop's values leave the sliders, linearly across a
// split slider; each channel's range tests that channel, the grey range the grey value.
TEST(BlendingOptions, BlendIfFadesTheLayerOutsideItsRanges) {
    const psd::BlendingRange all = range({0, 0, 255, 255});
    const struct {
        const char* what;
        std::array<std::uint8_t, 3> layer, backdrop;
        std::vector<psd::BlendingRange> ranges;
        Px expected;
    } cases[] = {
        {"grey below the black slider",
         {50, 50, 50},
         {255, 255, 255},
         {range({100, 100, 255, 255})},
         {255, 255, 255, 255}},
        {"grey above the black slider",
         {150, 150, 150},
         {255, 255, 255},
         {range({100, 100, 255, 255})},
         {150, 150, 150, 255}},
        {"half way across a split black slider",
         {100, 100, 100},
         {255, 255, 255},
         {range({50, 150, 255, 255})},
         {178, 178, 178, 255}},
        {"above a split white slider's upper half",
         {240, 240, 240},
         {0, 0, 0},
         {range({0, 0, 200, 220})},
         {0, 0, 0, 255}},
        {"the red range alone",
         {20, 200, 200},
         {0, 0, 0},
         {all, range({30, 30, 255, 255})},
         {0, 0, 0, 255}},
        {"a light backdrop beyond the underlying layer's white slider",
         {0, 0, 255},
         {255, 255, 255},
         {range({0, 0, 255, 255}, {0, 0, 128, 128})},
         {255, 255, 255, 255}},
        {"a dark backdrop within it",
         {0, 0, 255},
         {10, 10, 10},
         {range({0, 0, 255, 255}, {0, 0, 128, 128})},
         {0, 0, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestLayer top = testing::solidLayer("top", {0, 0, 8, 8}, c.layer);
        top.blendingRanges = c.ranges;
        TestDoc doc;
        doc.layers = {testing::solidLayer("bg", {0, 0, 8, 8}, c.backdrop), top};
        const auto d = draw(doc);
        EXPECT_EQ(px(d->image, 3, 3), c.expected);
        EXPECT_TRUE(d->compositor->notes().empty()) << d->compositor->notes().front();
    }
}

// A layer with fill 0 and a knockout punches a hole: shallow to the bottom of its group (the
// blue below the group shows, whether the group is isolated or passes through), deep through
// everything to transparency (no background layer here).
TEST(BlendingOptions, KnockoutPunchesToTheBottomOfItsGroupOrThrough) {
    const struct {
        char knockout;
        const char* blend;
        Px expected;
    } cases[] = {
        {0, "norm", {255, 0, 0, 255}},  // none: the red layer shows
        {1, "norm", {0, 0, 255, 255}},  // shallow, isolated group
        {1, "pass", {0, 0, 255, 255}},  // shallow, pass-through group
        {2, "pass", {0, 0, 0, 0}},      // deep: transparency
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, char('0' + c.knockout)) + c.blend);
        TestLayer hole = testing::solidLayer("hole", {2, 2, 6, 6}, {0, 255, 0});
        hole.blocks.push_back({"iOpa", std::string(1, '\0')});
        hole.blocks.push_back(setting("knko", c.knockout));
        TestDoc doc;
        doc.layers = {white(), testing::solidLayer("blue", {0, 0, 8, 4}, {0, 0, 255})};
        for (TestLayer& l : testing::group(
                 "g", c.blend, {testing::solidLayer("red", {0, 0, 8, 8}, {255, 0, 0}), hole}))
            doc.layers.push_back(l);
        const auto d = draw(doc);
        EXPECT_EQ(px(d->image, 3, 3), c.expected);
        EXPECT_EQ(px(d->image, 0, 0), (Px{255, 0, 0, 255}));  // outside the hole
        EXPECT_TRUE(d->compositor->notes().empty()) << d->compositor->notes().front();
    }
}

// Blended as a group (the default), the clipped layer is faded with its base's opacity; not
// so blended, it blends on its own over what lies below, within the base's shape.
TEST(BlendingOptions, ClippedLayersBlendAsAGroupOrEachOnItsOwn) {
    for (const bool asGroup : {true, false}) {
        SCOPED_TRACE(asGroup);
        TestLayer base = testing::solidLayer("base", {0, 0, 8, 4}, {0, 0, 0});
        base.opacity = 128;
        if (!asGroup) base.blocks.push_back(setting("clbl", 0));
        TestLayer clipped = testing::solidLayer("red", {0, 0, 8, 8}, {255, 0, 0});
        clipped.clipping = 1;
        TestDoc doc;
        doc.layers = {white(), base, clipped};
        const auto d = draw(doc);
        EXPECT_EQ(px(d->image, 1, 1), asGroup ? (Px{255, 127, 127, 255}) : (Px{255, 0, 0, 255}));
        EXPECT_EQ(px(d->image, 6, 1), (Px{255, 255, 255, 255}));  // beyond the base
    }
}

psd::Descriptor colourOverlay(std::array<double, 3> rgb) {
    psd::Descriptor d;
    d.classId = psd::DescriptorId::code("SoFi");
    testing::add(d, "enab", testing::boolean(true));
    testing::add(d, "Md  ", testing::enumerated("BlnM", "Nrml"));
    testing::add(d, "Opct", testing::unitFloat("#Prc", 100));
    testing::add(d, "Clr ", testing::object(testing::rgbColour(rgb)));
    return d;
}

psd::Descriptor outsideStroke(std::array<double, 3> rgb) {
    psd::Descriptor d = colourOverlay(rgb);
    d.classId = psd::DescriptorId::code("FrFX");
    testing::add(d, "Styl", testing::enumerated("FStl", "OutF"));
    testing::add(d, "Sz  ", testing::unitFloat("#Pxl", 1));
    return d;
}

// Without "Transparency Shapes Layer" an overlay covers the whole layer, not only its pixels.
TEST(BlendingOptions, TransparencyShapesTheLayersEffectsUnlessTurnedOff) {
    for (const bool shapes : {true, false}) {
        SCOPED_TRACE(shapes);
        TestLayer square = testing::solidLayer("square", {2, 2, 4, 4}, {0, 0, 255});
        square.blocks.push_back(
            {"lfx2", testing::effectsBlock({{"SoFi", colourOverlay({0, 255, 0})}})});
        if (!shapes) square.blocks.push_back(setting("tsly", 0));
        TestDoc doc;
        doc.layers = {white(), square};
        const auto d = draw(doc);
        EXPECT_EQ(px(d->image, 3, 3), (Px{0, 255, 0, 255}));
        EXPECT_EQ(px(d->image, 6, 6), shapes ? (Px{255, 255, 255, 255}) : (Px{0, 255, 0, 255}));
    }
}

// By default a stroke outlines the layer within its mask; when the mask hides the effects,
// the stroke outlines the whole layer and the mask then hides part of it. The same for a
// vector mask and its own setting.
TEST(BlendingOptions, MasksHideEffectsWhenTheyAreSetTo) {
    const struct {
        const char* what;
        bool vector;
        const char* key;
        Px atMaskEdge;  // just inside the mask's edge, where the masked shape ends
    } cases[] = {
        {"layer mask, default", false, nullptr, {0, 255, 0, 255}},
        {"layer mask hides effects", false, "lmgm", {255, 255, 255, 255}},
        {"vector mask, default", true, nullptr, {0, 255, 0, 255}},
        {"vector mask hides effects", true, "vmgm", {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A blue square over columns 1..6, masked to columns 1..3.
        TestLayer square = testing::solidLayer("square", {1, 1, 7, 7}, {0, 0, 255});
        if (c.vector) {
            square.blocks.push_back({"vmsk", testing::rectangleVectorMask({0, 0, 8, 4}, 8, 8)});
        } else {
            square.hasMask = true;
            square.maskRect = {0, 0, 8, 4};
            square.maskValues.assign(32, 255);
        }
        square.blocks.push_back(
            {"lfx2", testing::effectsBlock({{"FrFX", outsideStroke({0, 255, 0})}})});
        if (c.key) square.blocks.push_back(setting(c.key, 1));
        TestDoc doc;
        doc.layers = {white(), square};
        const auto d = draw(doc);
        EXPECT_EQ(px(d->image, 4, 3), c.atMaskEdge);
        EXPECT_EQ(px(d->image, 0, 3), (Px{0, 255, 0, 255}));  // the stroke left of the square
        EXPECT_EQ(px(d->image, 2, 3), (Px{0, 0, 255, 255}));
    }
}

// Channels left out of the blend keep what lay below.
TEST(BlendingOptions, ChannelsLeftOutKeepTheBackdrop) {
    const struct {
        std::vector<std::uint32_t> kept;
        Px expected;
    } cases[] = {
        {{}, {0, 0, 0, 255}},
        {{0}, {255, 0, 0, 255}},
        {{1, 2}, {0, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        TestLayer black = testing::solidLayer("black", {0, 0, 8, 8}, {0, 0, 0});
        if (!c.kept.empty()) {
            std::string data;
            for (std::uint32_t ch : c.kept) data += std::string{0, 0, 0, char(ch)};
            black.blocks.push_back({"brst", data});
        }
        TestDoc doc;
        doc.layers = {white(), black};
        const auto d = draw(doc);
        EXPECT_EQ(px(d->image, 3, 3), c.expected) << c.kept.size();
    }
}

// The settings as read: Photoshop's defaults where a block is absent, the block's value where
// present.
TEST(BlendingOptions, SettingsAreReadWithPhotoshopsDefaults) {
    TestLayer plain = testing::solidLayer("plain", {0, 0, 8, 8}, {0, 0, 0});
    TestLayer set = plain;
    set.name = "set";
    for (const auto& b : {setting("clbl", 0), setting("tsly", 0), setting("lmgm", 1),
                          setting("vmgm", 1), setting("knko", 2)})
        set.blocks.push_back(b);
    set.blocks.push_back({"brst", std::string{0, 0, 0, 1}});
    TestDoc doc;
    doc.layers = {plain, set};
    const auto d = draw(doc);
    const BlendingOptions& a = d->compositor->sceneLayer(0)->options;
    EXPECT_TRUE(a.clippedAsGroup);
    EXPECT_TRUE(a.transparencyShapes);
    EXPECT_FALSE(a.maskHidesEffects);
    EXPECT_FALSE(a.vectorMaskHidesEffects);
    EXPECT_EQ(a.knockout, Knockout::None);
    EXPECT_TRUE(a.keptChannels.empty());
    const BlendingOptions& b = d->compositor->sceneLayer(1)->options;
    EXPECT_FALSE(b.clippedAsGroup);
    EXPECT_FALSE(b.transparencyShapes);
    EXPECT_TRUE(b.maskHidesEffects);
    EXPECT_TRUE(b.vectorMaskHidesEffects);
    EXPECT_EQ(b.knockout, Knockout::Deep);
    EXPECT_EQ(b.keptChannels, std::vector<int>{1});
}

}  // namespace typhalor::composite
