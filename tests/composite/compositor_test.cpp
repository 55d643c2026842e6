#include "composite/compositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <random>

#include "composite/agreement.h"
#include "composite/blend.h"
#include "composite/merged_image.h"
#include "composite/raster.h"
#include "composite/screen.h"
#include "doc_builder.h"
#include "drawn_doc.h"
#include "psd/psd_file.h"
#include "support/temp_dir.h"

namespace typhalor::composite {
namespace {

using testing::draw;
using testing::load;
using testing::Px;
using testing::px;
using testing::TestDoc;
using testing::TestLayer;

// The published definitions of each mode, worked by hand for one backdrop and source value.
TEST(BlendModes, SeparableModesFollowPhotoshopsFormulas) {
    const struct {
        BlendMode mode;
        float b, s, expected;
    } cases[] = {
        {BlendMode::Normal, 0.3f, 0.7f, 0.7f},
        {BlendMode::Darken, 0.3f, 0.7f, 0.3f},
        {BlendMode::Multiply, 0.5f, 0.4f, 0.2f},
        {BlendMode::ColorBurn, 0.5f, 0.8f, 0.375f},  // 1 - 0.5 / 0.8
        {BlendMode::ColorBurn, 1.0f, 0.0f, 1.0f},    // white backdrop stays
        {BlendMode::ColorBurn, 0.5f, 0.0f, 0.0f},
        {BlendMode::LinearBurn, 0.7f, 0.5f, 0.2f},
        {BlendMode::Lighten, 0.3f, 0.7f, 0.7f},
        {BlendMode::Screen, 0.5f, 0.4f, 0.7f},
        {BlendMode::ColorDodge, 0.3f, 0.4f, 0.5f},  // 0.3 / 0.6
        {BlendMode::ColorDodge, 0.0f, 1.0f, 0.0f},  // black backdrop stays
        {BlendMode::LinearDodge, 0.3f, 0.5f, 0.8f},
        {BlendMode::LinearDodge, 0.8f, 0.5f, 1.0f},
        {BlendMode::Overlay, 0.25f, 0.5f, 0.25f},     // 2 b s
        {BlendMode::Overlay, 0.75f, 0.2f, 0.6f},      // 1 - 2 (1 - b)(1 - s)
        {BlendMode::SoftLight, 0.5f, 0.25f, 0.375f},  // b - (1 - 2s) b (1 - b)
        // Photoshop's soft light above 0.5: b + (2s - 1)(sqrt(b) - b), not the W3C curve.
        {BlendMode::SoftLight, 0.04f, 0.75f, 0.12f},
        {BlendMode::HardLight, 0.6f, 0.3f, 0.36f},
        {BlendMode::HardLight, 0.6f, 0.8f, 0.84f},
        {BlendMode::VividLight, 0.6f, 0.3f, 1.0f / 3.0f},  // burn with 2s
        {BlendMode::VividLight, 0.3f, 0.7f, 0.5f},         // dodge with 2s - 1
        {BlendMode::LinearLight, 0.3f, 0.7f, 0.7f},
        {BlendMode::LinearLight, 0.1f, 0.2f, 0.0f},
        {BlendMode::PinLight, 0.3f, 0.7f, 0.4f},
        {BlendMode::PinLight, 0.3f, 0.1f, 0.2f},
        // Within Vivid Light the source's extremes win: black burns even a white backdrop to
        // black, white dodges even a black one to white (plain Color Burn keeps white, above).
        {BlendMode::VividLight, 1.0f, 0.0f, 0.0f},
        {BlendMode::VividLight, 0.0f, 1.0f, 1.0f},
        {BlendMode::HardMix, 0.3f, 0.71f, 1.0f},
        {BlendMode::HardMix, 0.3f, 0.6f, 0.0f},
        // On b + s = 1 exactly (153 + 102 of 255) white only where the backdrop is above half.
        {BlendMode::HardMix, 153 / 255.0f, 102 / 255.0f, 1.0f},
        {BlendMode::HardMix, 102 / 255.0f, 153 / 255.0f, 0.0f},
        {BlendMode::Difference, 0.3f, 0.7f, 0.4f},
        {BlendMode::Exclusion, 0.3f, 0.7f, 0.58f},
        {BlendMode::Subtract, 0.7f, 0.3f, 0.4f},
        {BlendMode::Subtract, 0.3f, 0.7f, 0.0f},
        {BlendMode::Divide, 0.3f, 0.6f, 0.5f},
        {BlendMode::Divide, 0.3f, 0.0f, 1.0f},
    };
    for (const auto& c : cases) {
        float out = -1;
        blendColour(c.mode, ColourModel::Rgb, 1, &c.b, &c.s, &out);
        EXPECT_NEAR(out, c.expected, 1e-5) << blendModeName(c.mode) << " b=" << c.b << " s=" << c.s;
    }
}

TEST(BlendModes, NonSeparableModesKeepLuminosityOrColour) {
    const float b[3] = {0.2f, 0.4f, 0.6f};  // luminosity 0.362
    const float s[3] = {0.9f, 0.1f, 0.1f};  // luminosity 0.34
    const struct {
        BlendMode mode;
        std::array<float, 3> expected;
    } cases[] = {
        {BlendMode::Luminosity, {0.178f, 0.378f, 0.578f}},
        {BlendMode::Color, {0.922f, 0.122f, 0.122f}},
        {BlendMode::Hue, {0.642f, 0.242f, 0.242f}},
        {BlendMode::Saturation, {0.038f, 0.438f, 0.838f}},
        // The colour with the lower (higher) total of its channels.
        {BlendMode::DarkerColor, {0.9f, 0.1f, 0.1f}},
        {BlendMode::LighterColor, {0.2f, 0.4f, 0.6f}},
    };
    for (const auto& c : cases) {
        float out[3];
        blendColour(c.mode, ColourModel::Rgb, 3, b, s, out);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(out[i], c.expected[std::size_t(i)], 1e-5)
                << blendModeName(c.mode) << " channel " << i;
    }
    // Grey has no hue or saturation: only Luminosity takes the source.
    float g = -1;
    const float gb = 0.3f, gs = 0.8f;
    blendColour(BlendMode::Color, ColourModel::Grey, 1, &gb, &gs, &g);
    EXPECT_FLOAT_EQ(g, 0.3f);
    blendColour(BlendMode::Luminosity, ColourModel::Grey, 1, &gb, &gs, &g);
    EXPECT_FLOAT_EQ(g, 0.8f);
}

// Darker and Lighter Color compare luminosity (0.3 R + 0.59 G + 0.11 B), not the total of
// the channels: for these two colours the two measures disagree.
TEST(BlendModes, DarkerAndLighterColorCompareLuminosity) {
    const float b[3] = {0.1f, 0.8f, 0.1f};  // luminosity 0.513, total 1.0
    const float s[3] = {0.6f, 0.3f, 0.5f};  // luminosity 0.412, total 1.4
    float out[3];
    blendColour(BlendMode::DarkerColor, ColourModel::Rgb, 3, b, s, out);
    EXPECT_EQ((std::array<float, 3>{out[0], out[1], out[2]}),
              (std::array<float, 3>{0.6f, 0.3f, 0.5f}));
    blendColour(BlendMode::LighterColor, ColourModel::Rgb, 3, b, s, out);
    EXPECT_EQ((std::array<float, 3>{out[0], out[1], out[2]}),
              (std::array<float, 3>{0.1f, 0.8f, 0.1f}));
    // An equal luminosity (0.59 x 0.3 both) keeps the backdrop, in both modes.
    const float green[3] = {0.0f, 0.3f, 0.0f};
    const float red[3] = {0.59f, 0.0f, 0.0f};
    for (const BlendMode m : {BlendMode::DarkerColor, BlendMode::LighterColor}) {
        blendColour(m, ColourModel::Rgb, 3, green, red, out);
        EXPECT_EQ((std::array<float, 3>{out[0], out[1], out[2]}),
                  (std::array<float, 3>{0.0f, 0.3f, 0.0f}))
            << blendModeName(m);
    }
}

// Fill opacity in the eight modes Photoshop treats specially fades the source towards the
// mode's neutral colour before the blend (black for the dodges and Difference, white for the
// burns, grey for the lights; Hard Mix softens into (b - f (1 - s)) / (1 - f)), where opacity
// fades the result. Opaque backdrop b, source s, fill f, opacity o; result
// (1 - o) b + o B_f(b, s), by hand.
TEST(BlendModes, TheEightSpecialModesTakeFillIntoTheBlend) {
    const struct {
        BlendMode mode;
        float b, s, fill, opacity, expected;
    } cases[] = {
        {BlendMode::LinearDodge, 0.4f, 0.8f, 0.5f, 1, 0.8f},        // 0.4 + 0.5 x 0.8
        {BlendMode::LinearDodge, 0.4f, 0.8f, 0.5f, 0.5f, 0.6f},     // halfway to 0.8
        {BlendMode::LinearDodge, 0.6f, 0.8f, 0.75f, 1, 1.0f},       // 0.6 + 0.6, clipped
        {BlendMode::LinearBurn, 0.6f, 0.2f, 0.5f, 1, 0.2f},         // 0.6 - 0.5 x 0.8
        {BlendMode::LinearLight, 0.3f, 0.1f, 0.25f, 1, 0.1f},       // 0.3 + 0.25 (0.2 - 1)
        {BlendMode::LinearLight, 0.3f, 0.1f, 0.25f, 0.5f, 0.2f},    // halfway to 0.1
        {BlendMode::ColorDodge, 0.3f, 0.8f, 0.5f, 1, 0.5f},         // 0.3 / (1 - 0.4)
        {BlendMode::ColorBurn, 0.6f, 0.2f, 0.5f, 1, 1.0f / 3.0f},   // 1 - 0.4 / (1 - 0.4)
        {BlendMode::VividLight, 0.6f, 0.1f, 0.5f, 1, 1.0f / 3.0f},  // s' 0.3: burn with 0.6
        {BlendMode::VividLight, 0.3f, 0.9f, 0.5f, 1, 0.5f},         // s' 0.7: dodge with 0.4
        {BlendMode::HardMix, 0.5f, 0.9f, 0.5f, 1, 0.9f},            // (0.5 - 0.05) / 0.5
        {BlendMode::HardMix, 0.5f, 0.9f, 0.25f, 0.5f, 0.25f + 0.475f / 1.5f},  // (0.5-0.025)/0.75
        {BlendMode::HardMix, 0.5f, 0.3f, 0.5f, 1, 0.3f},                       // (0.5 - 0.35) / 0.5
        {BlendMode::Difference, 0.2f, 0.6f, 0.5f, 1, 0.1f},                    // |0.2 - 0.3|
        {BlendMode::Difference, 0.2f, 0.6f, 0.5f, 0.5f, 0.15f},                // halfway to 0.1
        // Other modes: fill and opacity alike fade the result.
        {BlendMode::Multiply, 0.5f, 0.4f, 0.5f, 1, 0.35f},      // 0.5 x 0.5 + 0.5 x 0.2
        {BlendMode::Multiply, 0.5f, 0.4f, 0.5f, 0.5f, 0.425f},  // 0.75 x 0.5 + 0.25 x 0.2
    };
    for (const auto& c : cases) {
        float dst[2] = {c.b, 1.0f};
        const float src[2] = {c.s, 1.0f};
        compositeRow(c.mode, ColourModel::Rgb, 1, dst, src, 1, c.opacity, nullptr, 0, 0, nullptr,
                     c.fill);
        EXPECT_NEAR(dst[0], c.expected, 1e-5)
            << blendModeName(c.mode) << " b=" << c.b << " s=" << c.s << " fill=" << c.fill
            << " opacity=" << c.opacity;
        EXPECT_FLOAT_EQ(dst[1], 1.0f);
    }
    // Over nothing the layer shows as in any mode: its colour at alpha opacity x fill.
    float dst[2] = {0.0f, 0.0f};
    const float src[2] = {0.8f, 1.0f};
    compositeRow(BlendMode::LinearDodge, ColourModel::Rgb, 1, dst, src, 1, 0.5f, nullptr, 0, 0,
                 nullptr, 0.5f);
    EXPECT_NEAR(dst[0], 0.8f, 1e-5);
    EXPECT_NEAR(dst[1], 0.25f, 1e-5);
}

// Source over backdrop with alpha: the W3C compositing formula, by hand.
TEST(BlendModes, AlphaIsCompositedAsPhotoshopDoes) {
    const struct {
        const char* what;
        BlendMode mode;
        std::array<float, 2> dst, src;  // colour, alpha
        float opacity;
        std::array<float, 2> expected;
    } cases[] = {
        {"half over opaque", BlendMode::Normal, {0.2f, 1}, {1.0f, 1}, 0.5f, {0.6f, 1}},
        {"over nothing", BlendMode::Multiply, {0.9f, 0}, {0.4f, 0.5f}, 1, {0.4f, 0.5f}},
        // ao = 0.75; colour = (0.5 (0.5 x 0.4 + 0.5 x 0.2) + 0.5 x 0.5 x 0.8) / 0.75
        {"multiply over half",
         BlendMode::Multiply,
         {0.8f, 0.5f},
         {0.4f, 0.5f},
         1,
         {(0.5f * (0.5f * 0.4f + 0.5f * 0.32f) + 0.25f * 0.8f) / 0.75f, 0.75f}},
        {"nothing drawn", BlendMode::Screen, {0.3f, 0.7f}, {1.0f, 0.0f}, 1, {0.3f, 0.7f}},
    };
    for (const auto& c : cases) {
        float dst[2] = {c.dst[0], c.dst[1]};
        const float src[2] = {c.src[0], c.src[1]};
        compositeRow(c.mode, ColourModel::Rgb, 1, dst, src, 1, c.opacity, nullptr, 0, 0);
        EXPECT_NEAR(dst[0], c.expected[0], 1e-5) << c.what;
        EXPECT_NEAR(dst[1], c.expected[1], 1e-5) << c.what;
    }
}

// Text edges: black on white at coverage 0.5 comes out as 163 of 255 in Photoshop's merged
// images (text.psb, text-layer.psd), where plain mixing gives 128.
TEST(BlendModes, TextEdgesAreMixedThroughPhotoshopsTextCurve) {
    const struct {
        float coverage;
        int expected;
    } measured[] = {
        {16 / 255.0f, 245}, {127 / 255.0f, 163}, {191 / 255.0f, 103}, {239 / 255.0f, 36}};
    const TextMixing curve = TextMixing::photoshopCurve();
    for (const auto& m : measured) {
        float dst[2] = {1.0f, 1.0f};
        const float src[2] = {0.0f, m.coverage};
        compositeRow(BlendMode::Normal, ColourModel::Rgb, 1, dst, src, 1, 1, nullptr, 0, 0, &curve);
        EXPECT_LE(std::abs(std::lround(dst[0] * 255) - m.expected), 1) << m.coverage * 255;
    }
    // Full coverage and none are untouched by the curve.
    float dst[2] = {0.25f, 1.0f};
    const float src[2] = {0.75f, 1.0f};
    compositeRow(BlendMode::Normal, ColourModel::Rgb, 1, dst, src, 1, 1, nullptr, 0, 0, &curve);
    EXPECT_FLOAT_EQ(dst[0], 0.75f);
}

TestLayer white(std::uint32_t w = 8, std::uint32_t h = 8) {
    return testing::solidLayer("bg", {0, 0, std::int32_t(h), std::int32_t(w)}, {255, 255, 255});
}

// A row converted at once reads each sample as storedSample reads it, from any first sample,
// into every other float of the output.
TEST(StoredSamples, ARowReadsAsItsSamplesOneByOne) {
    std::vector<std::uint8_t> row(256 * 4);
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = std::uint8_t(i * 7 + i / 256);
    row[20] = 0x7f;  // the fifth 32-bit sample a NaN
    row[21] = 0xc0;
    for (const std::uint16_t depth : {1, 8, 16, 32}) {
        SCOPED_TRACE(depth);
        const std::int64_t count = std::int64_t(row.size()) * 8 / depth - 3;
        std::vector<float> out(std::size_t(count) * 2, -1.0f);
        storedSamples(row.data(), 3, count, depth, out.data(), 2);
        for (std::int64_t i = 0; i < count; ++i) {
            const float want = storedSample(row.data(), i + 3, depth);
            ASSERT_EQ(out[std::size_t(i) * 2], want) << i;
            ASSERT_EQ(out[std::size_t(i) * 2 + 1], -1.0f) << i;
        }
    }
}

// A sample is stored as the nearest level, halves up (glibc's lround of clamp(v, 0, 1) * max):
// at every half-way point between two levels and the floats either side of it, outside 0..1,
// and NaN (0). The reference is worked out exactly in double: mingw-w64's lroundf takes the
// float just below one half up.
TEST(StoredSamples, ASampleIsStoredAsTheNearestLevelHalvesUp) {
    for (const std::uint16_t depth : {8, 16}) {
        SCOPED_TRACE(depth);
        const float scale = depth == 8 ? 255.0f : 65535.0f;
        std::vector<float> values = {-1.0f, -0.0f, 0.0f, 1.0f, 1.5f, 1e30f, std::nanf("")};
        for (int k = 0; k < int(scale); ++k) {
            const float half = (float(k) + 0.5f) / scale;
            for (const float v :
                 {half, std::nextafter(half, 0.0f), std::nextafter(half, 2.0f), float(k) / scale})
                values.push_back(v);
        }
        for (const float v : values) {
            std::uint8_t got[2] = {}, want[2] = {};
            putStoredSample(got, v, depth);
            const float x = std::clamp(v, 0.0f, 1.0f) * scale;
            const auto r = std::isnan(x) ? 0L : long(std::floor(double(x) + 0.5));
            want[0] = std::uint8_t(depth == 8 ? r : r >> 8);
            want[1] = std::uint8_t(depth == 8 ? 0 : r);
            ASSERT_EQ(got[0], want[0]) << v;
            ASSERT_EQ(got[1], want[1]) << v;
        }
    }
}

// A row stored at once holds each value as putStoredSample stores it, read from every third
// float, at every depth the editor writes.
TEST(StoredSamples, ARowIsStoredAsItsSamplesOneByOne) {
    // Half-way points between 16-bit levels and the floats either side (8-bit ones among them),
    // outside 0..1, -0 and NaN; every third float is read, from the second.
    std::vector<float> in = {0.0f, std::nanf(""), 0.0f, 0.0f, -0.0f, 0.0f,
                             0.0f, -1.0f,         0.0f, 0.0f, 1e30f, 0.0f};
    for (int k = 0; k < 65535; k += 7) {
        const float half = (float(k) + 0.5f) / 65535.0f, half8 = (float(k % 255) + 0.5f) / 255.0f;
        for (const float v : {half, std::nextafter(half, 0.0f), std::nextafter(half, 2.0f), half8,
                              std::nextafter(half8, 0.0f), std::nextafter(half8, 2.0f)})
            in.insert(in.end(), {0.0f, v, 0.0f});
    }
    const std::size_t count = in.size() / 3;
    for (const std::uint16_t depth : {8, 16, 32}) {
        SCOPED_TRACE(depth);
        const std::size_t bytes = depth / 8;
        std::vector<std::uint8_t> got(count * bytes + 1, 0xAB), want(count * bytes + 1, 0xAB);
        putStoredSamples(got.data(), in.data() + 1, count, 3, depth);
        for (std::size_t i = 0; i < count; ++i)
            putStoredSample(want.data() + i * bytes, in[1 + i * 3], depth);
        EXPECT_EQ(got, want);  // and the byte after the row untouched
    }
}

TEST(Compositor, ClippedLayersShowOnlyWithinTheirBaseAndFadeWithIt) {
    TestDoc doc;
    TestLayer base = testing::solidLayer("base", {2, 2, 6, 6}, {255, 0, 0});
    base.opacity = 128;
    TestLayer clipped = testing::solidLayer("clipped", {0, 0, 8, 8}, {0, 0, 255});
    clipped.clipping = 1;
    doc.layers = {white(), base, clipped};
    const auto d = draw(doc);
    EXPECT_EQ(px(d->image, 0, 0), (Px{255, 255, 255, 255}));  // outside the base: untouched
    EXPECT_EQ(px(d->image, 3, 3), (Px{127, 127, 255, 255}));  // blue at the base's opacity

    // A hidden base hides its clipped layers too.
    doc.layers[1].flags = 2;
    EXPECT_EQ(px(draw(doc)->image, 3, 3), (Px{255, 255, 255, 255}));
}

TEST(Compositor, PassThroughGroupsBlendWithWhatLiesBelowIsolatedOnesDoNot) {
    TestLayer grey = testing::solidLayer("grey", {0, 0, 8, 8}, {128, 128, 128});
    TestLayer multiply = testing::solidLayer("multiply", {0, 0, 8, 8}, {128, 128, 128});
    multiply.blend = "mul ";
    TestDoc pass;
    pass.layers = {grey};
    for (const TestLayer& l : testing::group("g", "pass", {multiply})) pass.layers.push_back(l);
    TestDoc isolated;
    isolated.layers = {grey};
    for (const TestLayer& l : testing::group("g", "norm", {multiply})) isolated.layers.push_back(l);
    EXPECT_EQ(px(draw(pass)->image, 4, 4)[0], 64);       // 0.502 x 0.502
    EXPECT_EQ(px(draw(isolated)->image, 4, 4)[0], 128);  // multiplied with nothing
}

TEST(Compositor, MasksLimitLayersUnlessDisabled) {
    TestLayer red = testing::solidLayer("red", {0, 0, 8, 8}, {255, 0, 0});
    red.hasMask = true;
    red.maskRect = {0, 0, 2, 2};
    red.maskDefault = 0;                  // nothing outside the mask's rectangle
    red.maskValues = {255, 0, 128, 255};  // within it
    TestDoc doc;
    doc.layers = {white(), red};
    const auto d = draw(doc);
    EXPECT_EQ(px(d->image, 0, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(px(d->image, 1, 0), (Px{255, 255, 255, 255}));
    EXPECT_EQ(px(d->image, 0, 1), (Px{255, 127, 127, 255}));
    EXPECT_EQ(px(d->image, 5, 5), (Px{255, 255, 255, 255}));
    doc.layers[1].maskFlags = 0x02;  // disabled
    EXPECT_EQ(px(draw(doc)->image, 5, 5), (Px{255, 0, 0, 255}));
}

// A layer with a vector mask and a pixel mask shows where both let it, at its own opacity: half
// opacity red over white is (255, 127.5, 127.5) where both masks are white, white elsewhere.
// Photoshop stores the pair two ways: the rendered vector mask as channel -2 (flagged as
// rendered) with the pixel mask as the "real" mask, channel -3; or only the pixel mask as -2
// beside the path, which is then rasterised.
TEST(Compositor, AVectorMaskAndAPixelMaskEachLimitTheLayerOnce) {
    enum class Holder { PixelLayer, FillLayer, PassThroughGroup, NormalGroup };
    for (const Holder holder :
         {Holder::PixelLayer, Holder::FillLayer, Holder::PassThroughGroup, Holder::NormalGroup}) {
        for (const bool rendered : {true, false}) {
            SCOPED_TRACE(int(holder));
            SCOPED_TRACE(rendered ? "rendered vector mask" : "path only");
            TestLayer masked = testing::solidLayer("red", {0, 0, 8, 8}, {255, 0, 0});
            if (holder == Holder::FillLayer)
                masked.blocks.push_back({"SoCo", testing::solidColourBlock({255, 0, 0})});
            std::vector<TestLayer> layers{white()};
            if (holder == Holder::PassThroughGroup || holder == Holder::NormalGroup) {
                auto g = testing::group("g", holder == Holder::PassThroughGroup ? "pass" : "norm",
                                        {masked});
                layers.insert(layers.end(), g.begin(), g.end());
            } else {
                layers.push_back(masked);
            }
            TestLayer& red = layers.back();
            red.opacity = 128;
            red.blocks.push_back({"vmsk", testing::rectangleVectorMask({0, 0, 8, 4}, 8, 8)});
            red.hasMask = true;
            const psd::Rect pixelMask{0, 0, 4, 8};  // the top half
            if (rendered) {
                red.maskRect = {0, 0, 8, 4};  // the left half, as Photoshop renders the path
                red.maskFlags = 0x08;
                red.maskValues.assign(8 * 4, 255);
                red.hasRealMask = true;
                red.realMaskRect = pixelMask;
                red.realMaskValues.assign(4 * 8, 255);
            } else {
                red.maskRect = pixelMask;
                red.maskValues.assign(4 * 8, 255);
            }
            TestDoc doc;
            doc.layers = layers;
            const auto d = draw(doc);
            EXPECT_EQ(px(d->image, 1, 1), (Px{255, 127, 127, 255}));  // both masks let it
            EXPECT_EQ(px(d->image, 6, 1), (Px{255, 255, 255, 255}));  // outside the path
            EXPECT_EQ(px(d->image, 1, 6), (Px{255, 255, 255, 255}));  // outside the pixel mask
        }
    }
}

TEST(Compositor, FillLayersAndHiddenLayers) {
    TestLayer fill;
    fill.name = "fill";
    fill.flags = 0x10;  // pixel data irrelevant
    fill.blocks.push_back({"SoCo", testing::solidColourBlock({0, 128, 255})});
    TestLayer hidden = testing::solidLayer("hidden", {0, 0, 8, 8}, {0, 0, 0});
    hidden.flags = 2;
    TestDoc doc;
    doc.layers = {fill, hidden};
    EXPECT_EQ(px(draw(doc)->image, 7, 7), (Px{0, 128, 255, 255}));
}

// Effects follow the layer's shape: fill opacity 0 leaves only the stroke; a drop shadow falls
// away from the light and is knocked out under the layer.
TEST(Compositor, EffectsDrawAroundTheLayersShape) {
    psd::Descriptor stroke;
    stroke.classId = psd::DescriptorId::code("FrFX");
    testing::add(stroke, "enab", testing::boolean(true));
    testing::add(stroke, "Styl", testing::enumerated("FStl", "OutF"));
    testing::add(stroke, "Md  ", testing::enumerated("BlnM", "Nrml"));
    testing::add(stroke, "Opct", testing::unitFloat("#Prc", 100));
    testing::add(stroke, "Sz  ", testing::unitFloat("#Pxl", 1));
    testing::add(stroke, "Clr ", testing::object(testing::rgbColour({0, 255, 0})));

    TestLayer square = testing::solidLayer("square", {3, 3, 5, 5}, {255, 0, 0});
    square.blocks.push_back({"iOpa", std::string(1, '\0')});  // fill 0
    square.blocks.push_back({"lfx2", testing::effectsBlock({{"FrFX", stroke}})});
    TestDoc doc;
    doc.width = doc.height = 12;
    doc.layers = {white(12, 12), square};
    auto d = draw(doc);
    EXPECT_EQ(px(d->image, 4, 4), (Px{255, 255, 255, 255}));  // the fill is gone
    EXPECT_EQ(px(d->image, 2, 4), (Px{0, 255, 0, 255}));      // the stroke is not
    EXPECT_EQ(px(d->image, 5, 3), (Px{0, 255, 0, 255}));
    EXPECT_EQ(px(d->image, 1, 4), (Px{255, 255, 255, 255}));  // 1 pixel wide

    psd::Descriptor shadow;
    shadow.classId = psd::DescriptorId::code("DrSh");
    testing::add(shadow, "enab", testing::boolean(true));
    testing::add(shadow, "Md  ", testing::enumerated("BlnM", "Nrml"));
    testing::add(shadow, "Opct", testing::unitFloat("#Prc", 100));
    testing::add(shadow, "uglg", testing::boolean(false));
    testing::add(shadow, "lagl", testing::unitFloat("#Ang", 90));  // light from above
    testing::add(shadow, "Dstn", testing::unitFloat("#Pxl", 1));
    testing::add(shadow, "blur", testing::unitFloat("#Pxl", 0));
    testing::add(shadow, "Clr ", testing::object(testing::rgbColour({0, 0, 0})));
    TestLayer half = testing::solidLayer("half", {2, 2, 4, 6}, {255, 0, 0}, 128);
    half.blocks.push_back({"lfx2", testing::effectsBlock({{"DrSh", shadow}})});
    doc.layers = {white(12, 12), half};
    d = draw(doc);
    const auto near = [](Px a, Px b) {
        for (std::size_t i = 0; i < 4; ++i)
            if (std::abs(a[i] - b[i]) > 1) return false;
        return true;
    };
    // One pixel below the half-transparent layer: its shadow, as transparent as the layer.
    EXPECT_TRUE(near(px(d->image, 3, 4), {127, 127, 127, 255}));
    // Under the layer, at fill 100 %, the whole shadow lies beneath its half-covered pixels, as
    // in Photoshop's merged image of ag-psd-read-write_effects_src.psd (knocked out by the
    // coverage it would be 223, 95).
    EXPECT_TRUE(near(px(d->image, 3, 3), {191, 63, 63, 255})) << px(d->image, 3, 3)[1];
    EXPECT_EQ(px(d->image, 3, 1), (Px{255, 255, 255, 255}));  // nothing towards the light
}

psd::Descriptor dropShadow(double distance, double size, double angle) {
    psd::Descriptor d;
    d.classId = psd::DescriptorId::code("DrSh");
    testing::add(d, "enab", testing::boolean(true));
    testing::add(d, "Md  ", testing::enumerated("BlnM", "Nrml"));
    testing::add(d, "Opct", testing::unitFloat("#Prc", 100));
    testing::add(d, "uglg", testing::boolean(false));
    testing::add(d, "lagl", testing::unitFloat("#Ang", angle));
    testing::add(d, "Dstn", testing::unitFloat("#Pxl", distance));
    testing::add(d, "blur", testing::unitFloat("#Pxl", size));
    testing::add(d, "Clr ", testing::object(testing::rgbColour({0, 0, 0})));
    return d;
}

psd::Descriptor stroke(double size) {
    psd::Descriptor d;
    d.classId = psd::DescriptorId::code("FrFX");
    testing::add(d, "enab", testing::boolean(true));
    testing::add(d, "Styl", testing::enumerated("FStl", "OutF"));
    testing::add(d, "Md  ", testing::enumerated("BlnM", "Nrml"));
    testing::add(d, "Opct", testing::unitFloat("#Prc", 100));
    testing::add(d, "Sz  ", testing::unitFloat("#Pxl", size));
    testing::add(d, "Clr ", testing::object(testing::rgbColour({0, 255, 0})));
    return d;
}

// Every pixel of `img` is `inside` within `where` and transparent elsewhere.
void expectOnly(const Image& img, const Rect& where, Px inside) {
    for (std::int32_t y = img.rect().top; y < img.rect().bottom; ++y)
        for (std::int32_t x = img.rect().left; x < img.rect().right; ++x) {
            const bool in =
                x >= where.left && x < where.right && y >= where.top && y < where.bottom;
            ASSERT_EQ(px(img, x, y), in ? inside : (Px{0, 0, 0, 0})) << x << "," << y;
        }
}

// A region no layer or effect reaches is transparent, at once, however large the canvas and
// however far the layers' effects reach elsewhere: a render of a huge document draws it band
// by band.
TEST(Compositor, RegionsNoLayerReachesAreTransparent) {
    TestDoc layerless;
    layerless.psb = true;
    layerless.width = layerless.height = 300000;
    layerless.withMerged = false;

    TestLayer square = testing::solidLayer("square", {0, 0, 10, 10}, {255, 0, 0});
    square.blocks.push_back({"lfx2", testing::effectsBlock({{"DrSh", dropShadow(30000, 1000, 90)},
                                                            {"FrFX", stroke(1000)}})});
    TestDoc far = layerless;
    far.layers = {square};

    const Rect band{200000, 0, 200008, 300000};  // a render's band: the whole width
    for (const TestDoc* doc : {&layerless, &far}) {
        const auto d = load(*doc);
        Compositor& comp = *d->compositor;
        // A layerless document's merged image is tried before it is called blank.
        EXPECT_EQ(comp.drawsNothingIn(band), doc == &far);
        const Image img = comp.composite(band);
        ASSERT_EQ(img.rect(), band);
        expectOnly(img, {}, {});
        EXPECT_TRUE(comp.drawsNothingIn(band));
        if (doc == &layerless) {
            ASSERT_EQ(comp.notes().size(), 1u);
            EXPECT_NE(comp.notes()[0].find("merged image cannot be read"), std::string::npos)
                << comp.notes()[0];
        } else {
            // Where the layer is, it is drawn, its stroke round it; and so is its shadow.
            EXPECT_FALSE(comp.drawsNothingIn({0, 0, 4, 1012}));
            EXPECT_FALSE(comp.drawsNothingIn({29990, 0, 30000, 10}));
            const Image top = comp.composite({0, 0, 4, 1012});
            EXPECT_EQ(px(top, 5, 2), (Px{255, 0, 0, 255}));
            EXPECT_EQ(px(top, 1008, 2), (Px{0, 255, 0, 255}));
            EXPECT_EQ(px(top, 1011, 2), (Px{0, 0, 0, 0}));
        }
    }
}

// A document without layers is its merged image, region by region.
TEST(Compositor, ALayerlessDocumentIsItsMergedImageInEveryRegion) {
    TestDoc doc;
    doc.width = 3;
    doc.height = 4;
    for (std::uint8_t i = 0; i < 3 * 4 * 3; ++i) doc.merged.push_back(std::uint8_t(i * 7));
    const auto d = load(doc);
    for (const Rect& r : {Rect{2, 0, 4, 3}, Rect{0, 1, 3, 2}, Rect{-1, -1, 5, 4}}) {
        const Image img = d->compositor->composite(r);
        for (std::int32_t y = r.top; y < r.bottom; ++y)
            for (std::int32_t x = r.left; x < r.right; ++x) {
                Px want{0, 0, 0, 0};
                if (x >= 0 && y >= 0 && x < 3 && y < 4) {
                    const int p = (y * 3 + x) * 3;
                    want = {p * 7, (p + 1) * 7, (p + 2) * 7, 255};
                }
                ASSERT_EQ(px(img, x, y), want) << x << "," << y;
            }
    }
}

// A shadow cast 30000 pixels away (the most Photoshop allows) lands there and nowhere else,
// drawn from the part of the layer it comes from: a band of the render's shape and a small
// region around where it lands.
TEST(Compositor, AShadowCastFarOffLandsWhereItsOffsetPutsIt) {
    TestDoc doc;
    doc.psb = true;
    doc.width = 40000;
    doc.height = 100;
    doc.withMerged = false;
    TestLayer square = testing::solidLayer("square", {50, 100, 60, 110}, {255, 0, 0});
    // Light from the left: the shadow falls 30000 pixels to the right, unblurred.
    square.blocks.push_back({"lfx2", testing::effectsBlock({{"DrSh", dropShadow(30000, 0, 180)}})});
    doc.layers = {square};
    const auto d = load(doc);

    const Image near = d->compositor->composite({40, 30090, 70, 30125});
    expectOnly(near, {50, 30100, 60, 30110}, {0, 0, 0, 255});

    const Image band = d->compositor->composite({45, 0, 65, 40000});
    for (std::int32_t y = 45; y < 65; ++y)
        for (std::int32_t x = 0; x < 40000; ++x) {
            const bool layer = y >= 50 && y < 60 && x >= 100 && x < 110;
            const bool shadow = y >= 50 && y < 60 && x >= 30100 && x < 30110;
            const Px want = layer ? Px{255, 0, 0, 255} : shadow ? Px{0, 0, 0, 255} : Px{0, 0, 0, 0};
            ASSERT_EQ(px(band, x, y), want) << x << "," << y;
        }
}

// Effects that would still need more memory than the stated bound, with only what reaches
// the region counted, are refused naming the layer and the amount: a fill, which covers any
// area, whose shadow of the largest blur is cast from a band as wide as a PSB can be.
TEST(Compositor, EffectsNeedingTooMuchMemoryAreRefusedNamingTheLayer) {
    TestLayer fill;
    fill.name = "backdrop";
    fill.flags = 0x10;  // pixel data irrelevant
    fill.blocks.push_back({"SoCo", testing::solidColourBlock({0, 128, 255})});
    fill.blocks.push_back({"lfx2", testing::effectsBlock({{"DrSh", dropShadow(30000, 1000, 90)}})});
    TestDoc doc;
    doc.psb = true;
    doc.width = 300000;
    doc.height = 100;
    doc.withMerged = false;
    doc.layers = {fill};
    const auto d = load(doc);
    try {
        d->compositor->composite({0, 0, 1, 300000});
        FAIL() << "drawn";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), err::OutOfMemory);
        // The blur's reach (1302) round the band cast from: 302605 x 2606 pixels, at 44 bytes
        // each in RGB.
        EXPECT_EQ(e.description(),
                  "layer 1 'backdrop': its effects would need 33091 MB of memory to draw here "
                  "(a working area of 302605 x 2606 pixels), more than the 4096 MB allowed");
    }
    // A region of ordinary size is drawn: the fill, its shadow knocked out beneath it.
    const Image small = d->compositor->composite({0, 0, 4, 4});
    EXPECT_EQ(px(small, 2, 2), (Px{0, 128, 255, 255}));
}

// Each stroke, overlay or fill that is drawn otherwise than it is stored gets one note, which
// says what is drawn instead; a gradient stroke, drawn with its gradient, gets none.
TEST(Compositor, AnEffectDrawnOtherwiseGetsOneNoteSayingHow) {
    const auto gradient = [](const char* form) {
        psd::Descriptor stop;
        stop.classId = psd::DescriptorId::code("Clrt");
        testing::add(stop, "Clr ", testing::object(testing::rgbColour({255, 0, 0})));
        testing::add(stop, "Type", testing::enumerated("Clry", "UsrS"));
        psd::Descriptor g;
        g.classId = psd::DescriptorId::code("Grdn");
        testing::add(g, "GrdF", testing::enumerated("GrdF", form));
        psd::DescriptorValue list;
        list.kind = "VlLs";
        psd::DescriptorValue item = testing::object(stop);
        list.list.push_back(item);
        testing::add(g, "Clrs", list);
        return testing::object(g);
    };
    const struct {
        const char* what;
        const char* paint;
        const char* form;
        const char* note;
    } cases[] = {
        {"noise gradient", "GrFl", "ClNs",
         "its stroke is filled with a noise gradient, drawn in its solid colour"},
        {"gradient", "GrFl", "CstS", nullptr},
        {"pattern", "Ptrn", nullptr,
         "its pattern stroke names no pattern; drawn in its solid colour"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        psd::Descriptor s = stroke(1);
        testing::add(s, "PntT", testing::enumerated("FrFl", c.paint));
        if (c.form) testing::add(s, "Grad", gradient(c.form));
        TestLayer square = testing::solidLayer("square", {2, 2, 4, 4}, {255, 255, 255});
        square.blocks.push_back({"lfx2", testing::effectsBlock({{"FrFX", s}})});
        TestDoc doc;
        doc.layers = {square};
        const auto d = draw(doc);
        if (c.note) {
            EXPECT_EQ(d->compositor->notes(),
                      std::vector<std::string>{std::string("layer 1 'square': ") + c.note});
        } else {
            EXPECT_TRUE(d->compositor->notes().empty());
        }
    }
}

psd::Descriptor coloured(psd::Descriptor d, std::array<double, 3> rgb) {
    d.find("Clr ")->object = testing::rgbColour(rgb);
    return d;
}

psd::Descriptor colourOverlay(const char* mode, std::array<double, 3> rgb) {
    psd::Descriptor d;
    d.classId = psd::DescriptorId::code("SoFi");
    testing::add(d, "enab", testing::boolean(true));
    testing::add(d, "Md  ", testing::enumerated("BlnM", mode));
    testing::add(d, "Opct", testing::unitFloat("#Prc", 100));
    testing::add(d, "Clr ", testing::object(testing::rgbColour(rgb)));
    return d;
}

// Strokes as Photoshop draws them: several of a kind with the first listed on top, at their
// stored size whatever the block's scale, and the outside part beneath the layer's pixels.
TEST(Compositor, StrokesAreDrawnInPhotoshopsOrderSizeAndPlace) {
    const psd::Descriptor red = coloured(stroke(1), {255, 0, 0});
    const psd::Descriptor green2 = stroke(2);
    const struct {
        const char* what;
        std::uint8_t alpha;  // of the blue square
        std::string block;
        Px inside, oneOut, twoOut;  // (5, 5), (3, 5), (2, 5)
    } cases[] = {
        // Red (1 px) is listed first: on top of green (2 px), which shows only beyond it.
        {"several strokes",
         255,
         testing::effectsBlock({{"frameFXMulti", testing::objectList({red, green2})}}, 100),
         {0, 0, 255, 255},
         {255, 0, 0, 255},
         {0, 255, 0, 255}},
        // Size 1 at a scale of 200 %: one pixel wide.
        {"scaled block",
         255,
         testing::effectsBlock({{"FrFX", testing::object(stroke(1))}}, 200),
         {0, 0, 255, 255},
         {0, 255, 0, 255},
         {255, 255, 255, 255}},
        // A square of coverage 128/255 = 0.502: its pixels keep their 0.502 of blue (128) and
        // the stroke fills the 0.498 left (127 of red); drawn over the pixels it would cover
        // them too (191, 64, 128). Its edge lies through its pixels' centres, so the stroke of
        // 1 reaches half way into the next pixel (0.502 of red over white).
        {"half-covered square",
         128,
         testing::effectsBlock({{"FrFX", testing::object(red)}}, 100),
         {127, 0, 128, 255},
         {255, 127, 127, 255},
         {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestLayer square = testing::solidLayer("square", {4, 4, 8, 8}, {0, 0, 255}, c.alpha);
        square.blocks.push_back({"lfx2", c.block});
        TestDoc doc;
        doc.width = doc.height = 12;
        doc.layers = {white(12, 12), square};
        const auto d = draw(doc);
        EXPECT_EQ(px(d->image, 5, 5), c.inside);
        EXPECT_EQ(px(d->image, 3, 5), c.oneOut);
        EXPECT_EQ(px(d->image, 2, 5), c.twoOut);
        EXPECT_TRUE(d->compositor->notes().empty());
    }
}

// A stroke's band is measured from the edge each partly covered pixel holds, 0.5 - a from its
// centre, along steps of the 5 x 5 square (1, sqrt 2, sqrt 5 long), and covers
// size + 0.5 - distance of a pixel: a red outside stroke around one blue pixel on white.
TEST(Compositor, StrokesGrowFromTheEdgeWithinEachCoveredPixel) {
    const struct {
        const char* what;
        std::uint8_t alpha;  // of the pixel at (5, 5)
        double size;
        std::array<int, 2> at;  // offset from the pixel
        Px want;
    } cases[] = {
        // Coverage 0.2: its edge 0.3 from its centre. Beneath it the stroke is whole: 0.2 of
        // blue over red.
        {"faint pixel itself", 51, 2, {0, 0}, {204, 0, 51, 255}},
        {"faint pixel, beside", 51, 2, {1, 0}, {255, 0, 0, 255}},       // 1.3 from the edge
        {"faint pixel, diagonal", 51, 2, {1, 1}, {255, 55, 55, 255}},   // 1.714: 0.786
        {"faint pixel, two off", 51, 2, {2, 0}, {255, 204, 204, 255}},  // 2.3: 0.2
        {"faint pixel, beyond", 51, 2, {2, 1}, {255, 255, 255, 255}},   // 2.536: none
        // A whole pixel's edge lies half a pixel out. Three across and one down is sqrt 5 + 1
        // along the steps (2.736: 0.764), not the straight sqrt 10 (2.662: 0.838, 41).
        {"whole pixel, off the steps", 255, 3, {3, 1}, {255, 60, 60, 255}},
        {"whole pixel, on a diagonal", 255, 3, {2, 2}, {255, 0, 0, 255}},  // 2.328
        {"whole pixel, beyond", 255, 3, {4, 0}, {255, 255, 255, 255}},     // 3.5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestLayer dot = testing::solidLayer("dot", {5, 5, 6, 6}, {0, 0, 255}, c.alpha);
        dot.blocks.push_back(
            {"lfx2", testing::effectsBlock({{"FrFX", coloured(stroke(c.size), {255, 0, 0})}})});
        TestDoc doc;
        doc.width = doc.height = 12;
        doc.layers = {white(12, 12), dot};
        const auto d = draw(doc);
        const Px got = px(d->image, 5 + c.at[0], 5 + c.at[1]);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1) << i;
    }
}

// Newer files spell an effect's blend mode as a word ("multiply") where older ones have a key
// ("Mltp"); both draw the mode. Overlay (64, 192, 0) on grey 128, i.e. s = (0.251, 0.753, 0)
// on b = 0.502.
TEST(Compositor, EffectModesReadInEitherSpelling) {
    const struct {
        const char* mode;
        Px want;
    } cases[] = {
        {"Mltp", {32, 96, 0, 255}},             // s b: 0.126, 0.378, 0
        {"multiply", {32, 96, 0, 255}},         //
        {"screen", {160, 224, 128, 255}},       // 1 - (1 - s)(1 - b): 0.627, 0.877, 0.502
        {"colorBurn", {0, 86, 0, 255}},         // 1 - (1 - b) / s, at least 0: 0, 0.339, 0
        {"linearDodge", {192, 255, 128, 255}},  // s + b, at most 1: 0.753, 1, 0.502
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TestLayer grey = testing::solidLayer("grey", {0, 0, 8, 8}, {128, 128, 128});
        grey.blocks.push_back(
            {"lfx2", testing::effectsBlock({{"SoFi", colourOverlay(c.mode, {64, 192, 0})}})});
        TestDoc doc;
        doc.layers = {grey};
        const auto d = draw(doc);
        const Px got = px(d->image, 3, 3);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1) << i;
        EXPECT_TRUE(d->compositor->notes().empty());
    }
}

// A group's effects stored in the block groups carry ('lfxs') are drawn, as a layer's are.
TEST(Compositor, AGroupsEffectsAreDrawn) {
    TestDoc doc;
    doc.layers = {white()};
    std::vector<TestLayer> g =
        testing::group("g", "pass", {testing::solidLayer("red", {2, 2, 4, 4}, {255, 0, 0})});
    g.back().blocks.push_back(
        {"lfxs", testing::effectsBlock({{"SoFi", colourOverlay("Nrml", {0, 255, 0})}})});
    doc.layers.insert(doc.layers.end(), g.begin(), g.end());
    const auto d = draw(doc);
    EXPECT_EQ(px(d->image, 3, 3), (Px{0, 255, 0, 255}));      // the overlay on the group
    EXPECT_EQ(px(d->image, 5, 5), (Px{255, 255, 255, 255}));  // within the group's shape only
    EXPECT_TRUE(d->compositor->notes().empty());
}

// Drawing a region gives the pixels of the whole drawn at once, effects reaching in from
// outside the region included: the render command draws in bands, the merged image is redrawn
// in the region text changed.
TEST(Compositor, RegionsMatchTheWholeDocument) {
    const auto dir = testing::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "the fixtures folder is absent";
    FileSource src((dir / "masks.psd").string());  // shadows 100 px wide, groups, masks
    const psd::PsdFile file = psd::readPsd(src);
    Compositor comp(src, file);
    const Image whole = comp.composite(comp.documentRect());
    for (const Rect& r : {Rect{90, 0, 140, 640}, Rect{300, 20, 420, 120},
                          Rect{1380, 600, 1394, 640}, Rect{-10, -10, 5, 5}}) {
        const Image part = comp.composite(r);
        const Rect in = intersect(r, comp.documentRect());
        for (std::int32_t y = in.top; y < in.bottom; ++y)
            for (std::int32_t x = in.left; x < in.right; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(part.at(x, y)[c], whole.at(x, y)[c], 1e-4)
                        << x << "," << y << " channel " << c;
        // Outside the document: nothing.
        if (r.top < 0) {
            EXPECT_EQ(part.at(-1, -1)[3], 0.0f);
        }
    }
}

// Documents mix text edges as Photoshop's colour settings were when they were saved; the old
// text in the merged image shows which, and the fit finds it: text.psd was saved with the text
// curve off, masks.psd with a steeper gamma, the others with Photoshop's default curve.
TEST(Compositor, TextMixingIsFittedToTheDocumentsMergedImage) {
    const auto dir = testing::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "the fixtures folder is absent";
    const struct {
        const char* file;
        const char* mixing;
    } cases[] = {
        {"text.psd", "a plain mix"},
        {"masks.psd", "gamma 2.05"},
        {"text.psb", "Photoshop's text curve"},
        {"text-layer.psd", "Photoshop's text curve"},
        {"pen-text.psd", "Photoshop's text curve"},  // 32-bit: text blends linearly there
        {"group.psd", "Photoshop's text curve"},     // no text to tell
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FileSource src((dir / c.file).string());
        const psd::PsdFile file = psd::readPsd(src);
        Compositor comp(src, file);
        EXPECT_EQ(fitTextMixing(comp, src, file).describe(), c.mixing);
        EXPECT_EQ(comp.textMixing().describe(), c.mixing);
    }
}

// The fit draws each text region once per candidate mixing, starting from the canvas kept
// beneath the text and reusing shadows' source shapes: every drawing must equal a fresh
// compositor's under the same mixing, bit for bit, also after a text layer's pixels change.
TEST(Compositor, DrawingFromBeneathTheTextEqualsAFreshDrawing) {
    const auto dir = testing::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "the fixtures folder is absent";
    const auto same = [](const Image& a, const Image& b) {
        return a.rect() == b.rect() && a.data() == b.data();
    };
    for (const char* name : {"masks.psd", "text.psd", "text-complex.psd", "group.psd",
                             "text-box.psd", "artboard.psd"}) {
        SCOPED_TRACE(name);
        FileSource src((dir / name).string());
        const psd::PsdFile file = psd::readPsd(src);
        Compositor kept(src, file);
        kept.keepBeneathText(true);
        std::vector<std::size_t> texts;
        for (std::size_t r = 0; r < file.records.size(); ++r)
            if (const SceneLayer* l = kept.sceneLayer(r); l && l->kind == LayerKind::Text)
                texts.push_back(r);
        // The whole canvas too, and a region reaching past it.
        std::vector<Rect> regions{kept.documentRect()};
        const Rect d = kept.documentRect();
        regions.push_back({d.top - 5, d.left - 5, d.bottom / 2, d.right / 2});
        for (std::size_t r : texts) regions.push_back(intersect(kept.layerExtent(r), d));
        const auto check = [&](const std::function<void(Compositor&)>& change) {
            for (const TextMixing& m :
                 {TextMixing::gamma(2.0f), TextMixing::photoshopCurve(), TextMixing::gamma(1.0f)}) {
                Compositor fresh(src, file);
                change(fresh);
                fresh.setTextMixing(m);
                kept.setTextMixing(m);
                for (const Rect& r : regions) {
                    SCOPED_TRACE(m.describe());
                    EXPECT_TRUE(same(kept.composite(r), fresh.composite(r)));
                }
            }
        };
        check([](Compositor&) {});
        if (texts.empty()) continue;
        // Text layers drawn anew (here: as nothing) let the kept canvases and shapes go.
        for (std::size_t r : texts) kept.replacePixels(r, Image());
        check([&](Compositor& c) {
            for (std::size_t r : texts) c.replacePixels(r, Image());
        });
    }
}

// The merged image Photoshop stored is the oracle. Each fixture must come out at least as close
// as it does today (PSNR and share within one level of 8 bits), with the reasons for the ones
// that cannot be close.
TEST(Compositor, FixturesMatchPhotoshopsMergedImage) {
    const auto dir = testing::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "the fixtures folder is absent";
    const struct {
        const char* file;
        double psnr, within;
    } floors[] = {
        {"16bit5x5.psd", 99, 1.0},
        {"4x4_8bit_grayscale.psd", 50, 1.0},
        // Saved without a composite (its version resource says so): the merged image is white.
        {"adjustment-fillers.psd", 0, 0},
        {"artboard.psd", 74, 0.9995},
        {"group.psd", 99, 1.0},
        {"masks.psd", 57, 0.997},  // text mixed at gamma 2.05, as it was saved
        {"pen-text.psd", 46, 0.99},
        {"pixel-layer.psd", 99, 1.0},
        {"text-box.psd", 99, 1.0},
        {"text-complex.psd", 73, 0.999},
        {"text-layer.psd", 76, 1.0},
        {"text-simple.psd", 99, 1.0},
        {"text.psb", 85, 1.0},
        // Saved with Photoshop's text blending curve turned off: its text edges are mixed
        // plainly, as the fit finds.
        {"text.psd", 99, 1.0},
    };
    std::cout << std::left << std::setw(26) << "fixture"
              << "PSNR dB  within 1 level\n";
    for (const auto& f : floors) {
        SCOPED_TRACE(f.file);
        FileSource src((dir / f.file).string());
        const psd::PsdFile file = psd::readPsd(src);
        Compositor comp(src, file);
        fitTextMixing(comp, src, file);
        const Agreement a = agreeWithMergedImage(comp, src, file, comp.documentRect());
        std::cout << std::setw(26) << f.file << std::setw(9) << std::setprecision(4) << a.psnr
                  << a.withinOneLevel << "\n";
        EXPECT_GE(a.psnr, f.psnr);
        EXPECT_GE(a.withinOneLevel, f.within);
    }
}

// Documents full of effects, adjustment layers and blend modes, each with Photoshop's merged image.
// Each must come out at least as close as it does now (the floors record where the drawing
// stands), and one that is not close (under 40 dB) must say why in its notes: a composite that
// is wrong with no note is how a fault reaches a user's merged image unseen.
psd::Descriptor colourOverlay(std::array<double, 3> rgb) {
    psd::Descriptor d;
    d.classId = psd::DescriptorId::code("SoFi");
    testing::add(d, "enab", testing::boolean(true));
    testing::add(d, "Md  ", testing::enumerated("BlnM", "Nrml"));
    testing::add(d, "Opct", testing::unitFloat("#Prc", 100));
    testing::add(d, "Clr ", testing::object(testing::rgbColour(rgb)));
    return d;
}

// A layer's fill opacity reaches the blend of the eight special modes through the document:
// the layer's fill (128 of 255) is read and kept apart from its opacity.
TEST(Compositor, FillOfTheSpecialModesReachesTheBlend) {
    TestLayer grey = testing::solidLayer("grey", {0, 0, 8, 8}, {102, 102, 102});
    TestLayer add = testing::solidLayer("add", {0, 0, 8, 8}, {204, 204, 204});
    add.blend = "lddg";
    add.blocks.push_back({"iOpa", std::string(1, char(128))});
    TestDoc doc;
    doc.layers = {grey, add};
    // 102 + (128 / 255) 204 = 204.4; fading the sum (clipped to 255) would give
    // (127 x 102 + 128 x 255) / 255 = 178.8.
    EXPECT_EQ(px(draw(doc)->image, 3, 3), (Px{204, 204, 204, 255}));
    EXPECT_TRUE(draw(doc)->compositor->notes().empty());
    // As the base of a clipping group it is drawn within the group, where the fill fades it as
    // in Normal: said so.
    TestLayer clipped = testing::solidLayer("clipped", {0, 0, 4, 4}, {0, 0, 0});
    clipped.clipping = 1;
    doc.layers.push_back(clipped);
    EXPECT_EQ(draw(doc)->compositor->notes(),
              std::vector<std::string>{"layer 2 'add': its fill in Linear Dodge (Add) is applied "
                                       "as in Normal, being the base of a clipping group"});
}

// With "Blend Interior Effects as Group" ('infx' 1) the colour overlay is mixed into the
// layer's own pixels first and faded with them by the fill; without it the overlay keeps its
// full strength whatever the fill.
TEST(Compositor, InteriorEffectsBlendedAsGroupFadeWithTheFill) {
    const struct {
        char interior;
        Px expected;
    } cases[] = {
        // White under the overlay's 38, 47, 55 at fill 28 / 255 = 0.1098:
        // 255 - 0.1098 x 217 = 231.2, 255 - 0.1098 x 208 = 232.2, 255 - 0.1098 x 200 = 233.0.
        {1, {231, 232, 233, 255}},
        {0, {38, 47, 55, 255}},
    };
    for (const auto& c : cases) {
        TestLayer square = testing::solidLayer("square", {2, 2, 6, 6}, {0, 0, 255});
        square.blocks.push_back({"iOpa", std::string(1, char(28))});
        square.blocks.push_back({"infx", std::string{c.interior, 0, 0, 0}});
        square.blocks.push_back(
            {"lfx2", testing::effectsBlock({{"SoFi", colourOverlay({38, 47, 55})}})});
        TestDoc doc;
        doc.layers = {white(), square};
        const auto d = draw(doc);
        EXPECT_EQ(px(d->image, 3, 3), c.expected) << int(c.interior);
        EXPECT_EQ(px(d->image, 0, 0), (Px{255, 255, 255, 255})) << int(c.interior);
    }
}

TEST(Compositor, EffectFixturesMatchOrSayWhyNot) {
    const auto dir = testing::fixturesDir().parent_path() / "composite";
    if (testing::fixturesDir().empty() || !std::filesystem::is_directory(dir)) {
        GTEST_SKIP() << "the composite fixtures folder is absent";
    }
    const struct {
        const char* file;
        double psnr;
    } floors[] = {
        {"ag-psd-multiple-strokes-test.psd", 59},
        {"ag-psd-read-write_effects_src.psd", 26.5},
        {"ag-psd-read_adjustment-layers_src.psd", 74},
        {"ag-psd-read_pattern_src.psd", 33},
        {"psd-tools-adjustments_adjustment_clipping.psd", 99},
        {"psd-tools-adjustments_brightnesscontrast_legacy_rgb.psd", 55.5},
        {"psd-tools-adjustments_brightnesscontrast_rgb.psd", 16},
        {"psd-tools-adjustments_curves_rgb.psd", 67},
        {"psd-tools-adjustments_exposure_rgb.psd", 67},
        {"psd-tools-adjustments_huesaturation_colorize_rgb.psd", 50},
        {"psd-tools-adjustments_huesaturation_rgb.psd", 16.5},
        {"psd-tools-adjustments_invert_rgb.psd", 99},
        {"psd-tools-adjustments_levels_rgb.psd", 51},
        {"psd-tools-adjustments_posterize_rgb.psd", 98},
        {"psd-tools-adjustments_threshold_rgb.psd", 98},
        {"psd-tools-blend-modes_color-burn.psd", 60},
        {"psd-tools-blend-modes_linear-light.psd", 53},
        {"psd-tools-blend-modes_vivid-light.psd", 58},
        {"psd-tools-effects_double-stroke-effects.psd", 73},
        {"psd-tools-effects_shape-fx.psd", 99},
        {"psd-tools-layers_gradient-map.psd", 99},
        {"psd-tools-transparency_clip-opacity.psd", 57},
    };
    std::cout << "| fixture | PSNR dB | worst pixel (levels) | notes |\n|---|---|---|---|\n";
    for (const auto& f : floors) {
        SCOPED_TRACE(f.file);
        const auto path = dir / f.file;
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << "missing";
            continue;
        }
        FileSource src(path.string());
        const psd::PsdFile file = psd::readPsd(src);
        Compositor comp(src, file);
        fitTextMixing(comp, src, file);
        const Agreement a = agreeWithMergedImage(comp, src, file, comp.documentRect());
        const auto notes = comp.notes();
        // A row of the table in docs/composite.md.
        std::cout << "| " << f.file << " | " << std::fixed << std::setprecision(1) << a.psnr
                  << " | " << a.maxDifference << " | " << notes.size() << " |\n"
                  << std::defaultfloat;
        EXPECT_GE(a.psnr, f.psnr);
        if (a.psnr < 40) {
            EXPECT_FALSE(notes.empty()) << "drawn at " << a.psnr << " dB with no note";
        }
    }
}

// The 'stroke' layer of ag-psd-read-write_effects_src.psd has faint pixels (coverage 1 to 15 of
// 255) round its dots, each of which Photoshop strokes: over the layer's rectangle our drawing
// matches its merged image (the rows above it hold another layer's effect that is not drawn).
TEST(Compositor, AStrokeAroundFaintPixelsMatchesPhotoshops) {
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
        if (l && l->label.ends_with("'stroke'") && !l->effects.strokes.empty()) record = i;
    }
    ASSERT_TRUE(record);
    const Agreement a = agreeWithMergedImage(comp, src, file, comp.layerImage(*record).rect());
    EXPECT_GE(a.psnr, 56);
}

// A blur asked for some columns only gives those columns exactly as the whole blur does, bit
// for bit, whatever the radius and the plane's outside value; a cache gives back exactly what
// it kept, and only for the same plane, sigma and columns.
TEST(Raster, BlurOfSomeColumnsIsTheWholeBlurThere) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const double sigma : {0.8, 3.0, 11.0})
        for (const float outside : {0.0f, 1.0f}) {
            Plane p(Rect{-5, 7, 40, 90}, outside);
            for (float& v : p.data()) v = unit(random) < 0.3f ? 1.0f : unit(random);
            Plane whole = p;
            blur(whole, sigma);
            const Rect needed{0, 30, 45, 52};  // rows beyond the plane's, some of its columns
            Plane part = p;
            blur(part, sigma, needed);
            for (std::int32_t y = p.rect().top; y < p.rect().bottom; ++y)
                for (std::int32_t x = needed.left; x < needed.right; ++x)
                    ASSERT_EQ(part.value(x, y), whole.value(x, y))
                        << sigma << " " << outside << " at " << x << "," << y;

            BlurCache cache;
            Plane first = p, second = p, other = p;
            blur(first, sigma, needed, cache);
            blur(second, sigma, needed, cache);
            EXPECT_EQ(first.data(), part.data());
            EXPECT_EQ(second.data(), part.data());
            other.data()[5] += 0.25f;  // another shape: blurred anew
            blur(other, sigma, needed, cache);
            Plane otherAlone = p;
            otherAlone.data()[5] += 0.25f;
            blur(otherAlone, sigma, needed);
            EXPECT_EQ(other.data(), otherAlone.data());
        }
}

}  // namespace
}  // namespace typhalor::composite
