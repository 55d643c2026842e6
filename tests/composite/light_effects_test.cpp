#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>

#include "composite/agreement.h"
#include "composite/compositor.h"
#include "composite/contour.h"
#include "doc_builder.h"
#include "drawn_doc.h"
#include "psd/psd_file.h"
#include "support/temp_dir.h"

namespace typhalor::composite {
namespace {

psd::Descriptor curvePoint(double x, double y, std::optional<bool> continuity = std::nullopt) {
    psd::Descriptor p;
    p.classId = psd::DescriptorId::code("CrPt");
    psd::DescriptorValue vx, vy;
    vx.kind = psd::value_kind::Double;
    vx.number = x;
    vy.kind = psd::value_kind::Double;
    vy.number = y;
    testing::add(p, "Hrzn", vx);
    testing::add(p, "Vrtc", vy);
    if (continuity) testing::add(p, "Cnty", testing::boolean(*continuity));
    return p;
}

// An effect holding the contour made of `points` under 'TrnS'.
psd::Descriptor withContour(std::vector<psd::Descriptor> points) {
    psd::Descriptor shape;
    shape.classId = psd::DescriptorId::code("ShpC");
    testing::add(shape, "Crv ", testing::objectList(std::move(points)));
    psd::Descriptor effect;
    testing::add(effect, "TrnS", testing::object(shape));
    return effect;
}

TEST(Contour, LinearIsTheIdentityAndCurvesPassThroughTheirPoints) {
    const Contour identity;
    EXPECT_TRUE(identity.linear());
    for (float x : {0.0f, 0.1f, 0.5f, 0.77f, 1.0f}) EXPECT_NEAR(identity.at(x), x, 1e-6);

    // Photoshop's "Gaussian" contour, as the satin of ag-psd-read-write_effects_src.psd keeps it.
    const double gx[] = {0, 32, 64, 96, 128, 159, 191, 223, 255};
    const double gy[] = {0, 7, 38, 101, 166, 209, 235, 248, 255};
    std::vector<psd::Descriptor> points;
    for (std::size_t i = 0; i < 9; ++i) points.push_back(curvePoint(gx[i], gy[i]));
    const std::optional<Contour> gaussian = readContour(withContour(points), "TrnS");
    ASSERT_TRUE(gaussian);
    EXPECT_FALSE(gaussian->linear());
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(gaussian->evaluate(gx[i] / 255), gy[i] / 255, 1e-9);
        EXPECT_NEAR(gaussian->at(float(gx[i] / 255)), gy[i] / 255, 2e-3);
    }
    // Smooth between them: rising, and no straight chord (a chord gives 0.5 * (7 + 38) = 22.5).
    float last = -1;
    for (int i = 0; i <= 255; ++i) {
        const float y = gaussian->at(float(i) / 255);
        EXPECT_GE(y, last - 1e-4f) << i;
        last = y;
    }
    EXPECT_LT(gaussian->evaluate(48.0 / 255) * 255, 22.0);
}

TEST(Contour, CornerPointsSplitTheCurveIntoSeparateSplines) {
    // A peak in the middle: smooth, the spline bulges above the straight lines; as a corner
    // ('Cnty' false), each half is a straight line of its own.
    const auto peak = [](std::optional<bool> continuity) {
        return *readContour(
            withContour({curvePoint(0, 0), curvePoint(128, 255, continuity), curvePoint(255, 0)}),
            "TrnS");
    };
    const double chord = (64.0 / 128.0);
    EXPECT_GT(peak(std::nullopt).evaluate(64.0 / 255), chord + 0.1);
    EXPECT_GT(peak(true).evaluate(64.0 / 255), chord + 0.1);
    EXPECT_NEAR(peak(false).evaluate(64.0 / 255), chord, 1e-9);
    EXPECT_NEAR(peak(false).evaluate(192.0 / 255), (255.0 - 192.0) / 127.0, 1e-9);

    // A spline that would overshoot stays within 0..1.
    const Contour steep = *readContour(withContour({curvePoint(0, 0), curvePoint(10, 255),
                                                    curvePoint(20, 255), curvePoint(255, 0)}),
                                       "TrnS");
    for (int i = 0; i <= 255; ++i) {
        EXPECT_GE(steep.at(float(i) / 255), 0.0f);
        EXPECT_LE(steep.at(float(i) / 255), 1.0f);
    }
}

TEST(Contour, ContoursFromFilesAreReadAsWellAsTheyCanBe) {
    // No contour, no curve: none; a curve of fewer than two points: the identity.
    EXPECT_FALSE(readContour(psd::Descriptor{}, "TrnS"));
    psd::Descriptor noCurve;
    testing::add(noCurve, "TrnS", testing::object(psd::Descriptor{}));
    EXPECT_FALSE(readContour(noCurve, "TrnS"));
    EXPECT_TRUE(readContour(withContour({curvePoint(40, 200)}), "TrnS")->linear());
    // Points out of order are sorted, out of range clamped, not-a-number dropped; one x
    // given twice keeps the later point.
    const Contour c =
        *readContour(withContour({curvePoint(255, 255), curvePoint(NAN, 3), curvePoint(-20, 0),
                                  curvePoint(128, 50), curvePoint(128, 128), curvePoint(300, 900)}),
                     "TrnS");
    ASSERT_EQ(c.points().size(), 3u);
    EXPECT_EQ(c.points()[0].x, 0.0);
    EXPECT_NEAR(c.points()[1].y, 128.0 / 255, 1e-12);
    EXPECT_EQ(c.points()[2].y, 1.0);
    EXPECT_TRUE(c.linear());
}

// --- The effects drawn from a layer's shape ---

using testing::draw;
using testing::Px;
using testing::px;
using testing::TestDoc;
using testing::TestLayer;

// An effect of class `key` in Normal mode at 100 %, black, with the given items.
psd::Descriptor effect(const char* key,
                       std::vector<std::pair<const char*, psd::DescriptorValue>> items) {
    psd::Descriptor d;
    d.classId = psd::DescriptorId::code(key);
    testing::add(d, "enab", testing::boolean(true));
    testing::add(d, "Md  ", testing::enumerated("BlnM", "Nrml"));
    testing::add(d, "Opct", testing::unitFloat("#Prc", 100));
    testing::add(d, "Clr ", testing::object(testing::rgbColour({0, 0, 0})));
    for (auto& [k, v] : items) testing::add(d, k, v);
    return d;
}

psd::DescriptorValue contourOf(std::vector<psd::Descriptor> points) {
    psd::Descriptor shape;
    shape.classId = psd::DescriptorId::code("ShpC");
    testing::add(shape, "Crv ", testing::objectList(std::move(points)));
    return testing::object(shape);
}

// A white canvas with a red square at (left, top) of `side` pixels carrying `fx`.
TestDoc squareWith(const char* key, const psd::Descriptor& fx, std::int32_t side = 8,
                   std::int32_t at = 8, std::uint32_t canvas = 24) {
    TestDoc doc;
    doc.width = doc.height = canvas;
    TestLayer square = testing::solidLayer("square", {at, at, at + side, at + side}, {255, 0, 0});
    square.blocks.push_back({"lfx2", testing::effectsBlock({{key, fx}})});
    doc.layers = {testing::solidLayer("bg", {0, 0, std::int32_t(canvas), std::int32_t(canvas)},
                                      {255, 255, 255}),
                  square};
    return doc;
}

bool noted(const Compositor& c, const std::string& part) {
    for (const std::string& n : c.notes())
        if (n.find(part) != std::string::npos) return true;
    return false;
}

// Layers 3 'drop shadow', 4 'inner shadow' and 5 'inner outer glow' of
// ag-psd-read-write_effects_src.psd show Photoshop's pixels: over each layer's rectangle our
// drawing matches its merged image (before the inner shadow and glows were drawn: 23.2 dB, worst
// 137 levels, and 18.4 dB, worst 187; the drop shadow moved by fractions of a pixel, blurred by
// boxes and knocked out under the edge pixels: 28.2 dB, worst 48).
TEST(LightEffects, EffectsMatchPhotoshopsPixelsOverTheirLayers) {
    const auto path =
        testing::fixturesDir().parent_path() / "composite" / "ag-psd-read-write_effects_src.psd";
    if (testing::fixturesDir().empty() || !std::filesystem::exists(path)) {
        GTEST_SKIP() << "the composite fixtures folder is absent";
    }
    FileSource src(path.string());
    const psd::PsdFile file = psd::readPsd(src);
    Compositor comp(src, file);
    const struct {
        const char* layer;
        double psnr;
        int worst;
        Rect region;  // where not the layer's rectangle
    } cases[] = {
        // The shadow's layer and the shadow beyond it, below the noise gradient of 'other'.
        {"'drop shadow'", 52.5, 11, Rect{121, 22, 190, 186}},
        {"'inner shadow'", 42.5, 60, {}},
        {"'inner outer glow'", 41, 20, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        std::optional<std::size_t> record;
        for (std::size_t i = 0; i < file.records.size(); ++i) {
            const SceneLayer* l = comp.sceneLayer(i);
            if (l && l->label.ends_with(c.layer)) record = i;
        }
        ASSERT_TRUE(record);
        const Agreement a = agreeWithMergedImage(
            comp, src, file, c.region.empty() ? comp.layerImage(*record).rect() : c.region);
        EXPECT_GE(a.psnr, c.psnr);
        EXPECT_LE(a.maxDifference, c.worst);
    }
    // Nothing of theirs is left out; the inner glow's noise keeps its note.
    for (const char* name : {"Inner Shadow", "Outer Glow", "Inner Glow", "Satin"})
        EXPECT_FALSE(noted(comp, name)) << name;
    EXPECT_TRUE(noted(comp, "the noise of its inner glow"));
}

TEST(LightEffects, InnerShadowFallsInsideTheEdgeFacingTheLight) {
    // Light from above (90 degrees), 2 pixels, no blur: the top two rows of the square are in
    // shadow, the rest is the layer; nothing is drawn outside it.
    const auto d =
        draw(squareWith("IrSh", effect("IrSh", {{"uglg", testing::boolean(false)},
                                                {"lagl", testing::unitFloat("#Ang", 90)},
                                                {"Dstn", testing::unitFloat("#Pxl", 2)},
                                                {"blur", testing::unitFloat("#Pxl", 0)}})));
    for (int y = 7; y <= 16; ++y) {
        SCOPED_TRACE(y);
        const Px inside = px(d->image, 12, y);
        if (y < 8 || y >= 16)
            EXPECT_EQ(inside, (Px{255, 255, 255, 255}));
        else if (y < 10)
            EXPECT_EQ(inside, (Px{0, 0, 0, 255}));
        else
            EXPECT_EQ(inside, (Px{255, 0, 0, 255}));
    }
    EXPECT_EQ(px(d->image, 8, 12), (Px{255, 0, 0, 255}));  // the sides are lit
    EXPECT_FALSE(noted(*d->compositor, "Inner Shadow"));
}

TEST(LightEffects, InnerEffectsLieAboveTheOverlays) {
    // A green colour overlay and an inner shadow on the same layer: the shadow's two rows show
    // over the overlay, as Photoshop stacks them (overlays, then satin, inner glow and inner
    // shadow).
    psd::Descriptor overlay;
    overlay.classId = psd::DescriptorId::code("SoFi");
    testing::add(overlay, "enab", testing::boolean(true));
    testing::add(overlay, "Md  ", testing::enumerated("BlnM", "Nrml"));
    testing::add(overlay, "Opct", testing::unitFloat("#Prc", 100));
    testing::add(overlay, "Clr ", testing::object(testing::rgbColour({0, 255, 0})));
    const psd::Descriptor shadow = effect("IrSh", {{"uglg", testing::boolean(false)},
                                                   {"lagl", testing::unitFloat("#Ang", 90)},
                                                   {"Dstn", testing::unitFloat("#Pxl", 2)},
                                                   {"blur", testing::unitFloat("#Pxl", 0)}});
    TestDoc doc = squareWith("IrSh", shadow);
    doc.layers[1].blocks = {{"lfx2", testing::effectsBlock({{"SoFi", overlay}, {"IrSh", shadow}})}};
    const auto d = draw(doc);
    EXPECT_EQ(px(d->image, 12, 8), (Px{0, 0, 0, 255}));
    EXPECT_EQ(px(d->image, 12, 9), (Px{0, 0, 0, 255}));
    EXPECT_EQ(px(d->image, 12, 10), (Px{0, 255, 0, 255}));
    EXPECT_EQ(px(d->image, 12, 16), (Px{255, 255, 255, 255}));
}

TEST(LightEffects, PreciseGlowsFallStraightFromTheEdgeOverTheirSize) {
    // A precise glow of size 4 over its whole range: 7/8, 5/8, 3/8, 1/8 of black by the pixels
    // from the edge; outside the square for an outer glow, inside it from the edge for an inner
    // one, and from the centre the opposite.
    const auto glow = [](const char* key, const char* source) {
        std::vector<std::pair<const char*, psd::DescriptorValue>> items{
            {"GlwT", testing::enumerated("BETE", "PrBL")},
            {"blur", testing::unitFloat("#Pxl", 4)},
            {"Inpr", testing::unitFloat("#Prc", 100)}};
        if (source) items.push_back({"glwS", testing::enumerated("IGSr", source)});
        return draw(squareWith(key, effect(key, std::move(items)), 12, 6));
    };
    const auto level = [](double strength, int under) {
        return int(std::lround((1 - strength) * under));
    };
    const auto outer = glow("OrGl", nullptr);
    const auto edge = glow("IrGl", "SrcE");
    const auto centre = glow("IrGl", "SrcC");
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        const double v = std::max(0.0, (4 - (k + 0.5)) / 4);
        EXPECT_NEAR(px(outer->image, 5 - k, 12)[1], level(v, 255), 1);
        EXPECT_NEAR(px(edge->image, 6 + k, 12)[0], level(v, 255), 1);
        EXPECT_NEAR(px(centre->image, 6 + k, 12)[0], level(1 - v, 255), 1);
        EXPECT_EQ(px(edge->image, 5 - k, 12), (Px{255, 255, 255, 255}));
    }
}

TEST(LightEffects, SatinShadesWhereTwoOffsetCopiesOfTheShapeDiffer) {
    // Angle 0, distance 4, no blur: copies 2 pixels either way along x differ over the two
    // columns at each side; between them, and along the top and bottom, they agree. Inverted,
    // the other way round.
    for (const bool invert : {false, true}) {
        SCOPED_TRACE(invert);
        const auto d =
            draw(squareWith("ChFX", effect("ChFX", {{"lagl", testing::unitFloat("#Ang", 0)},
                                                    {"Dstn", testing::unitFloat("#Pxl", 4)},
                                                    {"blur", testing::unitFloat("#Pxl", 0)},
                                                    {"Invr", testing::boolean(invert)}})));
        const Px shaded{0, 0, 0, 255}, plain{255, 0, 0, 255};
        for (int x = 8; x < 16; ++x) {
            const bool side = x < 10 || x >= 14;
            EXPECT_EQ(px(d->image, x, 12), side != invert ? shaded : plain) << x;
            EXPECT_EQ(px(d->image, x, 8), side != invert ? shaded : plain) << x;
        }
        EXPECT_FALSE(noted(*d->compositor, "Satin"));
    }
}

TEST(LightEffects, DropShadowContourAndNoiseAreDrawn) {
    // A contour that halves the shadow: (0, 0) to (255, 128).
    const auto shadow = [](std::vector<std::pair<const char*, psd::DescriptorValue>> extra) {
        std::vector<std::pair<const char*, psd::DescriptorValue>> items{
            {"uglg", testing::boolean(false)},
            {"lagl", testing::unitFloat("#Ang", 90)},
            {"Dstn", testing::unitFloat("#Pxl", 6)},
            {"blur", testing::unitFloat("#Pxl", 0)}};
        for (auto& e : extra) items.push_back(std::move(e));
        return squareWith("DrSh", effect("DrSh", std::move(items)), 8, 4, 32);
    };
    const auto halved =
        draw(shadow({{"TrnS", contourOf({curvePoint(0, 0), curvePoint(255, 128)})}}));
    EXPECT_NEAR(px(halved->image, 8, 13)[0], 127, 1);  // below the square, 6 pixels down
    EXPECT_FALSE(noted(*halved->compositor, "contour"));

    // Noise of 60 % thins the shadow by 30 % on average, pixel by pixel, the same pattern
    // whichever region is drawn; noted, the pattern not being Photoshop's.
    const auto noisy = draw(shadow({{"Nose", testing::unitFloat("#Prc", 60)}}));
    double sum = 0;
    int low = 255, high = 0;
    for (int y = 12; y < 18; ++y)
        for (int x = 4; x < 12; ++x) {
            const int v = px(noisy->image, x, y)[0];
            sum += v;
            low = std::min(low, v);
            high = std::max(high, v);
        }
    EXPECT_NEAR(sum / 48 / 255, 0.3, 0.08);
    EXPECT_LE(low, 40);
    EXPECT_GE(high, 120);
    const Image part = noisy->compositor->composite({13, 5, 17, 11});
    for (int y = 13; y < 17; ++y)
        for (int x = 5; x < 11; ++x)
            EXPECT_EQ(px(part, x, y), px(noisy->image, x, y)) << x << "," << y;
    EXPECT_TRUE(noted(*noisy->compositor, "the noise of its drop shadow is drawn with a pattern"));
}

TEST(LightEffects, EffectsReachRegionsDrawnApart) {
    // An outer glow of size 10 and an inner shadow cast 9 pixels to the left (light from the
    // right): a region that holds only their far parts is drawn as in the whole document.
    psd::Descriptor glow = effect("OrGl", {{"blur", testing::unitFloat("#Pxl", 10)}});
    psd::Descriptor inner = effect("IrSh", {{"uglg", testing::boolean(false)},
                                            {"lagl", testing::unitFloat("#Ang", 0)},
                                            {"Dstn", testing::unitFloat("#Pxl", 9)},
                                            {"blur", testing::unitFloat("#Pxl", 3)}});
    TestDoc doc;
    doc.width = doc.height = 64;
    TestLayer square = testing::solidLayer("square", {20, 20, 44, 44}, {255, 0, 0});
    square.blocks.push_back({"lfx2", testing::effectsBlock({{"OrGl", glow}, {"IrSh", inner}})});
    doc.layers = {testing::solidLayer("bg", {0, 0, 64, 64}, {255, 255, 255}), square};
    const auto d = draw(doc);
    for (const Rect r : {Rect{0, 8, 64, 17}, Rect{22, 34, 40, 42}, Rect{10, 44, 20, 56}}) {
        const Image part = d->compositor->composite(r);
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                ASSERT_EQ(px(part, x, y), px(d->image, x, y)) << x << "," << y;
    }
    EXPECT_NE(px(d->image, 12, 30), (Px{255, 255, 255, 255}));  // the glow reaches there
    EXPECT_NE(px(d->image, 40, 30), (Px{255, 0, 0, 255}));      // and the shadow here
}

// Photoshop moves a drop shadow by whole pixels, the nearest to its distance along the angle
// (5 pixels at 132 degrees: 3 right and 4 down), so its edges stay as sharp as the layer's
// ('drop shadow' of ag-psd-read-write_effects_src.psd fits within 0.6 levels so, 3.3 moved by
// the fractions).
TEST(LightEffects, DropShadowMovesByWholePixels) {
    const auto d = draw(squareWith("DrSh",
                                   effect("DrSh", {{"uglg", testing::boolean(false)},
                                                   {"lagl", testing::unitFloat("#Ang", 132)},
                                                   {"Dstn", testing::unitFloat("#Pxl", 5)},
                                                   {"blur", testing::unitFloat("#Pxl", 0)}}),
                                   8, 8, 32));
    // The square covers 8..15 both ways; its shadow 11..18 across and 12..19 down.
    const struct {
        int x, y;
        bool shadow;
    } cases[] = {{17, 13, true},  {18, 19, true},  {11, 17, true},  {19, 13, false},
                 {17, 11, false}, {18, 20, false}, {10, 17, false}, {16, 20, false}};
    for (const auto& c : cases)
        EXPECT_EQ(px(d->image, c.x, c.y), c.shadow ? (Px{0, 0, 0, 255}) : (Px{255, 255, 255, 255}))
            << c.x << "," << c.y;
}

// Beyond a straight edge the shadow of size s is the edge blurred by a Gaussian of 0.41 s:
// 255 Phi(-d / sigma) of white left at distance d from the edge. Three boxes of a whole radius
// (sigma 4.47 for 4.1) were up to 5 levels off that; the effects fixture's shadow of size 5 fits
// the Gaussian within 0.6 levels.
TEST(LightEffects, DropShadowBlursAsAGaussianOfItsSize) {
    const auto d = draw(squareWith("DrSh",
                                   effect("DrSh", {{"Dstn", testing::unitFloat("#Pxl", 0)},
                                                   {"blur", testing::unitFloat("#Pxl", 10)}}),
                                   40, 12, 64));
    const double sigma = 0.41 * 10;
    for (int x = 52; x < 64; ++x) {
        const double d0 = x + 0.5 - 52;  // from the square's right edge
        const double shadow = 0.5 * std::erfc(d0 / (sigma * std::sqrt(2.0)));
        EXPECT_NEAR(px(d->image, x, 32)[1], 255 * (1 - shadow), 1.0) << x;
    }
}

// The layer knocks its shadow out only where its pixels' fill would let it show through, not
// under their own transparency: at fill 100 % a half-covered pixel shows the whole shadow
// beneath it, as Photoshop's merged image of the effects fixture does at every edge pixel (the
// shadow knocked out by coverage there was up to 48 levels off). At fill 0 the pixel keeps the
// half of the shadow its coverage leaves. A layer of coverage 0.5 casts a shadow of 0.5.
TEST(LightEffects, DropShadowKnockoutFollowsFillNotCoverage) {
    const struct {
        std::uint8_t fill;
        bool knockout;
        Px expected;
    } cases[] = {{255, true, {191, 64, 64, 255}},
                 {255, false, {191, 64, 64, 255}},
                 {0, true, {191, 191, 191, 255}},
                 {0, false, {128, 128, 128, 255}}};
    for (const auto& c : cases) {
        TestDoc doc;
        doc.width = doc.height = 16;
        TestLayer half = testing::solidLayer("half", {4, 4, 12, 12}, {255, 0, 0}, 128);
        half.blocks.push_back(
            {"lfx2",
             testing::effectsBlock(
                 {{"DrSh", effect("DrSh", {{"Dstn", testing::unitFloat("#Pxl", 0)},
                                           {"blur", testing::unitFloat("#Pxl", 0)},
                                           {"layerConceals", testing::boolean(c.knockout)}})}})});
        half.blocks.push_back({"iOpa", std::string(1, char(c.fill))});
        doc.layers = {testing::solidLayer("bg", {0, 0, 16, 16}, {255, 255, 255}), half};
        const auto d = draw(doc);
        const Px got = px(d->image, 8, 8);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[std::size_t(i)], c.expected[std::size_t(i)], 1)
                << "fill " << int(c.fill) << " knockout " << c.knockout << " channel " << i;
    }
}

}  // namespace
}  // namespace typhalor::composite
