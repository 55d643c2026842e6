#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>

#include "composite/agreement.h"
#include "composite/compositor.h"
#include "doc_builder.h"
#include "drawn_doc.h"
#include "psd/psd_file.h"
#include "support/temp_dir.h"

namespace typhalor::composite {
namespace {

using testing::draw;
using testing::Px;
using testing::px;
using testing::TestDoc;
using testing::TestLayer;

int grey(const Image& img, int x, int y) {
    return px(img, x, y)[1];
}

// A bevel lit from straight above (90 degrees, 30 high), highlight and shadow at full opacity.
psd::Descriptor bevel(const char* style, const char* technique = "SfBL",
                      const char* direction = "In  ") {
    psd::Descriptor d;
    d.classId = psd::DescriptorId::code("ebbl");
    testing::add(d, "enab", testing::boolean(true));
    testing::add(d, "hglM", testing::enumerated("BlnM", "Scrn"));
    testing::add(d, "hglC", testing::object(testing::rgbColour({255, 255, 255})));
    testing::add(d, "hglO", testing::unitFloat("#Prc", 100));
    testing::add(d, "sdwM", testing::enumerated("BlnM", "Mltp"));
    testing::add(d, "sdwC", testing::object(testing::rgbColour({0, 0, 0})));
    testing::add(d, "sdwO", testing::unitFloat("#Prc", 100));
    testing::add(d, "bvlT", testing::enumerated("bvlT", technique));
    testing::add(d, "bvlS", testing::enumerated("BESl", style));
    testing::add(d, "uglg", testing::boolean(false));
    testing::add(d, "lagl", testing::unitFloat("#Ang", 90));
    testing::add(d, "Lald", testing::unitFloat("#Ang", 30));
    testing::add(d, "srgR", testing::unitFloat("#Prc", 100));
    testing::add(d, "blur", testing::unitFloat("#Pxl", 4));
    testing::add(d, "bvlD", testing::enumerated("BESs", direction));
    testing::add(d, "Sftn", testing::unitFloat("#Pxl", 0));
    return d;
}

psd::Descriptor stroke(std::optional<psd::Descriptor> gradientOf = std::nullopt) {
    psd::Descriptor s;
    s.classId = psd::DescriptorId::code("FrFX");
    testing::add(s, "enab", testing::boolean(true));
    testing::add(s, "Styl", testing::enumerated("FStl", "OutF"));
    testing::add(s, "Md  ", testing::enumerated("BlnM", "Nrml"));
    testing::add(s, "Opct", testing::unitFloat("#Prc", 100));
    testing::add(s, "Sz  ", testing::unitFloat("#Pxl", 4));
    testing::add(s, "Clr ", testing::object(testing::rgbColour({255, 0, 0})));
    if (gradientOf) {
        testing::add(s, "PntT", testing::enumerated("FrFl", "GrFl"));
        for (const auto& item : gradientOf->items) s.items.push_back(item);
    } else {
        testing::add(s, "PntT", testing::enumerated("FrFl", "SClr"));
    }
    return s;
}

// A grey square (10..30) on a darker grey ground, 40 x 40, with the given effects.
TestDoc squareWith(const std::vector<std::pair<std::string, psd::Descriptor>>& effects) {
    TestLayer square = testing::solidLayer("square", {10, 10, 30, 30}, {128, 128, 128});
    if (!effects.empty()) square.blocks.push_back({"lfx2", testing::effectsBlock(effects)});
    TestDoc doc;
    doc.width = doc.height = 40;
    doc.layers = {testing::solidLayer("ground", {0, 0, 40, 40}, {100, 100, 100}), square};
    return doc;
}

// Layer 6 'bevel' of ag-psd-read-write_effects_src.psd: a soft brush stroke with a smooth inner
// bevel (size 5, depth 100 %, the global light at 132 degrees, highlight Screen and shadow
// Multiply at 75 %). Over its rectangle our drawing was 18.0 dB off Photoshop's merged image with
// the bevel left out; drawn, 46.9 dB.
TEST(Bevel, TheSmoothInnerBevelMatchesPhotoshopsPixels) {
    const auto path =
        testing::fixturesDir().parent_path() / "composite" / "ag-psd-read-write_effects_src.psd";
    if (testing::fixturesDir().empty() || !std::filesystem::exists(path)) {
        GTEST_SKIP() << "the composite fixtures folder is absent";
    }
    FileSource src(path.string());
    const psd::PsdFile file = psd::readPsd(src);
    Compositor comp(src, file);
    std::optional<std::size_t> record;
    for (std::size_t i = 0; i < file.records.size(); ++i) {
        const SceneLayer* l = comp.sceneLayer(i);
        if (l && l->label.ends_with("'bevel'")) record = i;
    }
    ASSERT_TRUE(record);
    const Agreement a = agreeWithMergedImage(comp, src, file, comp.layerImage(*record).rect());
    EXPECT_GE(a.psnr, 46.5);
    EXPECT_LE(a.maxDifference, 12);
    for (const std::string& n : comp.notes()) EXPECT_EQ(n.find("Bevel"), std::string::npos) << n;
}

// Lit from above: where the surface faces up it is lighter, where it faces down darker, and
// each style draws where Photoshop's dialog says: an inner bevel within the shape, an outer one
// around it, an emboss both, a pillow emboss turns its outer side the other way (a groove); the
// direction down swaps light and shade; a stroke emboss without a stroke draws nothing.
TEST(Bevel, EachStyleLightsItsSideOfTheEdge) {
    const int square = 128, ground = 100;
    enum Sign { Same, Lighter, Darker };
    const struct {
        const char* name;
        psd::Descriptor fx;
        Sign insideTop, insideBottom, outsideTop, outsideBottom;
    } cases[] = {
        {"inner", bevel("InrB"), Lighter, Darker, Same, Same},
        {"inner chisel hard", bevel("InrB", "PrBL"), Lighter, Darker, Same, Same},
        {"inner chisel soft", bevel("InrB", "Slmt"), Lighter, Darker, Same, Same},
        {"inner down", bevel("InrB", "SfBL", "Out "), Darker, Lighter, Same, Same},
        {"outer", bevel("OtrB"), Same, Same, Lighter, Darker},
        {"outer chisel hard", bevel("OtrB", "PrBL"), Same, Same, Lighter, Darker},
        {"emboss", bevel("Embs"), Lighter, Darker, Lighter, Darker},
        {"pillow", bevel("PlEb"), Lighter, Darker, Darker, Lighter},
        {"stroke emboss, no stroke", bevel("strokeEmboss"), Same, Same, Same, Same},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = draw(squareWith({{"ebbl", c.fx}}));
        const auto check = [&](int x, int y, int was, Sign want) {
            const int v = grey(d->image, x, y);
            SCOPED_TRACE(::testing::Message() << "at " << x << ", " << y << ": " << v);
            if (want == Same) {
                EXPECT_NEAR(v, was, 1);
            } else if (want == Lighter) {
                EXPECT_GT(v, was + 10);
            } else {
                EXPECT_LT(v, was - 10);
            }
        };
        check(20, 11, square, c.insideTop);
        check(20, 28, square, c.insideBottom);
        check(20, 8, ground, c.outsideTop);
        check(20, 31, ground, c.outsideBottom);
        check(20, 20, square, Same);  // the flat middle is neither lit nor shaded
        check(20, 2, ground, Same);   // nor is the ground far from the edge
        EXPECT_EQ(px(d->image, 20, 20)[3], 255);
    }
}

// A stroke emboss lights the stroke, not the shape within it.
TEST(Bevel, AStrokeEmbossLightsTheStroke) {
    auto d = draw(squareWith({{"FrFX", stroke()}, {"ebbl", bevel("strokeEmboss")}}));
    auto plain = draw(squareWith({{"FrFX", stroke()}}));
    EXPECT_GT(px(d->image, 20, 7)[1], px(plain->image, 20, 7)[1] + 10);    // the stroke's top
    EXPECT_LT(px(d->image, 20, 32)[0], px(plain->image, 20, 32)[0] - 10);  // its bottom
    EXPECT_EQ(px(d->image, 20, 20), px(plain->image, 20, 20));
}

// Where a bevel's layer lies partly transparent over nothing, its light is mixed into the
// layer's colour and leaves its transparency, as in the fixture's soft brush (whose pixels keep
// their alpha in Photoshop's merged image).
TEST(Bevel, KeepsTheTransparencyOfTheLayer) {
    TestLayer square = testing::solidLayer("square", {10, 10, 30, 30}, {128, 128, 128}, 128);
    square.blocks.push_back({"lfx2", testing::effectsBlock({{"ebbl", bevel("InrB")}})});
    TestDoc doc;
    doc.width = doc.height = 40;
    doc.layers = {square};
    auto d = draw(doc);
    EXPECT_EQ(px(d->image, 20, 11)[3], 128);
    EXPECT_GT(px(d->image, 20, 11)[0], 128 + 10);
    EXPECT_EQ(px(d->image, 20, 28)[3], 128);
    EXPECT_LT(px(d->image, 20, 28)[0], 128 - 10);
    EXPECT_EQ(px(d->image, 20, 8)[3], 0);
}

// Drawn in parts, as render and the merged-image mend draw, every part reads as much of the
// shape around it as the light there depends on, and an outer bevel reaches beyond the layer.
TEST(Bevel, APartDrawnAloneMatchesTheWhole) {
    for (const char* style : {"InrB", "OtrB", "PlEb"}) {
        SCOPED_TRACE(style);
        psd::Descriptor fx = bevel(style);
        testing::add(fx, "Sftn", testing::unitFloat("#Pxl", 3));
        auto whole = draw(squareWith({{"ebbl", fx}}));
        auto part = draw(squareWith({{"ebbl", fx}}));
        for (const Rect r : {Rect{5, 5, 12, 40}, Rect{29, 0, 33, 21}, Rect{0, 31, 40, 40}}) {
            const Image img = part->compositor->composite(r);
            for (std::int32_t y = r.top; y < r.bottom; ++y)
                for (std::int32_t x = r.left; x < r.right; ++x)
                    ASSERT_EQ(px(img, x, y), px(whole->image, x, y)) << x << ", " << y;
        }
        EXPECT_TRUE(intersect(whole->compositor->layerExtent(1), Rect{0, 0, 10, 40}).empty() ==
                    (std::string(style) == "InrB"));
    }
}

psd::Descriptor gradientStroke(const char* type) {
    psd::Descriptor g;
    g.classId = psd::DescriptorId::code("Grdn");
    testing::add(g, "GrdF", testing::enumerated("GrdF", "CstS"));
    std::vector<psd::Descriptor> stops;
    for (const auto& [location, v] : {std::pair{0.0, 0.0}, std::pair{4096.0, 255.0}}) {
        psd::Descriptor s;
        s.classId = psd::DescriptorId::code("Clrt");
        testing::add(s, "Clr ", testing::object(testing::rgbColour({v, v, v})));
        testing::add(s, "Type", testing::enumerated("Clry", "UsrS"));
        psd::DescriptorValue at;
        at.kind = psd::value_kind::Integer;
        at.integer = std::int64_t(location);
        testing::add(s, "Lctn", at);
        stops.push_back(s);
    }
    testing::add(g, "Clrs", testing::objectList(stops));
    psd::Descriptor holder;
    testing::add(holder, "Grad", testing::object(g));
    testing::add(holder, "Type", testing::enumerated("GrdT", type));
    testing::add(holder, "Angl", testing::unitFloat("#Ang", 0));
    testing::add(holder, "Algn", testing::boolean(true));
    return holder;
}

// A gradient stroke is drawn with its gradient, no longer in one colour with a note: a linear
// one from black at the layer's left to white at its right; a shape burst across the band, from
// its outer edge to the shape.
TEST(GradientStroke, FollowsItsGradient) {
    {
        auto d = draw(squareWith({{"FrFX", stroke(gradientStroke("Lnr "))}}));
        const Px left = px(d->image, 8, 20), right = px(d->image, 31, 20);
        EXPECT_LT(left[0], 40);
        EXPECT_GT(right[0], 215);
        EXPECT_EQ(left[0], left[1]);  // grey: no trace of the solid red
        EXPECT_NEAR(px(d->image, 20, 8)[0], 128, 10);
        for (const std::string& n : d->compositor->notes())
            EXPECT_EQ(n.find("gradient"), std::string::npos) << n;
    }
    {
        auto d = draw(squareWith({{"FrFX", stroke(gradientStroke("shapeburst"))}}));
        // Along every side alike: dark at the band's outer edge, light next to the shape.
        for (const auto& [outer, inner] :
             {std::pair{Px{20, 6}, Px{20, 9}}, std::pair{Px{33, 20}, Px{30, 20}}}) {
            const int o = px(d->image, outer[0], outer[1])[0],
                      i = px(d->image, inner[0], inner[1])[0];
            EXPECT_LT(o, 60);
            EXPECT_GT(i, 190);
        }
    }
}

}  // namespace
}  // namespace typhalor::composite
