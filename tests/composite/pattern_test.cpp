#include "composite/pattern.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>

#include "composite/compositor.h"
#include "core/byte_writer.h"
#include "doc_builder.h"
#include "drawn_doc.h"
#include "psd/channel_codec.h"
#include "psd/fixture_support.h"
#include "psd/psd_file.h"

namespace typhalor::composite {
namespace {

using testing::draw;
using testing::Px;
using testing::px;
using testing::TestDoc;
using testing::TestLayer;

// A 2 x 2 RGB pattern: red, green / blue, white.
const std::array<std::array<std::uint8_t, 3>, 4> Checker{
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}};

// One pattern record of a 'Patt' block: RGB, 2 x 2, its channels in `compression`.
std::string patternRecord(const std::string& id, psd::Compression compression) {
    std::vector<std::uint8_t> vma;
    ByteWriter v(vma);
    v.i32(0).i32(0).i32(2).i32(2).u32(3);  // rect, channel slots
    for (int c = 0; c < 3 + 2; ++c) {
        if (c >= 3) {
            v.u32(0);  // no transparency, no sheet mask
            continue;
        }
        std::vector<std::uint8_t> plane;
        for (const auto& p : Checker) plane.push_back(p[std::size_t(c)]);
        std::vector<std::uint8_t> coded =
            psd::encodePlane(compression, psd::PlaneFormat{2, 2, 8, false}, plane);
        coded.erase(coded.begin(), coded.begin() + 2);  // its two-byte compression field
        std::vector<std::uint8_t> ch;
        ByteWriter w(ch);
        w.u32(8).i32(0).i32(0).i32(2).i32(2).u16(8).u8(std::uint8_t(compression)).bytes(coded);
        v.u32(1).u32(std::uint32_t(ch.size())).bytes(ch);
    }
    std::vector<std::uint8_t> body;
    ByteWriter b(body);
    b.u32(1).u32(3).u16(2).u16(2);  // version, RGB, height, width
    b.u32(2).u16('C').u16(0);       // the name "C"
    b.u8(std::uint8_t(id.size())).bytes(std::string_view(id));
    b.u32(3).u32(std::uint32_t(vma.size())).bytes(vma);
    std::vector<std::uint8_t> out;
    ByteWriter o(out);
    o.u32(std::uint32_t(body.size())).bytes(body);
    while (out.size() % 4) out.push_back(0);
    return std::string(out.begin(), out.end());
}

psd::DescriptorValue text(const std::string& s) {
    psd::DescriptorValue v;
    v.kind = "TEXT";
    v.text = std::u16string(s.begin(), s.end());
    return v;
}

// The pattern reference and placement of an overlay, stroke or fill.
void addPattern(psd::Descriptor& d, const std::string& id, double scale, double phaseX) {
    psd::Descriptor p;
    p.classId = psd::DescriptorId::code("Ptrn");
    testing::add(p, "Nm  ", text("$$$/Patterns/C=Checker"));
    testing::add(p, "Idnt", text(id));
    testing::add(d, "Ptrn", testing::object(p));
    testing::add(d, "Scl ", testing::unitFloat("#Prc", scale));
    psd::Descriptor phase;
    phase.classId = psd::DescriptorId::code("Pnt ");
    psd::DescriptorValue n;
    n.kind = "doub";
    n.number = phaseX;
    testing::add(phase, "Hrzn", n);
    n.number = 0;
    testing::add(phase, "Vrtc", n);
    testing::add(d, "phase", testing::object(phase));
}

psd::Descriptor patternOverlay(const std::string& id, double phaseX = 0) {
    psd::Descriptor d;
    d.classId = psd::DescriptorId::code("patternFill");
    testing::add(d, "enab", testing::boolean(true));
    testing::add(d, "Md  ", testing::enumerated("BlnM", "Nrml"));
    testing::add(d, "Opct", testing::unitFloat("#Prc", 100));
    addPattern(d, id, 100, phaseX);
    return d;
}

// The checker's colour at document pixel (x, y) when tiled from (ox, 0).
Px checkerAt(int x, int y, int ox = 0) {
    const int cx = ((x - ox) % 2 + 2) % 2, cy = y % 2;
    const auto& c = Checker[std::size_t(cy * 2 + cx)];
    return {c[0], c[1], c[2], 255};
}

TestDoc withPattern(TestLayer layer, psd::Compression compression = psd::Compression::Rle) {
    TestDoc doc;
    doc.layers = {testing::solidLayer("bg", {0, 0, 8, 8}, {0, 0, 0}), std::move(layer)};
    doc.globalBlocks = {{"Patt", patternRecord("id-1", compression)}};
    return doc;
}

}  // namespace

// A pattern overlay at 100 % tiles the pattern's pixels exactly from the document's corner,
// moved by its phase, over the layer's pixels only; raw and RLE channels read alike.
TEST(Pattern, OverlayTilesThePatternFromTheDocumentsCorner) {
    for (const auto compression : {psd::Compression::Raw, psd::Compression::Rle}) {
        for (const int phase : {0, 1}) {
            SCOPED_TRACE(std::to_string(int(compression)) + " phase " + std::to_string(phase));
            TestLayer square = testing::solidLayer("square", {1, 1, 6, 6}, {128, 128, 128});
            square.blocks.push_back(
                {"lfx2", testing::effectsBlock({{"patternFill", patternOverlay("id-1", phase)}})});
            const auto d = draw(withPattern(square, compression));
            for (int y = 1; y < 6; ++y)
                for (int x = 1; x < 6; ++x) EXPECT_EQ(px(d->image, x, y), checkerAt(x, y, phase));
            EXPECT_EQ(px(d->image, 7, 7), (Px{0, 0, 0, 255}));
            EXPECT_TRUE(d->compositor->notes().empty()) << d->compositor->notes().front();
        }
    }
}

// A pattern fill layer without pixels of its own covers the document with the pattern; a
// pattern stroke paints its band with it.
TEST(Pattern, FillLayersAndStrokesArePaintedWithThePattern) {
    {
        psd::Descriptor fill;
        fill.classId = psd::DescriptorId::string("null");
        addPattern(fill, "id-1", 100, 0);
        std::vector<std::uint8_t> block;
        ByteWriter(block).u32(16);
        psd::writeDescriptor(block, fill);
        TestLayer layer;
        layer.name = "Pattern Fill 1";
        layer.blocks.push_back({"PtFl", std::string(block.begin(), block.end())});
        const auto d = draw(withPattern(layer));
        for (const auto& [x, y] : {std::pair(0, 0), std::pair(3, 4), std::pair(7, 7)})
            EXPECT_EQ(px(d->image, x, y), checkerAt(x, y)) << x << "," << y;
        EXPECT_TRUE(d->compositor->notes().empty()) << d->compositor->notes().front();
    }
    {
        psd::Descriptor stroke;
        stroke.classId = psd::DescriptorId::code("FrFX");
        testing::add(stroke, "enab", testing::boolean(true));
        testing::add(stroke, "Md  ", testing::enumerated("BlnM", "Nrml"));
        testing::add(stroke, "Opct", testing::unitFloat("#Prc", 100));
        testing::add(stroke, "Styl", testing::enumerated("FStl", "InsF"));
        testing::add(stroke, "Sz  ", testing::unitFloat("#Pxl", 1));
        testing::add(stroke, "PntT", testing::enumerated("FrFl", "Ptrn"));
        testing::add(stroke, "Clr ", testing::object(testing::rgbColour({0, 0, 0})));
        addPattern(stroke, "id-1", 100, 0);
        TestLayer square = testing::solidLayer("square", {2, 2, 6, 6}, {128, 128, 128});
        square.blocks.push_back({"lfx2", testing::effectsBlock({{"FrFX", stroke}})});
        const auto d = draw(withPattern(square));
        EXPECT_EQ(px(d->image, 2, 3), checkerAt(2, 3));  // the band, inside the edge
        EXPECT_EQ(px(d->image, 5, 4), checkerAt(5, 4));
        EXPECT_EQ(px(d->image, 3, 3), (Px{128, 128, 128, 255}));  // within, the layer
        EXPECT_TRUE(d->compositor->notes().empty()) << d->compositor->notes().front();
    }
}

// A pattern the document lacks, or whose block is damaged, leaves the overlay out with a
// note that names it and why; the rest of the document is drawn.
TEST(Pattern, AMissingOrDamagedPatternIsANoteNeverACrash) {
    const std::string good = patternRecord("id-1", psd::Compression::Rle);
    std::string badLength = good;
    badLength[3] = char(0x7f);  // the record runs past the block
    std::string badRle = good;
    badRle[badRle.size() - 6] = char(0x80);  // a PackBits run where the row ends
    const struct {
        const char* what;
        std::string block;
        const char* id;
        const char* note;
    } cases[] = {
        {"another id", good, "id-2", "its pattern 'Checker' is not among the document's patterns"},
        {"a record longer than its block", badLength, "id-1",
         "the patterns ('Patt') cannot be read"},
        {"damaged channel data", badRle, "id-1", "the pattern 'C' cannot be read"},
        {"no block", "", "id-1", "its pattern 'Checker' is not among the document's patterns"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestLayer square = testing::solidLayer("square", {1, 1, 6, 6}, {128, 128, 128});
        square.blocks.push_back(
            {"lfx2", testing::effectsBlock({{"patternFill", patternOverlay(c.id)}})});
        TestDoc doc = withPattern(square);
        if (c.block.empty())
            doc.globalBlocks.clear();
        else
            doc.globalBlocks = {{"Patt", c.block}};
        const auto d = draw(doc);
        ASSERT_EQ(d->compositor->notes().size(), 1u);
        EXPECT_NE(d->compositor->notes().front().find(c.note), std::string::npos)
            << d->compositor->notes().front();
        EXPECT_EQ(px(d->image, 3, 3), (Px{128, 128, 128, 255}));
    }
}

// Photoshop's pattern overlay on the fixture: the Tie Dye preset at 81 %, drawn within a few
// levels of Photoshop's own merged image over the layer's opaque pixels.
TEST(Pattern, OverlayMatchesPhotoshopsPixelsOnTheFixture) {
    const auto path =
        testing::fixturesDir().parent_path() / "composite" / "ag-psd-read_pattern_src.psd";
    if (testing::fixturesDir().empty() || !std::filesystem::exists(path))
        GTEST_SKIP() << "the composite fixtures are absent";
    FileSource src(path.string());
    const psd::PsdFile file = psd::readPsd(src);
    Compositor comp(src, file);
    const Image ours = comp.composite(comp.documentRect());
    const Image layer = comp.layerImage(0);
    // Photoshop's merged image, through a compositor of the document without its layers.
    psd::PsdFile merged = file;
    merged.records.clear();
    Compositor stored(src, merged);
    const Image theirs = stored.composite(stored.documentRect());
    double se = 0;
    std::int64_t n = 0;
    for (std::int32_t y = layer.rect().top; y < layer.rect().bottom; ++y)
        for (std::int32_t x = layer.rect().left; x < layer.rect().right; ++x) {
            if (layer.at(x, y)[3] < 1.0f) continue;
            for (int c = 0; c < 3; ++c) {
                const double d = 255.0 * (ours.at(x, y)[c] - theirs.at(x, y)[c]);
                se += d * d;
                ++n;
            }
        }
    ASSERT_GT(n, 10000);
    const double psnr = 10 * std::log10(255.0 * 255.0 * double(n) / se);
    std::cout << "the pattern overlay over the layer's opaque pixels: " << psnr << " dB\n";
    EXPECT_GT(psnr, 40.0);
}

// The pattern fill layer "Ellipse 1" of adjustment-fillers.psd keeps no pixels (and the
// document's merged image is blank): its pattern, 'Right Diagonal Line 1', is found among the
// document's patterns and drawn within its vector mask, dark lines on white.
TEST(Pattern, AFixturesPatternFillLayerIsDrawnFromItsPattern) {
    const auto path = testing::fixturesDir() / "adjustment-fillers.psd";
    if (testing::fixturesDir().empty() || !std::filesystem::exists(path))
        GTEST_SKIP() << "the fixtures are absent";
    FileSource src(path.string());
    const psd::PsdFile file = psd::readPsd(src);
    Compositor comp(src, file);
    const SceneLayer* ellipse = comp.sceneLayer(4);
    ASSERT_NE(ellipse, nullptr);
    ASSERT_EQ(ellipse->kind, LayerKind::PatternFill);
    ASSERT_TRUE(ellipse->patternFill);
    EXPECT_EQ(comp.notes(), std::vector<std::string>{});
    // Within the ellipse (about 280..410 x 45..137), both the lines and the white between.
    const Image img = comp.composite(Rect{80, 320, 100, 370});
    int dark = 0, light = 0;
    for (std::int32_t y = 80; y < 100; ++y)
        for (std::int32_t x = 320; x < 370; ++x) {
            const float v = img.at(x, y)[0];
            dark += v < 0.3f;
            light += v > 0.9f;
        }
    EXPECT_GT(dark, 50);
    EXPECT_GT(light, 300);
}

}  // namespace typhalor::composite
