#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli_run.h"
#include "composite/png.h"
#include "psd/layer_pixels.h"
#include "psd/psd_file.h"
#include "support/temp_dir.h"

namespace typhalor::cli {
namespace {

namespace fs = std::filesystem;
using in_process::Result;
using in_process::run;

std::string fixture(const char* name) {
    return (testing::fixturesDir() / name).string();
}

composite::Rgba8 readPng(const fs::path& p) {
    const std::string bytes = testing::readFile(p);
    return composite::decodePng(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// --stored writes exactly the merged image, and --layer exactly the layer's channels: both
// read back from the PNG against the bytes the document holds.
TEST(CliRender, StoredImageAndLayerPixelsAreWrittenAsTheDocumentHoldsThem) {
    REQUIRE_FIXTURES();
    const testing::TempDir dir;
    const std::string doc = fixture("text-simple.psd");  // RGB with transparency
    FileSource src(doc);
    const psd::PsdFile file = psd::readPsd(src);

    const Result stored = run({"render", "--stored", doc, "-o", (dir.path() / "s.png").string()});
    ASSERT_EQ(stored.code, 0) << stored.err;
    const composite::Rgba8 s = readPng(dir.path() / "s.png");
    ASSERT_EQ(s.width, std::int32_t(file.header.width));
    psd::MergedImage merged(src, file);
    std::vector<std::uint8_t> row(file.header.width);
    int checked = 0;
    for (std::uint32_t y = 0; y < file.header.height; y += 7) {
        std::vector<std::vector<std::uint8_t>> ch;
        for (std::uint16_t c = 0; c < 4; ++c) {
            merged.readRow(c, y, row);
            ch.push_back(row);
        }
        for (std::uint32_t x = 0; x < file.header.width; ++x) {
            const std::uint8_t* p = &s.pixels[(std::size_t(y) * s.width + x) * 4];
            const int a = ch[3][x];
            ASSERT_EQ(p[3], a);
            if (a < 255) continue;  // the stored colour is flattened on white there
            for (int c = 0; c < 3; ++c) ASSERT_EQ(p[c], ch[std::size_t(c)][x]) << x << "," << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);

    const Result layer =
        run({"render", "--layer", "1", doc, "-o", (dir.path() / "l.png").string()});
    ASSERT_EQ(layer.code, 0) << layer.err;
    const composite::Rgba8 l = readPng(dir.path() / "l.png");
    const psd::LayerPixels px = psd::readLayerPixels(src, file);
    const psd::LayerPixelInfo& info = px.layers.at(0);
    ASSERT_EQ(l.width, info.rect.width());
    ASSERT_EQ(l.height, info.rect.height());
    const int order[4] = {0, 1, 2, -1};
    for (int k = 0; k < 4; ++k) {
        const auto plane =
            psd::readChannel(src, file, 0, info, *info.channel(std::int16_t(order[k])));
        for (std::size_t i = 0; i < plane.size(); ++i)
            ASSERT_EQ(l.pixels[i * 4 + std::size_t(k)], plane[i]) << "channel " << order[k];
    }
}

// Colour modes come out as Photoshop shows them: the greyscale fixture as equal R, G and B;
// the 16-bit one at its 8-bit levels.
TEST(CliRender, OtherModesAndDepthsBecomeRgb) {
    REQUIRE_FIXTURES();
    const testing::TempDir dir;
    for (const char* name : {"4x4_8bit_grayscale.psd", "16bit5x5.psd"}) {
        SCOPED_TRACE(name);
        const fs::path out = dir.path() / (std::string(name) + ".png");
        const Result r = run({"render", "--stored", fixture(name), "-o", out.string()});
        ASSERT_EQ(r.code, 0) << r.err;
        const composite::Rgba8 img = readPng(out);
        FileSource src(fixture(name));
        const psd::PsdFile file = psd::readPsd(src);
        psd::MergedImage merged(src, file);
        std::vector<std::uint8_t> row(std::size_t(merged.channelFormat().rowBytes()));
        merged.readRow(0, 1, row);
        const int depth = file.header.depth;
        const int value = depth == 16 ? (row[2] << 8 | row[3]) : row[1];  // pixel (1, 1)
        const int expected = depth == 16 ? int(std::lround(value / 65535.0 * 255)) : value;
        const std::uint8_t* p = &img.pixels[(std::size_t(img.width) * 1 + 1) * 4];
        EXPECT_EQ(p[0], expected);
        if (file.header.channels == 1) {
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
        }
    }
}

TEST(CliRender, MistakesAreRefusedWithTheReasonAndNoFile) {
    REQUIRE_FIXTURES();
    const testing::TempDir dir;
    const std::string out = (dir.path() / "x.png").string();
    const std::string doc = fixture("masks.psd");
    const fs::path notPsd = dir.write("not.psd", "hello, world");
    const struct {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{"render", doc}, 2, "no output given"},
        {{"render", "-o", out}, 2, "no document given"},
        {{"render", "--layer", "0", doc, "-o", out}, 2, "--layer takes a layer number"},
        {{"render", "--layer", "two", doc, "-o", out}, 2, "--layer takes a layer number"},
        {{"render", "--stored", "--layer", "1", doc, "-o", out}, 2, "exclude each other"},
        {{"render", doc, doc, "-o", out}, 2, "one document at a time"},
        {{"render", "--layer", "-1", doc, "-o", out}, 2, "--layer takes a layer number"},
        {{"render", "--layer", "+3", doc, "-o", out}, 2, "--layer takes a layer number"},
        {{"render", "--layer", "1", "--layer", "2", doc, "-o", out}, 2, "--layer given twice"},
        {{"render", doc, "-o", out, "-o", out}, 2, "-o given twice"},
        {{"render", doc, "-o", (dir.path() / "x.jpg").string()}, 2, "does not end in .png"},
        {{"render", doc, "-o", dir.str()}, 2, "does not end in .png"},
        // Numbered as Photoshop shows the layers: the 22 layers and groups, not the three
        // records that end groups.
        {{"render", "--layer", "23", doc, "-o", out}, 1, "has 22 layers; there is no layer 23"},
        {{"render", "--layer", "22", doc, "-o", out}, 1, "layer 22 'Header' is a group"},
        {{"render", (dir.path() / "missing.psd").string(), "-o", out}, 1, "File not found"},
        {{"render", notPsd.string(), "-o", out}, 1, "not.psd: header: not a Photoshop document"},
        {{"render", doc, "-o", (dir.path() / "no" / "x.png").string()}, 1, "does not exist"},
#ifdef __linux__
        {{"render", doc, "-o", "/proc/x.png"}, 1, "the folder exists but takes no new files"},
#endif
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.message;
    }
    // Nothing is left behind in the folder either (no temporary file).
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // not.psd
}

// The one file a render reads is never the one it replaces, however the output is spelled: the
// same name, a symbolic link to it, a hard link. Refused as a usage error before anything is
// written; the document stays as it was.
TEST(CliRender, TheDocumentItselfIsNeverTheOutput) {
    REQUIRE_FIXTURES();
    const testing::TempDir dir;
    const std::string original = testing::readFile(fixture("text-simple.psd"));
    const fs::path doc = dir.write("doc.png", original);  // a document may be named so
    fs::create_hard_link(doc, dir.path() / "hard.png");
    std::vector<std::string> names{"doc.png", "hard.png"};
    // mingw-w64's std::filesystem (GCC 12) makes no symbolic links on Windows.
    std::error_code noLink;
    fs::create_symlink(doc, dir.path() / "link.png", noLink);
#ifndef _WIN32
    ASSERT_FALSE(noLink) << noLink.message();
#endif
    if (!noLink) names.push_back("link.png");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Result r = run({"render", doc.string(), "-o", (dir.path() / name).string()});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("is the document itself"), std::string::npos) << r.err;
        EXPECT_EQ(testing::readFile(doc), original);
        if (!noLink) {
            EXPECT_TRUE(fs::is_symlink(dir.path() / "link.png"));
        }
    }
    // No temporary file left: the document and its links only.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              std::ptrdiff_t(names.size()));
}

// A document saved without a composite stores a blank placeholder as its merged image: --stored
// writes it, as asked, but says what it is.
TEST(CliRender, AStoredPlaceholderIsNamedSo) {
    REQUIRE_FIXTURES();
    const testing::TempDir dir;
    const Result r = run({"render", "--stored", fixture("adjustment-fillers.psd"), "-o",
                          (dir.path() / "a.png").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("saved without a composite"), std::string::npos) << r.err;
    const Result drawn = run(
        {"render", "--stored", fixture("text-simple.psd"), "-o", (dir.path() / "b.png").string()});
    EXPECT_EQ(drawn.code, 0) << drawn.err;
    EXPECT_EQ(drawn.err.find("without a composite"), std::string::npos) << drawn.err;
}

TEST(CliRender, NotesSayWhatIsNotDrawn) {
    REQUIRE_FIXTURES();
    const testing::TempDir dir;
    // Colour lookups are one thing the compositor leaves out.
    const std::string doc = (testing::fixturesDir().parent_path() / "composite" /
                             "ag-psd-read_adjustment-layers_src.psd")
                                .string();
    if (!std::filesystem::exists(doc)) GTEST_SKIP() << "the composite fixtures folder is absent";
    const Result r = run({"render", "--notes", doc, "-o", (dir.path() / "a.png").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("layer 12 'Color Lookup 1': the adjustment Color Lookup is not applied"),
              std::string::npos)
        << r.err;
}

// `change` draws the merged image again where the text changed, with the real renderer: the
// saved document's stored image there is what `render` draws from its layers, and elsewhere it
// is the source's; `--keep-pixels` leaves the merged image as it was.
TEST(CliChange, MergedImageShowsTheNewText) {
    REQUIRE_FIXTURES();
    const testing::TempDir out, kept;
    Result r = run({"change", "--font", "LiberationSans-Bold", "--size", "20", "--color", "#FF0000",
                    "--out", out.str(), fixture("text-layer.psd")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("merged image still shows"), std::string::npos) << r.err;
    const std::string saved = (out.path() / "text-layer.psd").string();
    const fs::path before = out.path() / "before.png", stored = out.path() / "stored.png",
                   drawn = out.path() / "drawn.png";
    ASSERT_EQ(run({"render", "--stored", fixture("text-layer.psd"), "-o", before.string()}).code,
              0);
    ASSERT_EQ(run({"render", "--stored", saved, "-o", stored.string()}).code, 0);
    ASSERT_EQ(run({"render", saved, "-o", drawn.string()}).code, 0);
    const composite::Rgba8 b = readPng(before), s = readPng(stored), d = readPng(drawn);
    ASSERT_EQ(b.pixels.size(), s.pixels.size());
    int changed = 0, red = 0;
    for (std::size_t i = 0; i < s.pixels.size(); i += 4) {
        if (std::equal(&s.pixels[i], &s.pixels[i] + 4, &b.pixels[i])) continue;
        ++changed;
        for (int c = 0; c < 4; ++c)
            ASSERT_LE(std::abs(int(s.pixels[i + c]) - int(d.pixels[i + c])), 1) << i / 4;
        red += s.pixels[i] > 200 && s.pixels[i + 1] < 60;
    }
    EXPECT_GT(changed, 50);
    EXPECT_GT(red, 10);

    r = run({"change", "--font", "LiberationSans-Bold", "--keep-pixels", "--out", kept.str(),
             fixture("text-layer.psd")});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(run({"render", "--stored", (kept.path() / "text-layer.psd").string(), "-o",
                   stored.string()})
                  .code,
              0);
    EXPECT_EQ(readPng(stored).pixels, b.pixels);
}

}  // namespace
}  // namespace typhalor::cli
