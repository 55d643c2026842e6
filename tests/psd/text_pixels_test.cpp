#include "psd/text_pixels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>

#include "automation/object.h"
#include "fixture_support.h"
#include "psd/document.h"
#include "psd/layer_pixels.h"
#include "psd/render_mark.h"
#include "psd/samples.h"
#include "psd_editor/editor.h"

namespace typhalor::psd {
namespace {

using testing::readFile;

// A stand-in for the renderer: the same small picture for every layer, in the colour of the
// layer's first run, or a refusal.
class FakeRasterizer : public TextRasterizer {
public:
    std::string refusal;
    std::atomic<int> calls{0};
    TextRasterOutcome rasterize(const TypeData& type) override {
        ++calls;
        if (!refusal.empty()) return {std::nullopt, refusal};
        TextRaster r;
        r.top = 20;
        r.left = -3;  // off the canvas, as Photoshop keeps it
        r.bottom = 22;
        r.right = 0;
        r.alpha = {0, 128, 255, 17, 34, 51};
        r.planes.push_back({*type.characterRuns.at(0).style.fill, r.alpha});
        r.notes.push_back("a note about the drawing");
        return {r, {}};
    }
};

// A channel's samples as 0..1 values, whatever the depth, read as the compositor reads them.
std::vector<double> samples(const std::vector<std::uint8_t>& raw, std::uint16_t depth) {
    std::vector<double> out;
    for (std::size_t i = 0; i < raw.size() / (depth / 8); ++i)
        out.push_back(storedSample(raw.data(), std::int64_t(i), depth));
    return out;
}

// A channel's plane as the layer stores it, unpacked.
std::vector<std::uint8_t> unpack(const std::vector<std::uint8_t>& data, const PlaneFormat& f) {
    MemorySource s(data);
    ByteReader in(s);
    const auto compression = static_cast<Compression>(in.u16());
    return decodePlane(ByteReader(s, 2, data.size()), compression, f);
}

struct Saved {
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> warnings;
};

// Opens a fixture, gives every text layer `edit`, saves to memory.
Saved changeFixture(const std::filesystem::path& path, const TextEdit& edit,
                    std::shared_ptr<TextRasterizer> rasterizer) {
    auto doc = Document::open(path.string());
    doc->setTextRasterizer(std::move(rasterizer));
    for (std::size_t i = 0; i < doc->file().records.size(); ++i)
        if (doc->isText(i)) doc->edit(i, edit);
    MemorySink sink;
    doc->write(sink);
    return {sink.data(), doc->warnings()};
}

// A source document and its saved copy, both read down to the layer pixels.
struct Compared {
    std::string original;
    std::vector<std::uint8_t> saved;
    MemorySource before, after;
    PsdFile a, b;
    LayerPixels pa, pb;
    Compared(const std::filesystem::path& source, std::vector<std::uint8_t> bytes)
        : original(readFile(source)),
          saved(std::move(bytes)),
          before(
              std::span(reinterpret_cast<const std::uint8_t*>(original.data()), original.size())),
          after(saved),
          a(readPsd(before)),
          b(readPsd(after)),
          pa(readLayerPixels(before, a)),
          pb(readLayerPixels(after, b)) {}
    std::vector<std::uint8_t> oldChannel(std::size_t i, std::int16_t id) {
        return readChannel(before, a, i, pa.layers[i], *pa.layers[i].channel(id));
    }
    std::vector<std::uint8_t> newChannel(std::size_t i, std::int16_t id) {
        return readChannel(after, b, i, pb.layers[i], *pb.layers[i].channel(id));
    }
};

std::filesystem::path fixture(const char* name) {
    const auto dir = testing::fixturesDir();
    return dir.empty() ? std::filesystem::path() : dir / name;
}

#define REQUIRE_FIXTURE_FILE(path, name)                \
    const auto path = fixture(name);                    \
    if (path.empty() || !std::filesystem::exists(path)) \
    GTEST_SKIP() << "fixture " << name << " not found in " << TYPHALOR_FIXTURES_DIR

// The drawn layers get the picture (rectangle, coverage, colour) in the document's depth and
// the compression Photoshop uses for it; every other layer's pixels and record are unchanged;
// the saved file reads back with no warning and its layers say who drew them. Covers the main
// layer info (PSD and PSB with its wide lengths) and a 32-bit document's Lr32 block.
TEST(TextPixels, ChangedLayersGetTheirNewPixelsAndNothingElseChanges) {
    for (const char* name : {"text.psd", "text.psb", "pen-text.psd", "masks.psd"}) {
        SCOPED_TRACE(name);
        REQUIRE_FIXTURE_FILE(path, name);
        auto rasterizer = std::make_shared<FakeRasterizer>();
        TextEdit edit;
        edit.fontPostScriptName = "Some-Font";
        edit.color = Rgb8{255, 0, 0};
        const Saved saved = changeFixture(path, edit, rasterizer);
        ASSERT_GT(rasterizer->calls.load(), 0);

        Compared c(path, saved.bytes);
        const PsdFile& b = c.b;
        EXPECT_TRUE(b.departures.empty());
        ASSERT_EQ(c.a.records.size(), b.records.size());
        const std::uint16_t depth = b.header.depth;
        for (std::size_t i = 0; i < b.records.size(); ++i) {
            SCOPED_TRACE(b.records[i].label());
            const LayerPixelInfo& la = c.pa.layers[i];
            const LayerPixelInfo& lb = c.pb.layers[i];
            ASSERT_EQ(la.channels.size(), lb.channels.size());
            if (!b.records[i].find("TySh")) {
                EXPECT_EQ(la.rect, lb.rect);
                for (const LayerChannel& channel : la.channels)
                    EXPECT_EQ(c.oldChannel(i, channel.id), c.newChannel(i, channel.id));
                continue;
            }
            EXPECT_EQ(lb.rect, (Rect{20, -3, 22, 0}));
            const auto alpha = samples(c.newChannel(i, -1), depth);
            const std::vector<std::uint8_t> want = {0, 128, 255, 17, 34, 51};
            ASSERT_EQ(alpha.size(), want.size());
            for (std::size_t k = 0; k < want.size(); ++k)
                EXPECT_NEAR(alpha[k], want[k] / 255.0, 1e-4);
            // Red everywhere in the colour channels (one colour: outside the ink too).
            for (std::int16_t id : {0, 1, 2})
                for (double x : samples(c.newChannel(i, id), depth))
                    EXPECT_EQ(x, id == 0 ? 1.0 : 0.0);
            ByteReader r(c.after, lb.channel(-1)->offset, lb.channel(-1)->offset + 2);
            EXPECT_EQ(r.u16(), static_cast<std::uint16_t>(layerCompressionFor(depth)));
        }
        if (!b.layerInfo.inGlobalBlock) {
            EXPECT_EQ(b.layerInfo.length % 4, 0u);
        }
        EXPECT_EQ(b.layerMaskLength % 4, 0u);

        testing::TempDir dir;
        const auto out = dir.write("out.psd", std::string(saved.bytes.begin(), saved.bytes.end()));
        auto reread = Document::open(out.string());
        for (std::size_t i = 0; i < reread->file().records.size(); ++i)
            if (reread->isText(i)) {
                EXPECT_EQ(reread->pixelsSource(i), TextPixelsSource::Typhalor);
            }
        // The notes of the drawing reach the warnings, naming the layer.
        ASSERT_FALSE(saved.warnings.empty());
        EXPECT_NE(saved.warnings.back().find("a note about the drawing"), std::string::npos);
    }
}

// What the sources say about their own pixels, and what a save without drawing leaves.
TEST(TextPixels, PixelsSourceTellsPhotoshopsFromStale) {
    REQUIRE_FIXTURE_FILE(path, "text.psd");
    auto doc = Document::open(path.string());
    const std::size_t text = 1;
    ASSERT_TRUE(doc->isText(text));
    EXPECT_EQ(doc->pixelsSource(text), TextPixelsSource::Photoshop);

    TextEdit edit;
    edit.sizePoints = 30;
    const Saved kept = changeFixture(path, edit, nullptr);  // --keep-pixels
    testing::TempDir dir;
    const auto out = dir.write("kept.psd", std::string(kept.bytes.begin(), kept.bytes.end()));
    EXPECT_EQ(Document::open(out.string())->pixelsSource(text), TextPixelsSource::Stale);

    // Drawn by us, then changed again without drawing: stale again, the old mark notwithstanding.
    const Saved drawn = changeFixture(path, edit, std::make_shared<FakeRasterizer>());
    const auto drawnPath =
        dir.write("drawn.psd", std::string(drawn.bytes.begin(), drawn.bytes.end()));
    edit.sizePoints = 40;
    const Saved again = changeFixture(drawnPath, edit, nullptr);
    const auto againPath =
        dir.write("again.psd", std::string(again.bytes.begin(), again.bytes.end()));
    EXPECT_EQ(Document::open(againPath.string())->pixelsSource(text), TextPixelsSource::Stale);
    // Drawn once more: the mark is replaced, not added.
    const Saved redrawn = changeFixture(againPath, edit, std::make_shared<FakeRasterizer>());
    const auto redrawnPath =
        dir.write("redrawn.psd", std::string(redrawn.bytes.begin(), redrawn.bytes.end()));
    auto last = Document::open(redrawnPath.string());
    EXPECT_EQ(last->pixelsSource(text), TextPixelsSource::Typhalor);
    int marks = 0;
    for (const TaggedBlock& b : last->file().records[text].blocks) marks += b.key == RenderMarkKey;
    EXPECT_EQ(marks, 1);
}

// A layer the renderer refuses keeps its pixels, and the warning names the layer and reason.
TEST(TextPixels, RefusedLayersKeepTheirPixelsWithAWarning) {
    REQUIRE_FIXTURE_FILE(path, "text.psd");
    auto rasterizer = std::make_shared<FakeRasterizer>();
    rasterizer->refusal = "the font 'Some-Font' is not installed";
    TextEdit edit;
    edit.fontPostScriptName = "Some-Font";
    const Saved saved = changeFixture(path, edit, rasterizer);
    Compared c(path, saved.bytes);
    EXPECT_EQ(c.pa.layers[1].rect, c.pb.layers[1].rect);
    for (const LayerChannel& channel : c.pa.layers[1].channels)
        EXPECT_EQ(c.oldChannel(1, channel.id), c.newChannel(1, channel.id));
    EXPECT_FALSE(c.b.records[1].find(RenderMarkKey));
    ASSERT_EQ(saved.warnings.size(), 1u);
    EXPECT_NE(saved.warnings[0].find("layer 2 'Line 1 Line 2 Line 3 and text': its pixels are "
                                     "kept as they were"),
              std::string::npos)
        << saved.warnings[0];
    EXPECT_NE(saved.warnings[0].find("the font 'Some-Font' is not installed"), std::string::npos);
}

// A colour change keeps Photoshop's coverage byte for byte and repaints the colour; the
// renderer is not asked (the font need not be installed).
TEST(TextPixels, AColourChangeRepaintsOnlyTheColour) {
    for (const char* name : {"text.psd", "pen-text.psd"}) {
        SCOPED_TRACE(name);
        REQUIRE_FIXTURE_FILE(path, name);
        auto rasterizer = std::make_shared<FakeRasterizer>();
        TextEdit edit;
        edit.color = Rgb8{0, 255, 0};
        const Saved saved = changeFixture(path, edit, rasterizer);
        EXPECT_EQ(rasterizer->calls.load(), 0);
        Compared c(path, saved.bytes);
        for (std::size_t i = 0; i < c.b.records.size(); ++i) {
            if (!c.b.records[i].find("TySh")) continue;
            EXPECT_EQ(c.pa.layers[i].rect, c.pb.layers[i].rect);
            EXPECT_EQ(c.oldChannel(i, -1), c.newChannel(i, -1));
            for (std::int16_t id : {0, 1, 2})
                for (double x : samples(c.newChannel(i, id), c.b.header.depth))
                    EXPECT_EQ(x, id == 1 ? 1.0 : 0.0);
        }
    }
}

// Channel values of a raster in each colour mode and depth: CMYK stored as 1 - ink; two colours
// mixed by their coverage.
TEST(TextPixels, EncodesColourModesAndDepths) {
    TextRaster r;
    r.top = 0;
    r.left = 0;
    r.bottom = 1;
    r.right = 3;
    r.alpha = {255, 255, 0};
    r.planes.push_back({TextColor{1, {1.0, 0.5, 0.0}}, {255, 128, 0}});
    r.planes.push_back({TextColor{1, {0.0, 0.5, 1.0}}, {0, 128, 0}});
    struct Row {
        ColorMode mode;
        std::uint16_t depth;
        std::vector<std::int16_t> ids;
        std::vector<double> firstPixel;  // per colour channel
    };
    const double half = 0.5;
    const std::vector<Row> rows = {
        {ColorMode::RGB, 8, {0, 1, 2}, {1.0, 128 / 255.0, 0.0}},
        {ColorMode::RGB, 16, {0, 1, 2}, {1.0, 32768 / 65535.0, 0.0}},
        {ColorMode::RGB, 32, {0, 1, 2}, {1.0, half, 0.0}},
        {ColorMode::Grayscale, 8, {0}, {std::round((0.299 + 0.587 * half) * 255) / 255}},
        {ColorMode::CMYK, 8, {0, 1, 2, 3}, {1.0, 128 / 255.0, 0.0, 1.0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.mode) * 100 + row.depth);
        Header h;
        h.mode = row.mode;
        h.depth = row.depth;
        const TextLayerPixels p = encodeTextRaster(r, h);
        ASSERT_EQ(p.channels.size(), row.ids.size() + 1);
        PlaneFormat f;
        f.width = 3;
        f.height = 1;
        f.depth = row.depth;
        const auto decode = [&](std::int16_t id) {
            return samples(unpack(p.channels.at(id), f), row.depth);
        };
        const auto alpha = decode(-1);
        EXPECT_EQ(alpha, (std::vector<double>{1, 1, 0}));
        for (std::size_t c = 0; c < row.ids.size(); ++c) {
            const auto v = decode(row.ids[c]);
            EXPECT_NEAR(v[0], row.firstPixel[c], 1e-4) << "channel " << c;
            EXPECT_EQ(v[2], 0.0);  // outside the ink of a two-colour layer
        }
    }
    // The second pixel: both colours at equal coverage give their mean (RGB 8-bit).
    Header rgb;
    const TextLayerPixels p = encodeTextRaster(r, rgb);
    PlaneFormat f;
    f.width = 3;
    f.height = 1;
    const auto& red = p.channels.at(0);
    MemorySource s(red);
    ByteReader in(s);
    const auto compression = static_cast<Compression>(in.u16());
    EXPECT_EQ(decodePlane(ByteReader(s, 2, red.size()), compression, f)[1], 128);  // (255 + 0) / 2

    Header lab;
    lab.mode = ColorMode::Lab;
    EXPECT_THROW(encodeTextRaster(r, lab), RuntimeError);
}

// A one-colour layer is that colour at every pixel, whatever the coverage (0 included: the
// colour channels carry no edge, the transparency does), in every depth.
TEST(TextPixels, AOneColourLayerIsItsColourAtEveryCoverage) {
    TextRaster r;
    r.bottom = 1;
    r.right = 6;
    r.alpha = {255, 254, 128, 77, 1, 0};
    r.planes.push_back({TextColor{1, {0.3, 0.61, 0.999}}, r.alpha});
    for (const std::uint16_t depth : {8, 16, 32}) {
        SCOPED_TRACE(depth);
        Header h;
        h.depth = depth;
        const TextLayerPixels p = encodeTextRaster(r, h);
        PlaneFormat f;
        f.width = 6;
        f.height = 1;
        f.depth = depth;
        const auto decode = [&](std::int16_t id) {
            return samples(unpack(p.channels.at(id), f), depth);
        };
        const auto alpha = decode(-1);
        for (std::size_t i = 0; i < r.alpha.size(); ++i)
            EXPECT_NEAR(alpha[i], r.alpha[i] / 255.0, depth == 8 ? 1e-7 : 1e-4) << i;
        const double colour[3] = {0.3, 0.61, 0.999};
        for (std::int16_t c = 0; c < 3; ++c) {
            const double step = depth == 8 ? 1 / 255.0 : depth == 16 ? 1 / 65535.0 : 0;
            const double want =
                depth == 32 ? double(float(colour[c])) : std::round(colour[c] / step) * step;
            for (const double v : decode(c)) EXPECT_NEAR(v, want, 1e-6) << "channel " << c;
        }
    }
}

// The bytes the text writer stores at each depth are the file format's (16 bits: 0..65535,
// full coverage opaque; 32 bits: the colour's value as it is, as Photoshop stores a fill
// colour), and read back through the compositor's reader as the raster's values. The colour
// repaint stores the same bytes as the drawing.
TEST(TextPixels, StoredBytesAreTheFormatsAtEveryDepth) {
    TextRaster r;
    r.bottom = 1;
    r.right = 3;
    r.alpha = {255, 128, 0};
    const TextColor colour{1, {1.0, 0.5, 0.2}};
    r.planes.push_back({colour, r.alpha});
    const struct {
        std::uint16_t depth;
        std::vector<std::uint8_t> alpha;  // the three pixels
        std::vector<std::uint8_t> green;  // one pixel of the colour channel 1 (0.5)
    } cases[] = {
        {8, {0xFF, 0x80, 0x00}, {0x80}},
        {16, {0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00}, {0x80, 0x00}},
        {32,
         {0x3F, 0x80, 0x00, 0x00, 0x3F, 0x00, 0x80, 0x81, 0x00, 0x00, 0x00, 0x00},
         {0x3F, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        Header h;
        h.depth = c.depth;
        PlaneFormat f;
        f.width = 3;
        f.height = 1;
        f.depth = c.depth;
        const TextLayerPixels p = encodeTextRaster(r, h);
        const auto alpha = unpack(p.channels.at(-1), f);
        EXPECT_EQ(alpha, c.alpha);
        const auto green = unpack(p.channels.at(1), f);
        EXPECT_EQ(std::vector<std::uint8_t>(green.begin(), green.begin() + c.depth / 8), c.green);
        const auto read = samples(alpha, c.depth);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(read[i], r.alpha[i] / 255.0, c.depth == 8 ? 1e-7 : 1e-4) << i;
        EXPECT_NEAR(samples(green, c.depth)[0], 0.5, c.depth == 8 ? 1.0 / 255 : 1e-4);

        const TextLayerPixels repainted = repaintTextColour(Rect{0, 0, 1, 3}, colour, h);
        EXPECT_EQ(unpack(repainted.channels.at(1), f), green);
    }
}

TEST(TextPixels, RenderMarkRoundTripsAndRejectsOtherVersions) {
    const RenderMark m{0x0123456789abcdefull, 42};
    const auto bytes = encodeRenderMark(m);
    EXPECT_EQ(bytes.size(), 20u);
    const auto back = decodeRenderMark(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->typeTool, m.typeTool);
    EXPECT_EQ(back->pixels, m.pixels);
    auto other = bytes;
    other[3] = 2;
    EXPECT_FALSE(decodeRenderMark(other));
    EXPECT_FALSE(decodeRenderMark(std::span(bytes).first(19)));
}

}  // namespace
}  // namespace typhalor::psd
