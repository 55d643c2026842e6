#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>
#include <tuple>

#include "render/rasterize.h"
#include "render/text_renderer.h"
#include "render_support.h"

namespace typhalor::render {
namespace {

using testing::pointText;
using testing::sans;

psd::TextRaster draw(const psd::TypeData& type, RenderOptions options = {}) {
    TextRenderer renderer(testing::installedFonts(), options);
    const auto outcome = renderer.rasterize(type);
    EXPECT_TRUE(outcome.raster) << outcome.refusal;
    return outcome.raster ? *outcome.raster : psd::TextRaster{};
}

std::uint8_t at(const psd::TextRaster& r, int x, int y) {
    return r.alpha[static_cast<std::size_t>(y - r.top) * static_cast<std::size_t>(r.width()) +
                   static_cast<std::size_t>(x - r.left)];
}

TEST(Raster, QuantisesCoverageAsEachAntiAliasingModeStoresIt) {
    struct Row {
        psd::AntiAlias mode;
        std::uint8_t coverage, stored;
    };
    const std::vector<Row> rows = {
        {psd::AntiAlias::Smooth, 0, 0},        {psd::AntiAlias::Smooth, 7, 0},
        {psd::AntiAlias::Smooth, 8, 16},       {psd::AntiAlias::Smooth, 128, 128},
        {psd::AntiAlias::Smooth, 140, 143},    {psd::AntiAlias::Smooth, 250, 255},
        {psd::AntiAlias::Strong, 240, 239},    {psd::AntiAlias::Sharp, 9, 17},
        {psd::AntiAlias::Sharp, 128, 136},     {psd::AntiAlias::Crisp, 255, 255},
        {psd::AntiAlias::PlatformLcd, 30, 34}, {psd::AntiAlias::None, 127, 0},
        {psd::AntiAlias::None, 128, 255},
    };
    for (const Row& r : rows)
        EXPECT_EQ(quantise(r.coverage, r.mode), r.stored)
            << static_cast<int>(r.mode) << " " << int(r.coverage);
}

// The rectangle is tight to the ink, and the stored levels are the mode's.
TEST(Raster, BoundsAreTightAndLevelsAreTheModes) {
    REQUIRE_LIBERATION();
    psd::TypeData t = pointText({{u"Hxg", sans(30)}});
    t.transform = {1, 0, 0, 1, 50, 80};
    const psd::TextRaster r = draw(t);
    ASSERT_FALSE(r.empty());
    // Baseline at y 80: capitals above, the descender of 'g' below.
    EXPECT_LT(r.top, 80 - 18);
    EXPECT_GT(r.bottom, 80 + 3);
    EXPECT_GE(r.left, 50);
    EXPECT_LE(r.left, 52);
    const auto rowInk = [&](int y) {
        int n = 0;
        for (int x = r.left; x < r.right; ++x) n += at(r, x, y) > 0;
        return n;
    };
    const auto columnInk = [&](int x) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y) n += at(r, x, y) > 0;
        return n;
    };
    EXPECT_GT(rowInk(r.top), 0);
    EXPECT_GT(rowInk(r.bottom - 1), 0);
    EXPECT_GT(columnInk(r.left), 0);
    EXPECT_GT(columnInk(r.right - 1), 0);

    std::set<int> levels(r.alpha.begin(), r.alpha.end());
    for (int v : levels) EXPECT_EQ(quantise(static_cast<std::uint8_t>(v), t.antiAlias), v);
    EXPECT_GT(levels.size(), 8u);  // anti-aliased, not two-tone
    t.antiAlias = psd::AntiAlias::None;
    const psd::TextRaster hard = draw(t);
    levels = std::set<int>(hard.alpha.begin(), hard.alpha.end());
    EXPECT_EQ(levels, (std::set<int>{0, 255}));
}

// Sharp text stands on a whole pixel row whatever the baseline's fraction, with its flat
// bottoms and tops as full rows; its width is the outline's, as in smooth text.
TEST(Raster, SharpTextSitsOnPixelRows) {
    REQUIRE_LIBERATION();
    for (const double fraction : {0.0, 0.3, 0.7}) {
        SCOPED_TRACE(fraction);
        psd::TypeData t = pointText({{u"HIE", sans(24)}});
        t.transform = {1, 0, 0, 1, 10.37, 40 + fraction};
        t.antiAlias = psd::AntiAlias::Sharp;
        const psd::TextRaster sharp = draw(t);
        ASSERT_FALSE(sharp.empty());
        EXPECT_EQ(sharp.bottom, static_cast<int>(std::lround(40 + fraction)));
        for (const int y : {sharp.top, sharp.bottom - 1}) {
            int inked = 0, full = 0;
            for (int x = sharp.left; x < sharp.right; ++x) {
                inked += at(sharp, x, y) > 0;
                full += at(sharp, x, y) == 255;
            }
            EXPECT_GE(2 * full, inked) << "row " << y << ": " << full << " of " << inked;
        }
        t.antiAlias = psd::AntiAlias::Smooth;
        const psd::TextRaster smooth = draw(t);
        EXPECT_NEAR(sharp.left, smooth.left, 1);
        EXPECT_NEAR(sharp.right, smooth.right, 1);
    }
}

// The modes no Photoshop pixels have confirmed say so; smooth and sharp were measured.
TEST(Raster, UncheckedAntiAliasingModesSaySo) {
    REQUIRE_LIBERATION();
    const std::vector<std::pair<psd::AntiAlias, bool>> modes = {
        {psd::AntiAlias::Smooth, false},      {psd::AntiAlias::Sharp, false},
        {psd::AntiAlias::Crisp, true},        {psd::AntiAlias::Strong, true},
        {psd::AntiAlias::None, true},         {psd::AntiAlias::PlatformLcd, true},
        {psd::AntiAlias::PlatformGray, true},
    };
    for (const auto& [mode, unchecked] : modes) {
        psd::TypeData t = pointText({{u"Type", sans(24)}});
        t.transform = {1, 0, 0, 1, 10, 40};
        t.antiAlias = mode;
        t.antiAliasName = "mode" + std::to_string(static_cast<int>(mode));
        const psd::TextRaster r = draw(t);
        const bool says = std::any_of(r.notes.begin(), r.notes.end(), [&](const std::string& n) {
            return n.find("not checked against Photoshop") != std::string::npos &&
                   n.find(t.antiAliasName) != std::string::npos;
        });
        EXPECT_EQ(says, unchecked) << t.antiAliasName;
    }
}

// Whole-pixel moves move the pixels exactly; a fraction changes them (sub-pixel positions).
TEST(Raster, TheTransformPlacesScalesAndTurnsTheText) {
    REQUIRE_LIBERATION();
    psd::TypeData t = pointText({{u"Type", sans(24)}});
    t.transform = {1, 0, 0, 1, 10.25, 40.5};
    const psd::TextRaster base = draw(t);
    t.transform = {1, 0, 0, 1, 17.25, 33.5};
    const psd::TextRaster moved = draw(t);
    EXPECT_EQ(moved.left, base.left + 7);
    EXPECT_EQ(moved.top, base.top - 7);
    EXPECT_EQ(moved.alpha, base.alpha);
    t.transform = {1, 0, 0, 1, 10.75, 40.5};
    EXPECT_NE(draw(t).alpha, base.alpha);

    t.transform = {2, 0, 0, 2, 10.25, 40.5};
    const psd::TextRaster big = draw(t);
    EXPECT_NEAR(big.width(), 2 * base.width(), 2);
    EXPECT_NEAR(big.height(), 2 * base.height(), 2);

    t.transform = {0, 1, -1, 0, 100, 100};  // a quarter turn clockwise
    const psd::TextRaster turned = draw(t);
    EXPECT_NEAR(turned.width(), base.height(), 1);
    EXPECT_NEAR(turned.height(), base.width(), 1);
    EXPECT_FALSE(turned.notes.empty());  // rotation is drawn but not checked against Photoshop
}

TEST(Raster, EachColourHasItsOwnCoverage) {
    REQUIRE_LIBERATION();
    const psd::TextColor red{1, {1, 0, 0}}, blue{1, {0, 0, 1}};
    psd::TypeData t = pointText({{u"II", sans(40, red)}, {u"II", sans(40, blue)}});
    t.transform = {1, 0, 0, 1, 0, 50};
    const psd::TextRaster r = draw(t);
    ASSERT_EQ(r.planes.size(), 2u);
    EXPECT_EQ(r.planes[0].color, red);
    EXPECT_EQ(r.planes[1].color, blue);
    const std::size_t w = static_cast<std::size_t>(r.width());
    const std::size_t mid = w / 2;
    std::size_t redLeft = 0, redRight = 0, blueLeft = 0, blueRight = 0;
    for (std::size_t i = 0; i < r.alpha.size(); ++i) {
        const bool left = i % w < mid;
        (left ? redLeft : redRight) += r.planes[0].coverage[i];
        (left ? blueLeft : blueRight) += r.planes[1].coverage[i];
        // The transparency is the planes together.
        EXPECT_EQ(r.alpha[i] > 0, r.planes[0].coverage[i] > 0 || r.planes[1].coverage[i] > 0);
    }
    EXPECT_GT(redLeft, 0u);
    EXPECT_EQ(redRight, 0u);
    EXPECT_EQ(blueLeft, 0u);
    EXPECT_GT(blueRight, 0u);
}

TEST(Raster, MemoryStaysWithinTheLimit) {
    REQUIRE_LIBERATION();
    RenderOptions small;
    small.maxPixels = 100000;
    TextRenderer renderer(testing::installedFonts(), small);
    EXPECT_TRUE(renderer.rasterize(pointText({{u"fits", sans(40)}})).raster);
    const auto big = renderer.rasterize(pointText({{u"too large", sans(2000)}}));
    EXPECT_FALSE(big.raster);
    EXPECT_NE(big.refusal.find("more than the renderer's limit"), std::string::npos) << big.refusal;
    RenderOptions roomy;
    roomy.maxPixels = std::uint64_t{1} << 30;
    TextRenderer wide(testing::installedFonts(), roomy);
    psd::TypeData banner = pointText({{u"wide", sans(20)}});
    banner.transform = {3000, 0, 0, 1, 0, 0};  // some 40000 pixels wide, 20 high
    EXPECT_NE(wide.rasterize(banner).refusal.find("pixels wide"), std::string::npos);
    psd::TypeData far = pointText({{u"far", sans(20)}});
    far.transform = {1, 0, 0, 1, 1e12, 0};
    EXPECT_NE(renderer.rasterize(far).refusal.find("too far"), std::string::npos);
}

// Callers of one renderer draw at once, each with faces of its own: every layer comes out as
// it does drawn alone, in two fonts, whatever the order the threads get to it.
TEST(Raster, CallersDrawAtOnceAsEachWouldAlone) {
    REQUIRE_LIBERATION();
    std::vector<psd::TypeData> layers;
    for (int i = 0; i < 6; ++i) {
        psd::CharacterStyle style = sans(12 + 5 * i);
        if (i % 2) style.font = "LiberationSerif";
        psd::TypeData t = pointText({{u"Hamburgefonts " + std::u16string(1, u'0' + i), style}});
        t.transform = {1, 0, 0.1 * i, 1, 10.25 * i, 60};
        layers.push_back(t);
    }
    std::vector<psd::TextRaster> alone;
    for (const auto& t : layers) alone.push_back(draw(t));

    TextRenderer shared(testing::installedFonts());
    std::vector<std::vector<psd::TextRaster>> got(4);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < got.size(); ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 5; ++round)
                for (std::size_t i = 0; i < layers.size(); ++i) {
                    const auto& t = layers[(i + k) % layers.size()];
                    const auto outcome = shared.rasterize(t);
                    got[k].push_back(outcome.raster ? *outcome.raster : psd::TextRaster{});
                }
        });
    for (auto& t : threads) t.join();
    for (std::size_t k = 0; k < got.size(); ++k)
        for (std::size_t n = 0; n < got[k].size(); ++n) {
            const psd::TextRaster& want = alone[(n % layers.size() + k) % layers.size()];
            const psd::TextRaster& r = got[k][n];
            ASSERT_FALSE(r.empty());
            EXPECT_EQ(std::tie(r.left, r.top, r.right, r.bottom, r.alpha),
                      std::tie(want.left, want.top, want.right, want.bottom, want.alpha))
                << "thread " << k << ", drawing " << n;
        }
}

TEST(Raster, EmptyTextDrawsNothing) {
    REQUIRE_LIBERATION();
    for (const std::u16string text : {u"", u"   ", u"\r\r"}) {
        const psd::TextRaster r = draw(pointText({{text, sans(20)}}));
        EXPECT_TRUE(r.empty());
        EXPECT_TRUE(r.alpha.empty());
    }
}

}  // namespace
}  // namespace typhalor::render
