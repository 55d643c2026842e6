#include "composite/merged_update.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <tuple>

#include "composite/compositor.h"
#include "composite/merged_image.h"
#include "composite/sampler.h"
#include "composite/screen.h"
#include "doc_builder.h"
#include "psd/channel_codec.h"
#include "psd/image_resources.h"
#include "psd/psd_file.h"
#include "psd/save.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace typhalor::composite {
namespace {

using Bytes = std::vector<std::uint8_t>;

// New pixels for a layer, as a renderer would give them: a rectangle of one colour whose
// coverage fades along x, encoded as Photoshop encodes layers of the document's depth, the
// colour channels also named as one sample throughout.
psd::RedrawnLayer redraw(const psd::PsdFile& file, std::size_t record, psd::Rect rect,
                         std::array<float, 4> colour) {
    psd::RedrawnLayer l;
    l.record = record;
    l.rect = rect;
    const psd::PlaneFormat f{std::uint32_t(rect.width()), std::uint32_t(rect.height()),
                             file.header.depth, file.header.psb()};
    const int n = file.header.mode == psd::ColorMode::Grayscale ? 1 : 3;
    for (int c = -1; c < n; ++c) {
        Bytes plane;
        for (std::uint32_t y = 0; y < f.height; ++y)
            for (std::uint32_t x = 0; x < f.width; ++x) {
                float v = c < 0 ? float(x + 1) / float(f.width) : colour[std::size_t(c)];
                if (file.header.depth == 8) {
                    plane.push_back(std::uint8_t(std::lround(v * 255)));
                } else if (file.header.depth == 16) {
                    const auto s = std::uint16_t(std::lround(v * 65535));
                    plane.push_back(std::uint8_t(s >> 8));
                    plane.push_back(std::uint8_t(s));
                } else {
                    const auto u = std::bit_cast<std::uint32_t>(v);
                    for (int b = 3; b >= 0; --b) plane.push_back(std::uint8_t(u >> (8 * b)));
                }
            }
        l.channels[std::int16_t(c)] =
            psd::encodePlane(psd::layerCompressionFor(file.header.depth), f, plane);
        if (c >= 0 && !plane.empty())
            l.flat[std::int16_t(c)].assign(plane.begin(), plane.begin() + file.header.depth / 8);
    }
    return l;
}

Bytes spliced(ByteSource& src, const std::vector<psd::Splice>& splices) {
    MemorySink sink;
    psd::writeSpliced(src, splices, sink);
    return sink.data();
}

// The document with our own drawing of its layers as its merged image, so that the check
// before mending finds them in agreement (built documents otherwise store a white one).
std::string withOwnComposite(testing::TestDoc doc) {
    const std::string first = doc.build();
    MemorySource src(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(first.data()), first.size()));
    const psd::PsdFile file = psd::readPsd(src);
    Compositor comp(src, file);
    Image image = comp.composite(comp.documentRect());
    matteOnWhite(image);
    doc.merged.clear();
    for (std::size_t i = 0; i < image.data().size(); i += std::size_t(image.stride()))
        for (int c = 0; c < 3; ++c)
            doc.merged.push_back(std::uint8_t(
                std::lround(std::clamp(image.data()[i + std::size_t(c)], 0.0f, 1.0f) * 255)));
    return doc.build();
}

// After the update, the merged image holds our composite of the layers with their new pixels
// in the region, quantised as the file stores it, and everything else as it was: rows outside
// the region byte for byte (RLE rows by their packed bytes), columns outside it within its rows.
TEST(MergedUpdate, RegionIsDrawnAgainAndTheRestKeptByteForByte) {
    const auto dir = testing::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "the fixtures folder is absent";
    const struct {
        const char* file;
        std::size_t record;
        psd::Rect rect;
    } cases[] = {
        {"text-complex.psd", 1, {150, 40, 190, 300}},  // RLE, grown beyond the old text
        {"text.psb", 1, {20, 30, 40, 60}},             // 4-byte row counts, elsewhere
        {"text-simple.psd", 0, {10, 10, 30, 120}},     // merged transparency channel
        {"pen-text.psd", 1, {130, 30, 150, 120}},      // 32-bit, raw merged image
        {"masks.psd", 6, {40, 400, 60, 560}},          // inside groups, far from the old text
        {"16bit5x5.psd", 2, {1, 1, 3, 4}},             // 16-bit, raw
    };
    // Two changes far apart are drawn as two regions; the rows between them stay as they were.
    {
        FileSource src((dir / "masks.psd").string());
        const psd::PsdFile file = psd::readPsd(src);
        const MergedUpdate u =
            updateMergedImage(src, file,
                              {redraw(file, 6, {1071, 274, 1093, 364}, {1, 0, 0, 1}),
                               redraw(file, 4, {1289, 274, 1311, 364}, {0, 1, 0, 1})});
        ASSERT_TRUE(u.warnings.empty()) << u.warnings.front();
        ASSERT_EQ(u.mended.size(), 2u);
        EXPECT_LT(u.mended[0].bottom, u.mended[1].top);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FileSource src((dir / c.file).string());
        const psd::PsdFile file = psd::readPsd(src);
        const psd::RedrawnLayer layer = redraw(file, c.record, c.rect, {0.1f, 0.6f, 0.9f, 1});
        const MergedUpdate u = updateMergedImage(src, file, {layer});
        ASSERT_TRUE(u.warnings.empty()) << u.warnings.front();
        // Channels handed over as one sample draw as their packed data does.
        psd::RedrawnLayer packedOnly = layer;
        packedOnly.flat.clear();
        EXPECT_EQ(spliced(src, updateMergedImage(src, file, {packedOnly}).splices),
                  spliced(src, u.splices));
        ASSERT_FALSE(u.region.empty());
        EXPECT_EQ(intersect(u.region, c.rect), intersect(c.rect, u.region));
        // The region holds the old and the new pixels.
        Compositor before(src, file);
        EXPECT_EQ(
            intersect(u.region, before.layerExtent(c.record)),
            intersect(before.layerExtent(c.record), Rect{0, 0, std::int32_t(file.header.height),
                                                         std::int32_t(file.header.width)}));

        const Bytes out = spliced(src, u.splices);
        MemorySource outSrc(out);
        const psd::PsdFile outFile = psd::readPsd(outSrc);
        EXPECT_TRUE(outFile.departures.empty()) << outFile.departures.front().text();

        // What the region must hold: our composite with the new pixels, as stored.
        Compositor comp(src, file);
        fitTextMixing(comp, src, file);
        comp.replacePixels(c.record,
                           redrawnPixels(src, file, comp.pixels(), layer, comp.channels()));
        Image expected = comp.composite(comp.documentRect());
        matteOnWhite(expected);
        const Image oldMerged = readMergedImage(src, file, false);
        const Image newMerged = readMergedImage(outSrc, outFile, false);
        const bool alpha = mergedHasAlpha(file, comp.pixels().mergedAlpha);
        std::int64_t changed = 0;
        for (std::int32_t y = 0; y < std::int32_t(file.header.height); ++y)
            for (std::int32_t x = 0; x < std::int32_t(file.header.width); ++x) {
                const bool in = std::any_of(u.mended.begin(), u.mended.end(), [&](const Rect& b) {
                    return y >= b.top && y < b.bottom && x >= b.left && x < b.right;
                });
                for (int ch = 0; ch < comp.channels() + (alpha ? 1 : 0); ++ch) {
                    const float want = in ? expected.at(x, y)[ch] : oldMerged.at(x, y)[ch];
                    const float got = newMerged.at(x, y)[ch];
                    const float tol = file.header.depth == 32 ? 1e-6f : 0.51f / 255.0f;
                    ASSERT_NEAR(got, file.header.depth == 32 ? want : std::clamp(want, 0.f, 1.f),
                                tol)
                        << x << "," << y << " channel " << ch << (in ? " inside" : " outside");
                    changed += got != oldMerged.at(x, y)[ch];
                }
            }
        EXPECT_GT(changed, 0);

        // RLE rows outside the region are the source's packed bytes.
        psd::MergedImage a(src, file), b(outSrc, outFile);
        if (a.compression() == psd::Compression::Rle) {
            const std::uint32_t H = file.header.height;
            for (std::uint32_t r = 0; r < H * file.header.channels; ++r) {
                const auto y = std::int32_t(r % H);
                if (std::any_of(u.mended.begin(), u.mended.end(),
                                [&](const Rect& band) { return y >= band.top && y < band.bottom; }))
                    continue;
                ASSERT_EQ(a.planes().rleRowLength(r), b.planes().rleRowLength(r)) << r;
                Bytes ra(a.planes().rleRowLength(r)), rb(ra.size());
                src.readAt(a.planes().rleRowOffset(r), ra.data(), ra.size());
                outSrc.readAt(b.planes().rleRowOffset(r), rb.data(), rb.size());
                ASSERT_EQ(ra, rb) << "row " << r;
            }
        }
        // Nothing else changed but the thumbnail (and the length of the resources around it):
        // the header and colour data, and the layer and mask section byte for byte.
        const std::string source = testing::readFile(dir / c.file);
        EXPECT_EQ(
            std::memcmp(out.data(), source.data(), std::size_t(file.imageResourcesOffset - 4)), 0);
        const std::size_t layerSection =
            std::size_t(file.imageDataOffset - file.layerMaskLengthOffset);
        ASSERT_EQ(outFile.imageDataOffset - outFile.layerMaskLengthOffset, layerSection);
        EXPECT_EQ(std::memcmp(out.data() + outFile.layerMaskLengthOffset,
                              source.data() + file.layerMaskLengthOffset, layerSection),
                  0);
    }
}

// Where the region holds something the compositor does not draw as Photoshop does, the merged
// image is kept, and the warning says so and why; elsewhere such layers do not matter.
TEST(MergedUpdate, MergedImageIsKeptWhereTheCompositorFallsShort) {
    using testing::TestLayer;
    testing::TestDoc doc;
    doc.width = doc.height = 16;
    TestLayer text = testing::solidLayer("text", {2, 2, 6, 6}, {0, 0, 0});
    TestLayer far = testing::solidLayer("far", {10, 10, 14, 14}, {0, 0, 0});
    psd::Descriptor pattern;
    pattern.classId = psd::DescriptorId::string("patternFill");
    testing::add(pattern, "enab", testing::boolean(true));
    far.blocks.push_back({"lfx2", testing::effectsBlock({{"patternFill", pattern}})});
    TestLayer lookup = testing::solidLayer("Color Lookup 1", {0, 0, 0, 0}, {0, 0, 0});
    lookup.blocks.push_back({"clrL", std::string(8, '\0')});

    Image mended;  // the merged image after the last update
    const auto update = [&mended](const testing::TestDoc& d) {
        const std::string bytes = withOwnComposite(d);
        MemorySource src(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        const psd::PsdFile file = psd::readPsd(src);
        MergedUpdate u =
            updateMergedImage(src, file, {redraw(file, 1, {1, 1, 5, 7}, {1, 0, 0, 1})});
        if (!u.splices.empty()) {
            const Bytes out = spliced(src, u.splices);
            MemorySource after(out);
            mended = readMergedImage(after, psd::readPsd(after), false);
        }
        return u;
    };
    doc.layers = {testing::solidLayer("bg", {0, 0, 16, 16}, {255, 255, 255}), text, far};
    MergedUpdate u = update(doc);
    EXPECT_TRUE(u.warnings.empty());  // the pattern overlay lies elsewhere
    EXPECT_FALSE(u.splices.empty());
    EXPECT_EQ(u.region, (Rect{1, 1, 6, 7}));

    doc.layers[2].rect = {4, 4, 8, 8};  // now the pattern overlay's layer is in the region
    doc.layers[2].rgba.resize(16 * 4, 0);
    u = update(doc);
    ASSERT_EQ(u.warnings.size(), 1u);
    EXPECT_EQ(u.warnings[0],
              "the merged image still shows the old text of layer 2 'text': in the region it "
              "changed, layer 3 'far': its pattern overlay names no pattern; not drawn");
    EXPECT_TRUE(u.splices.empty());

    doc.layers = {testing::solidLayer("bg", {0, 0, 16, 16}, {255, 255, 255}), text, lookup};
    u = update(doc);
    ASSERT_EQ(u.warnings.size(), 1u);
    EXPECT_NE(u.warnings[0].find("the adjustment Color Lookup is not applied"), std::string::npos)
        << u.warnings[0];
    EXPECT_TRUE(u.splices.empty());

    // An adjustment layer that is drawn (Levels, input 0..200 stretched) is no reason to keep
    // the region: mended, with the new text under the adjustment as Photoshop would show it.
    TestLayer levels = testing::solidLayer("Levels 1", {0, 0, 0, 0}, {0, 0, 0});
    std::string levl = {0, 2};
    for (int i = 0; i < 29; ++i)
        levl += i == 0 ? std::string{0, 0, 0, char(200), 0, 0, 0, char(255), 0, 100}
                       : std::string{0, 0, 0, char(255), 0, 0, 0, char(255), 0, 100};
    levels.blocks.push_back({"levl", levl});
    doc.layers = {testing::solidLayer("bg", {0, 0, 16, 16}, {100, 100, 100}), text, levels};
    u = update(doc);
    EXPECT_TRUE(u.warnings.empty()) << u.warnings.front();
    EXPECT_EQ(u.region, (Rect{1, 1, 6, 7}));
    // Half red over grey 100: 177.5, 50, 50, stretched by 255 / 200.
    ASSERT_FALSE(u.splices.empty());
    const float* p = mended.at(3, 2);
    EXPECT_NEAR(p[0] * 255, 226.3, 1.0);
    EXPECT_NEAR(p[1] * 255, 63.8, 1.0);
}

// Each region a change reaches is mended or kept on its own. One is kept when our drawing of
// the unchanged document there does not reproduce the stored merged image (here doctored under
// the text on the left: a user's own retouch, or a fault of ours), or when it holds an effect
// the compositor does not draw; the other region is mended all the same, and the warning names
// the kept region's layer.
TEST(MergedUpdate, EachRegionIsMendedOrKeptOnItsOwn) {
    using testing::TestLayer;
    testing::TestDoc doc;
    doc.width = 40;
    doc.height = 12;
    doc.layers = {testing::solidLayer("bg", {0, 0, 12, 40}, {255, 255, 255}),
                  testing::solidLayer("left", {2, 2, 8, 10}, {0, 0, 0}),
                  testing::solidLayer("right", {2, 30, 8, 38}, {0, 0, 0})};
    const auto run = [](const std::string& bytes) {
        MemorySource src(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        const psd::PsdFile file = psd::readPsd(src);
        const MergedUpdate u = updateMergedImage(src, file,
                                                 {redraw(file, 1, {2, 2, 8, 10}, {1, 0, 0, 1}),
                                                  redraw(file, 2, {2, 30, 8, 38}, {0, 0, 1, 1})});
        MemorySource before(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        const Bytes out = spliced(src, u.splices);
        MemorySource after(out);
        return std::tuple(u, readMergedImage(before, file, false),
                          readMergedImage(after, psd::readPsd(after), false));
    };

    // Both agree: both mended.
    const std::string clean = withOwnComposite(doc);
    {
        const auto [u, old, now] = run(clean);
        EXPECT_TRUE(u.warnings.empty());
        EXPECT_EQ(u.mended.size(), 2u);
        EXPECT_NE(now.at(5, 4)[1], old.at(5, 4)[1]);
        EXPECT_NE(now.at(33, 4)[2], old.at(33, 4)[2]);
    }

    // Doctored on the left: 5 of its 48 pixels (10 %) 40 levels lighter, in the green channel
    // of the raw merged image (after the 26-byte header, an empty colour and resource section,
    // the layer section and the compression field).
    const std::string doctoredBytes = [&] {
        std::string bytes = clean;
        MemorySource src(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        const std::uint64_t green = psd::readPsd(src).imageDataOffset + 2 + 40 * 12;
        for (int x = 3; x < 8; ++x) {
            auto& b = bytes[std::size_t(green + 4 * 40 + std::uint64_t(x))];
            b = char(std::uint8_t(b) + 40);
        }
        return bytes;
    }();
    {
        const auto [u, old, now] = run(doctoredBytes);
        ASSERT_EQ(u.warnings.size(), 1u);
        EXPECT_EQ(u.warnings[0].rfind("the merged image still shows the old text of layer 2 "
                                      "'left': our drawing of the unchanged document there "
                                      "differs from its merged image (",
                                      0),
                  0u)
            << u.warnings[0];
        ASSERT_EQ(u.mended.size(), 1u);
        EXPECT_GE(u.mended[0].left, 28);
        for (std::int32_t y = 0; y < 12; ++y)
            for (std::int32_t x = 0; x < 20; ++x)
                for (int c = 0; c < 3; ++c) ASSERT_EQ(now.at(x, y)[c], old.at(x, y)[c]);
        EXPECT_NE(now.at(33, 4)[2], old.at(33, 4)[2]);
    }

    // A pattern overlay (not drawn) on a layer by the text on the right: that region is kept.
    TestLayer glowing = testing::solidLayer("glowing", {7, 28, 10, 40}, {0, 0, 0});
    psd::Descriptor pattern;
    pattern.classId = psd::DescriptorId::string("patternFill");
    testing::add(pattern, "enab", testing::boolean(true));
    glowing.blocks.push_back({"lfx2", testing::effectsBlock({{"patternFill", pattern}})});
    doc.layers.push_back(glowing);
    {
        const auto [u, old, now] = run(withOwnComposite(doc));
        ASSERT_EQ(u.warnings.size(), 1u);
        EXPECT_EQ(u.warnings[0],
                  "the merged image still shows the old text of layer 3 'right': in the region "
                  "it changed, layer 4 'glowing': its pattern overlay names no pattern; not drawn");
        ASSERT_EQ(u.mended.size(), 1u);
        EXPECT_LE(u.mended[0].right, 12);
        EXPECT_NE(now.at(5, 4)[1], old.at(5, 4)[1]);
        EXPECT_EQ(now.at(33, 4)[2], old.at(33, 4)[2]);
    }
}

// The shadow of a group around the text changes where it lands, and only there: a shadow cast
// 2000 pixels to the right adds the rows and columns it lands on, not 2000 pixels all round.
TEST(MergedUpdate, AGroupsShadowAddsWhereItLands) {
    psd::Descriptor shadow;
    shadow.classId = psd::DescriptorId::code("DrSh");
    testing::add(shadow, "enab", testing::boolean(true));
    testing::add(shadow, "uglg", testing::boolean(false));
    testing::add(shadow, "lagl", testing::unitFloat("#Ang", 180));  // light from the left
    testing::add(shadow, "Dstn", testing::unitFloat("#Pxl", 2000));
    testing::add(shadow, "blur", testing::unitFloat("#Pxl", 0));
    testing::TestDoc doc;
    doc.width = 2200;
    doc.height = 40;
    doc.layers =
        testing::group("g", "norm", {testing::solidLayer("text", {10, 10, 20, 40}, {0, 0, 0})});
    doc.layers.back().blocks.push_back({"lfx2", testing::effectsBlock({{"DrSh", shadow}})});
    const std::string bytes = withOwnComposite(doc);
    MemorySource src(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    const psd::PsdFile file = psd::readPsd(src);
    const MergedUpdate u =
        updateMergedImage(src, file, {redraw(file, 1, {10, 10, 20, 40}, {1, 0, 0, 1})});
    ASSERT_TRUE(u.warnings.empty()) << u.warnings.front();
    // The text, and its shadow 2000 to the right, one pixel more for the offset's fraction and
    // two for the blur's edge.
    EXPECT_EQ(u.region, (Rect{8, 10, 23, 2043}));
}

TEST(MergedUpdate, DocumentsWithoutAComposite) {
    const auto dir = testing::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "the fixtures folder is absent";
    FileSource src((dir / "adjustment-fillers.psd").string());
    const psd::PsdFile file = psd::readPsd(src);
    const MergedUpdate u =
        updateMergedImage(src, file, {redraw(file, 5, {60, 300, 80, 380}, {0, 0, 0, 1})});
    ASSERT_EQ(u.warnings.size(), 1u);
    EXPECT_NE(u.warnings[0].find("saved without a composite"), std::string::npos);
    EXPECT_TRUE(u.splices.empty());
}

// A JPEG decoded to 8-bit RGB by libjpeg, as viewers decode a thumbnail; empty when it does not
// decode (the library's warnings and errors end the reading).
std::vector<std::uint8_t> decodeJpeg(const std::uint8_t* data, std::size_t size, int& width,
                                     int& height) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    error.error_exit = [](j_common_ptr) { std::abort(); };
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    std::vector<std::uint8_t> rgb;
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        width = int(info.output_width);
        height = int(info.output_height);
        rgb.resize(std::size_t(width) * std::size_t(height) * 3);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = rgb.data() + std::size_t(info.output_scanline) * std::size_t(width) * 3;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return rgb;
}

// The thumbnail written after a change, read back as a viewer reads it: the resource Photoshop
// lays out (format 1, the size, its row bytes, the JPEG's length, 24 bits in one plane), 160
// pixels on the longer side, and its picture the new merged image's: each pixel the mean of the
// grid of samples the thumbnail takes, here worked out apart in floating point. A JPEG of
// Photoshop's quality keeps text edges within about 30 levels and the whole above 40 dB.
TEST(MergedUpdate, ThumbnailReadBackShowsTheNewMergedImage) {
    const auto dir = testing::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "the fixtures folder is absent";
    for (const auto& [name, record] :
         {std::pair<const char*, std::size_t>{"text.psd", 1}, {"masks.psd", 4}, {"text.psb", 1}}) {
        SCOPED_TRACE(name);
        FileSource src((dir / name).string());
        const psd::PsdFile file = psd::readPsd(src);
        const MergedUpdate u =
            updateMergedImage(src, file, {redraw(file, record, {30, 100, 60, 300}, {1, 0, 0, 1})});
        ASSERT_TRUE(u.warnings.empty());
        const Bytes out = spliced(src, u.splices);
        MemorySource changed{std::span<const std::uint8_t>(out)};
        const psd::PsdFile after = psd::readPsd(changed);
        const auto thumb = psd::findImageResource(changed, after, psd::ThumbnailResource);
        ASSERT_TRUE(thumb);
        Bytes data(thumb->size);
        changed.readAt(thumb->dataOffset(), data.data(), data.size());
        ASSERT_GE(data.size(), 28u);
        const auto u32 = [&](std::size_t at) {
            return std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
                   std::uint32_t(data[at + 2]) << 8 | data[at + 3];
        };
        const std::uint32_t W = after.header.width, H = after.header.height;
        const auto tw = std::uint32_t(std::lround(W * std::min(1.0, 160.0 / std::max(W, H))));
        const auto th = std::uint32_t(std::lround(H * std::min(1.0, 160.0 / std::max(W, H))));
        EXPECT_EQ(u32(0), 1u);  // JPEG RGB
        EXPECT_EQ(u32(4), tw);
        EXPECT_EQ(u32(8), th);
        EXPECT_EQ(u32(12), (tw * 24 + 31) / 32 * 4);
        EXPECT_EQ(u32(16), u32(12) * th);
        EXPECT_EQ(u32(20), data.size() - 28);
        EXPECT_EQ((std::uint32_t(data[24]) << 8 | data[25]), 24u);
        EXPECT_EQ((std::uint32_t(data[26]) << 8 | data[27]), 1u);
        int w = 0, h = 0;
        const Bytes rgb = decodeJpeg(data.data() + 28, data.size() - 28, w, h);
        ASSERT_EQ(w, int(tw));
        ASSERT_EQ(h, int(th));

        const Image merged = readMergedImage(changed, after, false);
        const int grid = std::clamp(int(std::ceil(double(W) / tw)), 1, 4);
        double squares = 0;
        int worst = 0;
        for (std::uint32_t py = 0; py < th; ++py)
            for (std::uint32_t px = 0; px < tw; ++px)
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    for (int k = 0; k < grid; ++k)
                        for (int j = 0; j < grid; ++j) {
                            const auto x = std::min<std::int32_t>(
                                std::int32_t(W) - 1,
                                std::int32_t((px + (j + 0.5) / grid) * W / tw));
                            const auto y = std::min<std::int32_t>(
                                std::int32_t(H) - 1,
                                std::int32_t((py + (k + 0.5) / grid) * H / th));
                            sum += merged.at(x, y)[c] * 255.0;
                        }
                    const double d =
                        rgb[(std::size_t(py) * tw + px) * 3 + std::size_t(c)] - sum / (grid * grid);
                    squares += d * d;
                    worst = std::max(worst, int(std::ceil(std::abs(d))));
                }
        const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / (tw * th * 3)));
        EXPECT_GE(psnr, 40.0);
        EXPECT_LE(worst, 32);
    }
}

// A document of nothing but a raw merged image (no resources, no layers) of the given colour
// mode and channels, its samples as given (channel after channel).
std::string rawMergedDocument(psd::ColorMode mode, std::uint16_t channels, std::uint32_t width,
                              std::uint32_t height, const Bytes& planes) {
    std::string d = "8BPS";
    const auto be = [&](std::uint64_t v, int bytes) {
        for (int b = bytes - 1; b >= 0; --b) d.push_back(char(v >> (8 * b)));
    };
    be(1, 2);
    be(0, 6);
    be(channels, 2);
    be(height, 4);
    be(width, 4);
    be(8, 2);
    be(std::uint16_t(mode), 2);
    be(0, 4);  // colour mode data
    be(0, 4);  // image resources
    be(0, 4);  // layers and masks
    be(0, 2);  // raw
    d.append(planes.begin(), planes.end());
    return d;
}

// The thumbnail's and preview's sampling of 8-bit grey, RGB and CMYK merged images, done in
// integers, gives exactly what sampling the document's values through the screen conversion
// (toRgba8) and taking the rounded mean gives, overlays (regions drawn anew) included; CMYK's
// channel times black is where integer rounding could part from it.
TEST(MergedUpdate, EightBitSamplingInIntegersMatchesTheScreenConversion) {
    struct Case {
        psd::ColorMode mode;
        std::uint16_t channels;
    };
    for (const Case& k : {Case{psd::ColorMode::Grayscale, 1}, Case{psd::ColorMode::RGB, 3},
                          Case{psd::ColorMode::CMYK, 4}}) {
        SCOPED_TRACE(int(k.mode));
        const std::uint32_t W = 37, H = 23;
        const std::int32_t tw = 15, th = 9;
        std::mt19937 random(7);
        Bytes planes(std::size_t(W) * H * k.channels);
        for (auto& v : planes) v = std::uint8_t(random());
        const std::string doc = rawMergedDocument(k.mode, k.channels, W, H, planes);
        MemorySource src(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()));
        const psd::PsdFile file = psd::readPsd(src);
        Image overlay(Rect{5, 10, 14, 30}, k.channels);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (float& v : overlay.data()) v = unit(random);

        Rgba8 got{tw, th, std::vector<std::uint8_t>(std::size_t(tw) * th * 4)};
        Sampler(src, file, tw, th, 4).rows(0, th, got, {&overlay});

        const int grid = std::clamp(int(std::ceil(double(W) / tw)), 1, 4);
        for (std::int32_t py = 0; py < th; ++py)
            for (std::int32_t px = 0; px < tw; ++px) {
                double sum[3] = {0, 0, 0};
                for (int j = 0; j < grid; ++j)
                    for (int i = 0; i < grid; ++i) {
                        const auto x = std::min(std::int32_t(W) - 1,
                                                std::int32_t((px + (i + 0.5) / grid) * W / tw));
                        const auto y = std::min(std::int32_t(H) - 1,
                                                std::int32_t((py + (j + 0.5) / grid) * H / th));
                        Image one(Rect{y, x, y + 1, x + 1}, k.channels);
                        const Rect& o = overlay.rect();
                        for (int c = 0; c < k.channels; ++c)
                            one.at(x, y)[c] =
                                y >= o.top && y < o.bottom && x >= o.left && x < o.right
                                    ? overlay.at(x, y)[c]
                                    : planes[(std::size_t(c) * H + std::size_t(y)) * W +
                                             std::size_t(x)] /
                                          255.0f;
                        one.at(x, y)[k.channels] = 1.0f;
                        const Rgba8 rgb = toRgba8(one, src, file);
                        for (int c = 0; c < 3; ++c) sum[c] += rgb.pixels[std::size_t(c)];
                    }
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(int(got.pixels[(std::size_t(py) * tw + std::size_t(px)) * 4 +
                                             std::size_t(c)]),
                              int(std::lround(sum[c] / (grid * grid))))
                        << px << "," << py << " channel " << c;
            }
    }
}

// An independent reader sees the rewritten merged image: psd-tools' decoding of it equals ours.
TEST(MergedUpdate, PsdToolsReadsTheRewrittenMergedImage) {
    const auto dir = testing::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "the fixtures folder is absent";
#ifdef _WIN32
    GTEST_SKIP() << "psd-tools is Linux's Python";
#else
    testing::TempDir tmp;
    std::string args;
    for (const char* name : {"text.psb", "masks.psd"}) {
        FileSource src((dir / name).string());
        const psd::PsdFile file = psd::readPsd(src);
        const std::size_t record = std::string(name) == "masks.psd" ? 4 : 1;
        const MergedUpdate u =
            updateMergedImage(src, file, {redraw(file, record, {30, 100, 60, 300}, {1, 0, 0, 1})});
        ASSERT_TRUE(u.warnings.empty());
        const Bytes out = spliced(src, u.splices);
        const auto path = tmp.write(name, std::string(out.begin(), out.end()));
        args +=
            " '" + path.string() + "' '" + (tmp.path() / (std::string(name) + ".d")).string() + "'";
    }
    int status = 0;
    const std::string output = testing::runCommand("/usr/bin/python3 '" TYPHALOR_SOURCE_DIR
                                                   "/tests/psd/psd_tools_dump_pixels.py'" +
                                                       args + " 2>&1",
                                                   &status);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "psd-tools is missing";
    ASSERT_EQ(status, 0) << output;
    // The thumbnail: a JPEG psd-tools (Pillow) decodes, 160 pixels on the longer side, showing
    // the new merged image (mean difference per channel under 4 levels).
    for (const char* name : {"text.psb", "masks.psd"}) {
        const std::string check =
            "/usr/bin/python3 -c \"import sys, numpy as np; from psd_tools import PSDImage; "
            "p = PSDImage.open(sys.argv[1]); t = p.thumbnail().convert('RGB'); "
            "m = p.topil().convert('RGB').resize(t.size, 3); "
            "print(t.size[0], t.size[1], np.abs(np.asarray(t, float) - np.asarray(m, "
            "float)).mean())\" '" +
            (tmp.path() / name).string() + "' 2>&1";
        const std::string line = testing::runCommand(check, &status);
        ASSERT_EQ(status, 0) << line;
        std::istringstream in(line);
        int w = 0, h = 0;
        double meanDiff = 99;
        in >> w >> h >> meanDiff;
        EXPECT_EQ(std::max(w, h), 160) << line;
        EXPECT_LT(meanDiff, 4.0) << name << ": " << line;
    }
    for (const char* name : {"text.psb", "masks.psd"}) {
        SCOPED_TRACE(name);
        FileSource src((tmp.path() / name).string());
        const psd::PsdFile file = psd::readPsd(src);
        psd::MergedImage merged(src, file);
        Bytes row(std::size_t(merged.channelFormat().rowBytes()));
        for (std::uint16_t c = 0; c < file.header.channels; ++c) {
            std::string plane;
            for (std::uint32_t y = 0; y < file.header.height; ++y) {
                merged.readRow(c, y, row);
                plane.append(row.begin(), row.end());
            }
            EXPECT_EQ(plane, testing::readFile(tmp.path() / (std::string(name) + ".d") /
                                               ("merged_" + std::to_string(c) + ".bin")));
        }
    }
#endif
}

}  // namespace
}  // namespace typhalor::composite
