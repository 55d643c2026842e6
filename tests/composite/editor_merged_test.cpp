// The built-in editor with the compositor behind it: a save that draws text layers anew brings
// the merged image along.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "composite/compositor.h"
#include "composite/merged_image.h"
#include "composite/merged_update.h"
#include "composite/screen.h"
#include "psd/document.h"
#include "psd/save.h"
#include "psd/text_raster.h"
#include "support/temp_dir.h"

namespace typhalor::composite {
namespace {

// Draws every layer as a block of 60 x 14 pixels at (100, 120) whose coverage rises along x,
// in the layer's first fill colour: new ink where the old text was not.
class BlockRasterizer : public psd::TextRasterizer {
public:
    psd::TextRasterOutcome rasterize(const psd::TypeData& type) override {
        psd::TextRaster r;
        r.top = 100;
        r.left = 120;
        r.bottom = 114;
        r.right = 180;
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 60; ++x) r.alpha.push_back(std::uint8_t(std::min(255, x * 5)));
        r.planes.push_back({*type.characterRuns.at(0).style.fill, r.alpha});
        return {r, {}};
    }
};

std::unique_ptr<psd::Document> openWithRenderer(const std::string& path) {
    auto doc = std::make_unique<psd::Document>(std::make_unique<FileSource>(path), path);
    doc->setTextRasterizer(std::make_shared<BlockRasterizer>());
    doc->setMergedImageRewriter(std::make_shared<CompositeMergedRewriter>());
    return doc;
}

std::vector<std::uint8_t> saved(psd::Document& doc) {
    MemorySink sink;
    doc.write(sink);
    return sink.data();
}

// After the change the stored merged image is, pixel by pixel, either the source's (where
// nothing changed) or our composite of the saved document's own layers; it did change, and only
// within the old and new text and what reaches from them.
TEST(EditorMergedImage, SavedMergedImageIsOurCompositeOfTheSavedLayersWhereTextChanged) {
    const auto dir = testing::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "the fixtures folder is absent";
    for (const char* name : {"text.psd", "text-simple.psd", "text.psb", "text-complex.psd"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        auto doc = openWithRenderer(path);
        Rect changedArea;
        FileSource beforeSource(path);
        Compositor before(beforeSource, doc->file());
        for (std::size_t i = 0; i < doc->file().records.size(); ++i) {
            if (!doc->isText(i)) continue;
            psd::TextEdit e;
            e.color = psd::Rgb8{200, 30, 30};
            e.sizePoints = 30;
            doc->edit(i, e);
            changedArea = unite(changedArea, before.layerExtent(i));
        }
        changedArea = unite(changedArea, Rect{100, 120, 114, 180});
        const std::vector<std::uint8_t> out = saved(*doc);
        for (const std::string& w : doc->warnings())
            EXPECT_EQ(w.find("merged image"), std::string::npos) << w;

        MemorySource src(out);
        const psd::PsdFile file = psd::readPsd(src);
        Compositor comp(src, file);
        FileSource fitSource(path);
        Compositor fit(fitSource, doc->file());
        comp.setTextMixing(fitTextMixing(fit, fitSource, doc->file()));
        Image ours = comp.composite(comp.documentRect());
        matteOnWhite(ours);
        const bool alpha = mergedHasAlpha(file, comp.pixels().mergedAlpha);
        const Image stored = readMergedImage(src, file, false);
        FileSource original(path);
        const Image old = readMergedImage(original, doc->file(), false);
        const int n = comp.channels() + (alpha ? 1 : 0);
        std::int64_t changed = 0;
        for (std::int32_t y = 0; y < std::int32_t(file.header.height); ++y)
            for (std::int32_t x = 0; x < std::int32_t(file.header.width); ++x) {
                bool same = true, ourColour = true;
                for (int c = 0; c < n; ++c) {
                    same = same && stored.at(x, y)[c] == old.at(x, y)[c];
                    const float want = file.header.depth == 32
                                           ? ours.at(x, y)[c]
                                           : std::clamp(ours.at(x, y)[c], 0.0f, 1.0f);
                    ourColour = ourColour && std::fabs(stored.at(x, y)[c] - want) <= 0.51f / 255;
                }
                ASSERT_TRUE(same || ourColour) << x << "," << y;
                if (!same) {
                    ++changed;
                    ASSERT_TRUE(y >= changedArea.top && y < changedArea.bottom &&
                                x >= changedArea.left && x < changedArea.right)
                        << x << "," << y << " changed outside the text";
                }
            }
        EXPECT_GT(changed, 100);
    }
}

TEST(EditorMergedImage, KeptWithTheReasonWhereItCannotBeDrawn) {
    const auto dir = testing::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "the fixtures folder is absent";
    const std::string path = (dir / "adjustment-fillers.psd").string();
    auto doc = openWithRenderer(path);
    psd::TextEdit e;
    e.color = psd::Rgb8{0, 0, 255};
    for (std::size_t i = 0; i < doc->file().records.size(); ++i)
        if (doc->isText(i)) doc->edit(i, e);
    const std::vector<std::uint8_t> out = saved(*doc);
    bool warned = false;
    for (const std::string& w : doc->warnings())
        warned = warned || w == path +
                                    ": the merged image still shows the old text: the document was "
                                    "saved without a composite (Photoshop's \"Maximize "
                                    "Compatibility\" was off), so its merged image is no picture "
                                    "to mend";
    EXPECT_TRUE(warned);
    // The merged image is the source's, byte for byte (it is the file's last section).
    const std::string source = testing::readFile(path);
    MemorySource src(out);
    const psd::PsdFile file = psd::readPsd(src);
    EXPECT_EQ(std::string(out.begin() + std::ptrdiff_t(file.imageDataOffset), out.end()),
              source.substr(std::size_t(doc->file().imageDataOffset)));
}

}  // namespace
}  // namespace typhalor::composite
