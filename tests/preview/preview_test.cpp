#include "preview/preview.h"

#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "support/temp_dir.h"

#ifdef TYPHALOR_WITH_RENDER
#include "render/text_renderer.h"
#endif

namespace typhalor::preview {
namespace {

// The preview's after side with the text renderer itself: the text in the new colour where it
// was, the rest of the picture as before; without a redrawer the reason is given instead.
TEST(Preview, AfterSideIsDrawnWithTheRendererAndBeforeSideFromTheMergedImage) {
    const auto dir = testing::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "the fixtures folder is absent";
    const std::string path = (dir / "text.psd").string();  // 400 x 400, black text
    psd::TextEdit change;
    change.fontPostScriptName = "LiberationSans-Bold";
    change.color = psd::Rgb8{255, 0, 0};

    const Preview plain = makePreview(path, 200, 200, change, nullptr);
    EXPECT_EQ(plain.before.width, 200);
    EXPECT_FALSE(plain.after.has_value());
    ASSERT_EQ(plain.notes.size(), 1u);
    EXPECT_NE(plain.notes[0].find("the text renderer is not part of this build"),
              std::string::npos);
#ifndef TYPHALOR_WITH_RENDER
    GTEST_SKIP() << "built without the text renderer";
#else
    RasterizerRedrawer redrawer(render::installedFontsRenderer());
    const Preview p = makePreview(path, 200, 200, change, &redrawer);
    ASSERT_TRUE(p.after.has_value());
    EXPECT_EQ(p.before.pixels, plain.before.pixels);
    int red = 0, changed = 0;
    for (std::size_t i = 0; i < p.after->pixels.size(); i += 4) {
        const std::uint8_t* a = &p.after->pixels[i];
        changed += !std::equal(a, a + 4, &p.before.pixels[i]);
        red += a[0] > 200 && a[1] < 80 && a[2] < 80;
    }
    EXPECT_GT(red, 20);
    // Only around the text: the layer sits within rows 110-151 of 400 (55-76 of 200).
    for (std::int32_t y = 0; y < 200; ++y)
        for (std::int32_t x = 0; x < 200; ++x)
            if (y < 40 || y > 110) {
                const std::size_t i = (std::size_t(y) * 200 + std::size_t(x)) * 4;
                ASSERT_TRUE(
                    std::equal(&p.after->pixels[i], &p.after->pixels[i] + 4, &p.before.pixels[i]))
                    << x << "," << y;
            }
    EXPECT_GT(changed, red);
#endif
}

// A save over the document while the preview reads it: every open after the first finds
// another document at the path. The preview reads one file from start to end, so it shows the
// document it opened, as if nothing had been saved meanwhile.
TEST(Preview, ADocumentSavedOverMeanwhileIsNotMixedWithTheOneOpened) {
    const auto dir = testing::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "the fixtures folder is absent";
    const std::string path = (dir / "text.psd").string();
    const std::string other = (dir / "masks.psd").string();
    bool opened = false;
    const psd::Document::SourceOpener savedOver =
        [&](const std::string& p) -> std::unique_ptr<ByteSource> {
        EXPECT_EQ(p, path);
        const bool first = !opened;
        opened = true;
        return std::make_unique<FileSource>(first ? path : other);
    };
    const psd::TextEdit change;
    const Preview alone = makePreview(path, 200, 200, change, nullptr);
    const Preview meanwhile = makePreview(path, 200, 200, change, nullptr, savedOver);
    EXPECT_EQ(meanwhile.documentWidth, alone.documentWidth);
    EXPECT_EQ(meanwhile.before.width, alone.before.width);
    EXPECT_EQ(meanwhile.before.pixels, alone.before.pixels);
    EXPECT_EQ(meanwhile.notes, alone.notes);
}

}  // namespace
}  // namespace typhalor::preview
