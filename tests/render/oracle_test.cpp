#include "oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "render_support.h"
#include "support/temp_dir.h"

namespace typhalor::testing {
namespace {

// Layers that fall short for a reason outside the renderer, with that reason.
const std::map<std::pair<std::string, std::string>, std::string> Explained = {
    {{"pen-text.psd", "Vodka vodka"},
     "Photoshop drew this layer, whose font is Adobe's Courier (advance 0.6 em, as Courier New), "
     "4 to 5 pixels narrower than that advance allows: in another face than its name says"},
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every fixture text layer drawn from its type data against the pixels Photoshop stored: ink
// boxes within 2 pixels on every edge, ink overlap at least 0.6 on every layer and 0.8 in the
// median. Layers the renderer refuses must be refused for a font that is not installed (and
// has no metric-compatible face) or for warped text, nothing else.
TEST(Oracle, FixtureLayersLookAsPhotoshopDrewThem) {
    const auto dir = fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "fixtures folder not found: " << TYPHALOR_FIXTURES_DIR;
    REQUIRE_LIBERATION();
    for (const auto faces :
         {render::SubstituteFaces::Liberation, render::SubstituteFaces::Croscore}) {
        SCOPED_TRACE(faces == render::SubstituteFaces::Liberation ? "Liberation"
                                                                  : "Arimo/Tinos/Cousine");
        if (faces == render::SubstituteFaces::Croscore && !installedFonts()->find("Arimo"))
            continue;
        const auto rows = compareWithPhotoshop(dir, faces);
        std::vector<double> overlaps;
        for (const OracleLayer& row : rows) {
            SCOPED_TRACE(row.file + " / " + row.layer + " (" + row.fonts + ")");
            if (!row.drawnOk()) {
                EXPECT_TRUE(row.refusal.find("is not installed") != std::string::npos ||
                            row.refusal.find("warped text") != std::string::npos)
                    << row.refusal;
                continue;
            }
            if (Explained.count({row.file, row.layer})) continue;
            for (int d : row.diff) EXPECT_LE(std::abs(d), 2);
            EXPECT_GE(row.overlap, 0.6);
            overlaps.push_back(row.overlap);
        }
        // text.psd, text.psb, adjustment-fillers.psd and the Times layer of pen-text.psd.
        ASSERT_GE(overlaps.size(), 4u);
        EXPECT_GE(median(overlaps), 0.8);
    }
}

// The amount of ink and the width of each layer against Photoshop's, by anti-aliasing mode: a
// mode's own edges and weight show here before they show in the overlap. Every mode met among
// the drawn layers needs its bounds (no fixture has crisp or strong text; those modes say in
// their notes that they are not checked).
TEST(Oracle, EachAntiAliasingModeHasPhotoshopsInkAndWidth) {
    const auto dir = fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "fixtures folder not found: " << TYPHALOR_FIXTURES_DIR;
    REQUIRE_LIBERATION();
    struct Bounds {
        double ink;      // |drawn / stored - 1|
        int width;       // pixels
        double overlap;  // at least
    };
    // Smooth: the twins' strokes are lighter than Arial's (7 to 12 % less ink); sharp: the
    // rows fitted and the edges darkened give the Times layer's ink within 1 %.
    const std::map<std::string, Bounds> byMode = {
        {"AnSm", {0.13, 1, 0.85}},
        {"antiAliasSharp", {0.02, 1, 0.81}},
    };
    for (const auto faces :
         {render::SubstituteFaces::Liberation, render::SubstituteFaces::Croscore}) {
        if (faces == render::SubstituteFaces::Croscore && !installedFonts()->find("Arimo"))
            continue;
        std::map<std::string, int> measured;
        for (const OracleLayer& row : compareWithPhotoshop(dir, faces)) {
            if (!row.drawnOk() || Explained.count({row.file, row.layer})) continue;
            SCOPED_TRACE(row.file + " / " + row.layer + " (" + row.antiAlias + ", " +
                         row.substitute + ")");
            const auto bounds = byMode.find(row.antiAlias);
            if (bounds == byMode.end()) {
                ADD_FAILURE() << "no bounds for this anti-aliasing mode";
                continue;
            }
            EXPECT_LE(std::abs(row.inkDifference()), bounds->second.ink);
            EXPECT_LE(std::abs(row.widthDifference()), bounds->second.width);
            EXPECT_GE(row.overlap, bounds->second.overlap);
            ++measured[row.antiAlias];
        }
        for (const auto& [mode, bounds] : byMode) EXPECT_GT(measured[mode], 0) << mode;
    }
}

TEST(Oracle, OverlapAndInkBoxCountWhatTheyShould) {
    AlphaPlane a{{0, 0, 2, 4}, {255, 255, 95, 0, 96, 0, 0, 0}};  // 4 wide, 2 high
    AlphaPlane b{{1, 1, 2, 3}, {255, 1}};                        // at (1,1) and (2,1)
    EXPECT_EQ(inkBox(a), (psd::Rect{0, 0, 2, 3}));
    EXPECT_EQ(inkBox(b), (psd::Rect{1, 1, 2, 3}));
    // Ink of a: (0,0) (1,0) (0,1); of b: (1,1). No overlap; then b moved onto a's (0,1).
    EXPECT_DOUBLE_EQ(inkOverlap(a, b), 0.0);
    b.rect = {1, 0, 2, 2};
    EXPECT_DOUBLE_EQ(inkOverlap(a, b), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(inkOverlap(a, a), 1.0);
    EXPECT_DOUBLE_EQ(inkTotal(a), (255 + 255 + 95 + 96) / 255.0);
}

}  // namespace
}  // namespace typhalor::testing
