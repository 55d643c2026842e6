#include "render/glyph_cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "render/rasterize.h"
#include "render_support.h"

namespace typhalor::render {
namespace {

using testing::pointText;
using testing::sans;

// Letters that recur, at a size whose advances put them at many sub-pixel positions.
psd::TypeData sample(double size = 17.3) {
    return pointText({{u"Typhalor types glyphs again: 0123 0123 types", sans(size)}});
}

psd::TextRaster draw(testing::Layouts& layouts, const psd::TypeData& type,
                     const std::array<double, 6>& transform, psd::AntiAlias mode,
                     GlyphCache& glyphs) {
    return rasterize(layouts(type), transform, mode, layouts.cache(), 1u << 26, glyphs);
}

bool same(const psd::TextRaster& a, const psd::TextRaster& b, int dx = 0, int dy = 0) {
    return std::tie(a.left, a.top, a.right, a.bottom, a.alpha) ==
               std::tie(b.left, b.top, b.right, b.bottom, b.alpha) ||
           (dx || dy ? a.left + dx == b.left && a.top + dy == b.top && a.right + dx == b.right &&
                           a.bottom + dy == b.bottom && a.alpha == b.alpha
                     : false);
}

// Kept glyphs draw the pixels drawing each glyph straight into the layer gives (a cache that
// keeps nothing): in every anti-aliasing mode (sharp text
// is fitted to rows first), upright, slanted and turned; the same text moved by whole pixels is
// drawn from the kept glyphs alone, moved by a fraction it needs new ones.
TEST(GlyphCache, AHitDrawsWhatAMissDraws) {
    REQUIRE_LIBERATION();
    testing::Layouts layouts;
    struct Case {
        std::array<double, 6> transform;
        psd::AntiAlias mode;
    };
    for (const Case& c : {Case{{1, 0, 0, 1, 50, 80}, psd::AntiAlias::Smooth},
                          Case{{1, 0, 0, 1, 50.4, 80}, psd::AntiAlias::Sharp},
                          Case{{1, 0, 0.2, 1, 20, 60}, psd::AntiAlias::Crisp},
                          Case{{0.8, 0.6, -0.6, 0.8, 40, 30}, psd::AntiAlias::Strong}}) {
        SCOPED_TRACE(int(c.mode));
        GlyphCache nothingKept(0), glyphs;
        const psd::TextRaster fresh = draw(layouts, sample(), c.transform, c.mode, nothingKept);
        ASSERT_FALSE(fresh.empty());
        EXPECT_EQ(nothingKept.size(), 0u);

        const psd::TextRaster first = draw(layouts, sample(), c.transform, c.mode, glyphs);
        const std::size_t kept = glyphs.size();
        EXPECT_GT(kept, 10u);
        const std::uint64_t hitsBefore = glyphs.hits();
        const psd::TextRaster again = draw(layouts, sample(), c.transform, c.mode, glyphs);
        EXPECT_TRUE(same(first, fresh));
        EXPECT_TRUE(same(again, fresh));
        EXPECT_EQ(glyphs.size(), kept);  // every glyph a hit
        EXPECT_GT(glyphs.hits(), hitsBefore);

        std::array<double, 6> moved = c.transform;
        moved[4] += 7;
        moved[5] -= 3;
        const psd::TextRaster shifted = draw(layouts, sample(), moved, c.mode, glyphs);
        EXPECT_TRUE(same(fresh, shifted, 7, -3));
        EXPECT_EQ(glyphs.size(), kept);

        moved[4] += 0.3;
        const psd::TextRaster fraction = draw(layouts, sample(), moved, c.mode, glyphs);
        EXPECT_TRUE(same(fraction, draw(layouts, sample(), moved, c.mode, nothingKept)));
        EXPECT_GT(glyphs.size(), kept);
    }
}

// Threads drawing at once share one cache: each drawing is what it is alone.
TEST(GlyphCache, ThreadsShareItSafely) {
    REQUIRE_LIBERATION();
    const std::array<double, 6> at{1, 0, 0, 1, 10.25, 40};
    std::vector<psd::TextRaster> alone;
    {
        testing::Layouts layouts;
        GlyphCache nothingKept(0);
        for (int i = 0; i < 4; ++i)
            alone.push_back(
                draw(layouts, sample(12 + 3 * i), at, psd::AntiAlias::Smooth, nothingKept));
    }
    GlyphCache glyphs(std::size_t(64) << 10);  // small enough that glyphs also go
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            testing::Layouts layouts;  // the faces are each thread's own, the glyphs shared
            for (int round = 0; round < 10; ++round)
                for (int i = 0; i < 4; ++i) {
                    const int n = (i + k) % 4;
                    if (!same(draw(layouts, sample(12 + 3 * n), at, psd::AntiAlias::Smooth, glyphs),
                              alone[std::size_t(n)]))
                        ++wrong[std::size_t(k)];
                }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    EXPECT_GT(glyphs.hits(), 0u);
    EXPECT_LE(glyphs.bytes(), std::size_t(64) << 10);
}

// The memory is bounded: the oldest glyphs go, and the drawing stays the same.
TEST(GlyphCache, MemoryStaysWithinItsBound) {
    REQUIRE_LIBERATION();
    testing::Layouts layouts;
    GlyphCache small(4096), nothingKept(0);
    const std::array<double, 6> at{1, 0, 0, 1, 5.5, 60};
    const psd::TextRaster r = draw(layouts, sample(40), at, psd::AntiAlias::Smooth, small);
    EXPECT_TRUE(same(r, draw(layouts, sample(40), at, psd::AntiAlias::Smooth, nothingKept)));
    EXPECT_GT(small.size(), 0u);
    EXPECT_LE(small.bytes(), 4096u);
}

}  // namespace
}  // namespace typhalor::render
