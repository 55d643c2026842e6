/*
 * Tests reading and editing the type tool (TySh) layer payload: round trips over fixture
 * documents, what readTypeTool reports for each run, how editTypeTool rewrites font, size and
 * colour inside the EngineData, and the errors for data it refuses. Payloads come either from
 * fixture files through extractTextLayers or from typeTool, which builds a small payload around
 * given EngineData. parts splits a payload into its text descriptor, warp and parsed EngineData,
 * so tests can show that an edit changed nothing but the EngineData. Held edits start from one
 * parseTypeTool result and may be extended with later properties; they must write the same bytes
 * as one editTypeTool call.
 */
#include "psd/type_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "byte_builder.h"
#include "psd/descriptor.h"
#include "psd/engine_data.h"
#include "psd/type_data.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "tysh_extract.h"

namespace typhalor::psd {
namespace {

using namespace std::string_view_literals;
using testing::FieldBytes;
using testing::FixtureDocument;

// 56 bytes in all: a u16 type tool version, six doubles of transform (48 bytes), a u16 text
// version and a u32 descriptor version. The text descriptor starts right after them.
constexpr std::size_t TextDescriptorStart = 2 + 48 + 2 + 4;  // version, transform, versions

// The parsed text descriptor of a TySh payload and where it ends.
struct Parts {
    Descriptor text;
    // The offset just past the text descriptor, where the warp versions begin.
    std::size_t textEnd = 0;
    // The offset just past the warp descriptor, where the 16 bytes of bounds begin.
    std::size_t warpEnd = 0;
    engine::EngineData engineData;
};

// Walks the payload in its fixed order: skip the head, read the text descriptor, skip the u16 warp
// version and u32 warp descriptor version, then read the warp descriptor. The text descriptor must
// hold an EngineData item, since find's result is dereferenced.
Parts parts(const std::vector<std::uint8_t>& payload) {
    MemorySource source(payload);
    ByteReader in(source);
    in.seek(TextDescriptorStart);
    Parts p;
    p.text = readDescriptor(in);
    p.textEnd = static_cast<std::size_t>(in.position());
    in.skip(2 + 4);  // warp versions
    readDescriptor(in);
    p.warpEnd = static_cast<std::size_t>(in.position());
    p.engineData = engine::parse(p.text.find("EngineData")->data);
    return p;
}

// Collects each font's Name from a FontSet array, narrowing each UTF-16 unit to one char. A null
// set gives an empty list, so a missing FontSet compares as empty.
std::vector<std::string> fontNames(const engine::Value* fontSet) {
    std::vector<std::string> names;
    if (!fontSet) return names;
    for (const auto& f : fontSet->items) {
        std::string s;
        for (char16_t c : f.find("Name")->text()) s += static_cast<char>(c);
        names.push_back(s);
    }
    return names;
}

// Returns an empty document when the fixtures folder is unknown or the file is absent; callers
// read "no text layers" as a reason to skip.
FixtureDocument fixture(const std::string& name) {
    const auto dir = testing::fixturesDir();
    if (dir.empty() || !std::filesystem::exists(dir / name)) return {};
    return testing::extractTextLayers(dir / name);
}

// Skips the test whenever the document has no text layers, which includes a missing fixture file.
#define REQUIRE_FIXTURE(doc, file)             \
    const FixtureDocument doc = fixture(file); \
    if (doc.textLayers.empty())                \
    GTEST_SKIP() << "fixture " << file << " not found in " << TYPHALOR_FIXTURES_DIR

// A small TySh of our own around the given EngineData.
std::vector<std::uint8_t> typeTool(std::string_view engineData, double yy = 1.0,
                                   std::string_view orientation = "Hrzn") {
    // FieldBytes writes the fields in the order the reader takes them. The byte offsets used by
    // the refusal and malformed-data tests below are counted from this layout.
    FieldBytes b;
    b.u16(1);                                                        // type tool version
    // yy, the vertical scale, is the fourth double. Tests pass 0.5 or 0 here to change how points
    // map to stored sizes.
    b.f64(1).f64(0).f64(0).f64(yy).f64(10).f64(20);                  // transform xx xy yx yy tx ty
    b.u16(50);                                                       // text version
    b.u32(16);                                                       // text descriptor version
    // A u32 length and one UTF-16 unit, 6 bytes, as counted in ornt below.
    b.unicode(std::u16string(1, u'\0'));                             // descriptor name: one NUL
    b.code("TxLr");                                                  // class id
    b.u32(3);                                                        // item count
    b.code("Txt ").raw("TEXT").unicode(std::u16string(u"Hi\0", 3));  // text with its NUL
    b.code("Ornt").raw("enum").code("Ornt").code(orientation);       // orientation
    // The key, the "tdta" kind and a u32 length; tdtaLength below points at this length.
    b.string("EngineData").raw("tdta").u32(static_cast<std::uint32_t>(engineData.size()));
    b.raw(engineData);                                          // the EngineData itself
    b.u16(1);                                                   // warp version
    b.u32(16);                                                  // warp descriptor version
    b.unicode(std::u16string(1, u'\0')).string("warp").u32(0);  // name, class id, no items
    // The first bounds byte, 0x01, is checked after an edit to show that the bounds moved intact.
    b.raw(
        std::string("\x01\x02\x03\x04"
                    "\0\0\0\0"
                    "\0\0\0\0"
                    "\0\0\0\0",
                    16));  // bounds
    b.u16(0);              // padding to 4
    return b.data;
}

// EngineData in one line: a run that inherits everything from the normal sheet, no
// DocumentResources.
constexpr std::string_view InheritingText =
    "<< /EngineDict << /Editor << /Text (\xFE\xFF\x00H\x00i\x00\r) >> /StyleRun << /RunArray [ "
    "<< /StyleSheet << /StyleSheetData << >> >> >> ] /RunLengthArray [ 3 ] >> /Rendered << "
    "/Shapes << /Children [ << /ShapeType 0 >> ] >> >> >> /ResourceDict << /TheNormalStyleSheet "
    "0 /StyleSheetSet [ << /StyleSheetData << /Font 0 /FontSize 10.0 /AutoLeading false "
    "/Leading 15.0 /FillColor << /Type 1 /Values [ 1.0 0.0 .5 1.0 ] >> >> >> ] /FontSet [ << "
    "/Name (\xFE\xFF\x00X) /Script 0 /FontType 0 /Synthetic 0 >> ] >> >>"sv;

// Checks the text-layer count of each file in the map. Files not in the map are still
// round-tripped, but their count is not checked.
TEST(TypeTool, EveryFixtureTextLayerRoundTripsUnchanged) {
    const auto dir = testing::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "fixtures folder not found: " << TYPHALOR_FIXTURES_DIR;
    const std::map<std::string, std::size_t> expected = {
        {"text.psd", 1},         {"text.psb", 1},
        {"pen-text.psd", 2},     {"masks.psd", 6},
        {"artboard.psd", 1},     {"text-box.psd", 1},
        {"text-complex.psd", 1}, {"text-layer.psd", 1},
        {"text-simple.psd", 1},  {"adjustment-fillers.psd", 1},
        {"group.psd", 0},        {"pixel-layer.psd", 0}};
    std::size_t layers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const auto ext = entry.path().extension();
        if (ext != ".psd" && ext != ".psb") continue;
        const std::string file = entry.path().filename().string();
        SCOPED_TRACE(file);
        const FixtureDocument doc = testing::extractTextLayers(entry.path());
        if (expected.count(file)) {
            EXPECT_EQ(doc.textLayers.size(), expected.at(file));
        }
        for (const auto& layer : doc.textLayers) {
            SCOPED_TRACE(layer.name);
            ++layers;
            const Parts p = parts(layer.payload);
            std::vector<std::uint8_t> descriptor;
            writeDescriptor(descriptor, p.text);
            // Writing the parsed text descriptor back must give exactly the bytes from
            // TextDescriptorStart to textEnd.
            EXPECT_TRUE(std::equal(descriptor.begin(), descriptor.end(),
                                   layer.payload.begin() + TextDescriptorStart,
                                   layer.payload.begin() + static_cast<std::ptrdiff_t>(p.textEnd)));
            EXPECT_EQ(engine::write(p.engineData), p.text.find("EngineData")->data);
            // An empty TextEdit must return the payload byte for byte.
            EXPECT_EQ(editTypeTool(layer.payload, TextEdit{}, doc.context), layer.payload);

            // The runs cover the engine's text (which ends with an extra CR).
            const TextLayerInfo info = readTypeTool(layer.payload, doc.context);
            std::size_t covered = 0;
            for (const auto& run : info.runs) covered += run.length;
            EXPECT_EQ(covered, p.engineData.root.path("EngineDict/Editor/Text")->text().size());
            EXPECT_FALSE(info.vertical);
            for (const auto& run : info.runs) EXPECT_FALSE(run.fontPostScriptName.empty());
        }
    }
    // 16 is the sum of the counts expected above.
    EXPECT_GE(layers, 16u);
}

TEST(TypeTool, ReadsWhatTheCharacterPanelShows) {
    struct Case {
        const char* file;
        std::size_t layer;
        bool paragraph;
        double scaleY;
        const char* font;  // of the first run
        // raw is the stored FontSize. points is what readTypeTool shows: raw × 72 / ppi × vertical
        // scale, so 43.75 at 150 ppi gives 21 pt, 12 at scale 2 gives 24 pt, and 266.6666 at 300
        // ppi gives about 64 pt.
        double raw, points;
        Rgb8 fill;
        std::size_t runs;
    };
    const Case cases[] = {
        {"text.psd", 0, false, 1.0, "ArialMT", 13.0, 13.0, {0, 0, 0}, 1},
        {"text.psb", 0, false, 1.0, "ArialMT", 13.0, 13.0, {0, 0, 0}, 1},
        {"masks.psd", 0, true, 2.0, "ProximaNova-Regular", 12.0, 24.0, {153, 153, 153}, 1},
        {"adjustment-fillers.psd", 0, true, 1.0, "ArialMT", 43.75, 21.0, {153, 0, 0}, 1},
        {"artboard.psd", 0, false, 1.0, "Futura-Medium", 266.6666, 64.0, {0, 0, 0}, 1},
        {"text-simple.psd", 0, false, 1.0, "MyriadPro-Regular", 60.0, 60.0, {216, 112, 223}, 3},
        {"text-layer.psd", 0, false, 1.0, "MyriadPro-Regular", 12.0, 12.0, {255, 0, 0}, 2},
        {"text-box.psd", 0, true, 1.0, "MyriadPro-Regular", 30.0, 30.0, {30, 255, 0}, 2},
        {"pen-text.psd", 1, false, 1.0, "TimesNewRomanPSMT", 30.0, 30.0, {0, 0, 0}, 1},
        {"text-complex.psd", 0, false, 1.0, "MyriadPro-Bold", 25.0, 25.0, {255, 0, 0}, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const FixtureDocument doc = fixture(c.file);
        // GTEST_SKIP ends the whole test at the first missing fixture, so the later cases do not
        // run.
        if (doc.textLayers.empty()) GTEST_SKIP() << "fixture " << c.file << " not found";
        const TextLayerInfo info = readTypeTool(doc.textLayers.at(c.layer).payload, doc.context);
        EXPECT_EQ(info.paragraph, c.paragraph);
        EXPECT_DOUBLE_EQ(info.scaleY, c.scaleY);
        // The ASSERT stops the case before runs[0] would be read from a shorter list.
        ASSERT_EQ(info.runs.size(), c.runs);
        EXPECT_EQ(info.runs[0].fontPostScriptName, c.font);
        EXPECT_NEAR(info.runs[0].fontSizeRaw, c.raw, 1e-4);
        EXPECT_NEAR(info.runs[0].fontSizePoints, c.points, 1e-4);
        EXPECT_EQ(info.runs[0].fill, c.fill);
    }
}

TEST(TypeTool, ReadsEveryRunOfAMixedLayer) {
    REQUIRE_FIXTURE(doc, "text-complex.psd");
    const TextLayerInfo info = readTypeTool(doc.textLayers[0].payload, doc.context);
    std::vector<std::string> fonts;
    for (const auto& r : info.runs) fonts.push_back(r.fontPostScriptName);
    EXPECT_EQ(fonts,
              (std::vector<std::string>{"MyriadPro-Bold", "MyriadPro-Bold", "MyriadPro-Regular",
                                        "MyriadPro-Regular", "CourierNewPSMT", "MyriadPro-Regular",
                                        "MyriadPro-Regular", "MyriadPro-Regular",
                                        "MyriadPro-Regular", "ArialMT", "MyriadPro-Regular"}));
    EXPECT_EQ(info.runs[3].fill, (Rgb8{12, 255, 0}));
    // The text comes back with '\n' line breaks and without the engine text's final CR, which the
    // runs still count.
    EXPECT_EQ(info.text, "Test text aaaa\nxxxxx\n\nOMG !");
}

// After the edit, every run and both normal sheets carry the new values, the font sets only
// grew by the new name, and everything outside the EngineData is as it was.
void checkEdited(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                 const TextEdit& edit, const DocumentContext& context) {
    // The payload before the edit and the one after it, split the same way.
    const Parts a = parts(before), b = parts(after);
    const TextLayerInfo oldInfo = readTypeTool(before, context);
    const TextLayerInfo info = readTypeTool(after, context);
    // An edit leaves the text, the paragraph kind and the run boundaries as they were.
    EXPECT_EQ(info.text, oldInfo.text);
    EXPECT_EQ(info.paragraph, oldInfo.paragraph);
    ASSERT_EQ(info.runs.size(), oldInfo.runs.size());
    for (std::size_t i = 0; i < info.runs.size(); ++i) {
        EXPECT_EQ(info.runs[i].length, oldInfo.runs[i].length);
        // The optional font and size are dereferenced, so callers of checkEdited must set both.
        EXPECT_EQ(info.runs[i].fontPostScriptName, *edit.fontPostScriptName);
        EXPECT_NEAR(info.runs[i].fontSizePoints, *edit.sizePoints, 1e-3);
        EXPECT_EQ(info.runs[i].fill, edit.color);
    }
    // Every run states the three keys itself now.
    for (const auto& run : b.engineData.root.path("EngineDict/StyleRun/RunArray")->items) {
        const engine::Value* data = run.path("StyleSheet/StyleSheetData");
        EXPECT_TRUE(data->find("Font") && data->find("FontSize") && data->find("FillColor"));
    }

    // Both resource dicts are checked: their font sets grow in step, and their normal sheets
    // (StyleSheetSet item 0) take the new values.
    for (const char* resources : {"ResourceDict", "DocumentResources"}) {
        SCOPED_TRACE(resources);
        const engine::Value* oldSet = a.engineData.root.find(resources)->find("FontSet");
        const engine::Value* newSet = b.engineData.root.find(resources)->find("FontSet");
        auto oldNames = fontNames(oldSet), newNames = fontNames(newSet);
        ASSERT_GE(newNames.size(), oldNames.size());
        EXPECT_TRUE(std::equal(oldNames.begin(), oldNames.end(), newNames.begin()));  // order kept
        const bool had =
            std::find(oldNames.begin(), oldNames.end(), *edit.fontPostScriptName) != oldNames.end();
        // The set grows by exactly one name when the font was new, and by none when it was already
        // listed.
        EXPECT_EQ(newNames.size(), oldNames.size() + (had ? 0 : 1));

        const engine::Value* normal =
            b.engineData.root.find(resources)->path("StyleSheetSet/0/StyleSheetData");
        // The normal sheet's Font is an index into the font set.
        const auto index = static_cast<std::size_t>(*normal->find("Font")->number());
        EXPECT_EQ(newNames.at(index), *edit.fontPostScriptName);
        EXPECT_NEAR(*normal->find("FontSize")->number(),
                    *edit.sizePoints * context.ppi / 72 / info.scaleY, 1e-4);
        // "1" is the kind written for an RGB document, as ColourFollowsTheDocumentMode shows.
        EXPECT_EQ(normal->path("FillColor/Type")->token, "1");
    }
    EXPECT_EQ(fontNames(b.engineData.root.path("ResourceDict/FontSet")),
              fontNames(b.engineData.root.path("DocumentResources/FontSet")));

    // Outside the EngineData nothing moved: the head, the other descriptor items, the warp and
    // bounds; the block is padded to 4.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + TextDescriptorStart, after.begin()));
    // Putting the old EngineData back into the new descriptor must give the old descriptor's
    // bytes, which shows that no other item changed.
    Descriptor restored = b.text;
    restored.find("EngineData")->data = a.text.find("EngineData")->data;
    std::vector<std::uint8_t> restoredBytes;
    writeDescriptor(restoredBytes, restored);
    EXPECT_TRUE(std::equal(restoredBytes.begin(), restoredBytes.end(),
                           before.begin() + TextDescriptorStart,
                           before.begin() + static_cast<std::ptrdiff_t>(a.textEnd)));
    // The warp section keeps its length, and it and the 16 bounds bytes are copied as they were,
    // shifted only by the change in EngineData length.
    ASSERT_EQ(a.warpEnd - a.textEnd, b.warpEnd - b.textEnd);
    EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(a.textEnd),
                           before.begin() + static_cast<std::ptrdiff_t>(a.warpEnd + 16),
                           after.begin() + static_cast<std::ptrdiff_t>(b.textEnd)));
    EXPECT_EQ(after.size() % 4, 0u);
    // The padding after the bounds is less than 4 bytes.
    EXPECT_LT(after.size() - (b.warpEnd + 16), 4u);
}

TEST(TypeTool, EditChangesEveryRunOfEveryFixtureLayer) {
    const auto dir = testing::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "fixtures folder not found: " << TYPHALOR_FIXTURES_DIR;
    // One edit adds a font to every font set and the other may find its font listed already, so
    // checkEdited covers both counts.
    const TextEdit edits[] = {
        {"Typhalor-Test", 24.0, Rgb8{10, 200, 30}, 1, {}},  // a font no file has
        {"ArialMT", 9.5, Rgb8{255, 255, 255}, 1, {}},       // one several files have
    };
    std::size_t layers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const auto ext = entry.path().extension();
        if (ext != ".psd" && ext != ".psb") continue;
        const FixtureDocument doc = testing::extractTextLayers(entry.path());
        for (const auto& layer : doc.textLayers) {
            // Read once for all the edits of the layer, as the editor does: each edit starts
            // from a copy, so the first must leave nothing behind for the second.
            const auto parsed = parseTypeTool(layer.payload);
            for (const auto& edit : edits) {
                SCOPED_TRACE(entry.path().filename().string() + " / " + layer.name + " / " +
                             *edit.fontPostScriptName);
                ++layers;
                const auto after = editTypeTool(layer.payload, edit, doc.context);
                checkEdited(layer.payload, after, edit, doc.context);
                // The held edit, once written, must give the same bytes as the one-shot edit.
                EXPECT_EQ(writeTypeTool(*editTypeToolHeld(*parsed, edit, doc.context)), after);
                // Set in turns, as a batch sets them: the size and then the colour added to
                // the held edit come out as the whole edit made at once.
                TextEdit held, size, colour;
                held.fontPostScriptName = edit.fontPostScriptName;
                size.sizePoints = edit.sizePoints;
                colour.color = edit.color;
                const auto turns = editTypeToolHeld(*parsed, held, doc.context);
                // extendTypeToolHeld takes the properties held so far and the new ones, and
                // returns true when it can add the new ones in place. held is then widened to
                // match before the next turn.
                EXPECT_TRUE(extendTypeToolHeld(*turns, held, size, doc.context));
                held.sizePoints = size.sizePoints;
                EXPECT_TRUE(extendTypeToolHeld(*turns, held, colour, doc.context));
                EXPECT_EQ(writeTypeTool(*turns), after);
                // A second identical edit finds the font and values in place: nothing changes.
                EXPECT_EQ(editTypeTool(after, edit, doc.context), after);
            }
            // Reading from the parse the edits started from must give what reading the raw payload
            // gives.
            const TextLayerInfo once = readTypeTool(*parsed, doc.context);
            const TextLayerInfo direct = readTypeTool(layer.payload, doc.context);
            EXPECT_EQ(once.text, direct.text);
            ASSERT_EQ(once.runs.size(), direct.runs.size());
            for (std::size_t r = 0; r < once.runs.size(); ++r) {
                EXPECT_EQ(once.runs[r].fontPostScriptName, direct.runs[r].fontPostScriptName);
                EXPECT_EQ(once.runs[r].fontSizeRaw, direct.runs[r].fontSizeRaw);
                EXPECT_EQ(once.runs[r].fill, direct.runs[r].fill);
            }
        }
    }
    // 16 layers times two edits.
    EXPECT_GE(layers, 32u);
}

TEST(TypeTool, SizeIsStoredInTextSpacePixels) {
    // FontSize = points x ppi / 72 / vertical scale, as the worked examples show.
    struct Case {
        const char* file;
        double points;
        const char* fontSize;
    };
    // From the formula: 24 × 300 / 72 = 100; 24 × 72 / 72 / 2 = 12; 21 × 150 / 72 = 43.75.
    const Case cases[] = {
        {"artboard.psd", 24.0, "100.0"},            // 300 ppi
        {"masks.psd", 24.0, "12.0"},                // 72 ppi, scale 2
        {"adjustment-fillers.psd", 21.0, "43.75"},  // 150 ppi: the value it had
        {"text.psd", 13.0, "13.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const FixtureDocument doc = fixture(c.file);
        if (doc.textLayers.empty()) GTEST_SKIP() << "fixture " << c.file << " not found";
        TextEdit edit;
        edit.sizePoints = c.points;
        const auto after = editTypeTool(doc.textLayers[0].payload, edit, doc.context);
        const Parts p = parts(after);
        EXPECT_EQ(p.engineData.root
                      .path("EngineDict/StyleRun/RunArray/0/StyleSheet/StyleSheetData/FontSize")
                      ->token,
                  c.fontSize);
    }
}

TEST(TypeTool, LeadingScalesWithTheSizeOnlyWhenSetByHand) {
    {
        REQUIRE_FIXTURE(doc, "adjustment-fillers.psd");  // AutoLeading false, Leading 74.0201
        TextEdit edit;
        edit.sizePoints = 42.0;  // twice its 21 pt
        const Parts p = parts(editTypeTool(doc.textLayers[0].payload, edit, doc.context));
        const auto* run =
            p.engineData.root.path("EngineDict/StyleRun/RunArray/0/StyleSheet/StyleSheetData");
        // 87.5 is twice 43.75, and the Leading 74.0201 set by hand doubles with it to 148.0402.
        EXPECT_EQ(run->find("FontSize")->token, "87.5");
        EXPECT_EQ(run->find("Leading")->token, "148.0402");
    }
    {
        REQUIRE_FIXTURE(doc, "text.psd");  // AutoLeading true: Leading is not used
        TextEdit edit;
        edit.sizePoints = 26.0;
        const Parts p = parts(editTypeTool(doc.textLayers[0].payload, edit, doc.context));
        const auto* run =
            p.engineData.root.path("EngineDict/StyleRun/RunArray/0/StyleSheet/StyleSheetData");
        EXPECT_EQ(run->find("FontSize")->token, "26.0");
        // With AutoLeading on, Leading keeps its stored ".01" whatever the size.
        EXPECT_EQ(run->find("Leading")->token, ".01");
    }
}

TEST(TypeTool, ColourFollowsTheDocumentMode) {
    struct Case {
        ColorMode mode;
        const char* type;
        const char* values;
        Rgb8 readBack;
    };
    // Values start with 1.0, then the channels scaled to 0..1, so 128/255 gives .50196. CMYK
    // stores one minus each RGB ratio, so 255, 128, 0 becomes 0.0, .49804, 1.0, followed by black
    // 0.0. Gray reads .59365 × 255 ≈ 151.4 back as 151.
    const Case cases[] = {
        {ColorMode::RGB, "1", "[ 1.0 1.0 .50196 0.0 ]", {255, 128, 0}},
        {ColorMode::Grayscale, "0", "[ 1.0 .59365 ]", {151, 151, 151}},  // luminance
        {ColorMode::CMYK, "2", "[ 1.0 0.0 .49804 1.0 0.0 ]", {255, 128, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        DocumentContext context;
        context.mode = c.mode;
        TextEdit edit;
        edit.color = Rgb8{255, 128, 0};
        // The run's sheet in InheritingText is empty, so the fill is added to the run and also
        // changed in the normal sheet.
        const auto after = editTypeTool(typeTool(InheritingText), edit, context);
        const Parts p = parts(after);
        for (const char* path :
             {"EngineDict/StyleRun/RunArray/0/StyleSheet/StyleSheetData/FillColor",
              "ResourceDict/StyleSheetSet/0/StyleSheetData/FillColor"}) {
            const engine::Value* fill = p.engineData.root.path(path);
            ASSERT_NE(fill, nullptr) << path;
            EXPECT_EQ(fill->find("Type")->token, c.type);
            // Writing an EngineData rooted at the Values array gives that array on one line, after
            // a leading space.
            const auto written = engine::write({*fill->find("Values"), ""});
            EXPECT_EQ(std::string(written.begin(), written.end()), std::string(" ") + c.values);
        }
        EXPECT_EQ(readTypeTool(after, context).runs[0].fill, c.readBack);
    }
    // In a Lab document a colour edit is refused with TextNotEditable.
    DocumentContext lab;
    lab.mode = ColorMode::Lab;
    TextEdit edit;
    edit.color = Rgb8{1, 2, 3};
    try {
        editTypeTool(typeTool(InheritingText), edit, lab);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), TextNotEditable);
        EXPECT_NE(e.description().find("colour mode"), std::string::npos);
    }
    // Added to a held edit, the refused colour leaves that edit as it was.
    TextEdit size;
    size.sizePoints = 30;
    // A size edit alone is accepted in Lab, because it carries no colour.
    const auto held = editTypeToolHeld(*parseTypeTool(typeTool(InheritingText)), size, lab);
    const auto before = writeTypeTool(*held);
    try {
        // Here extend throws instead of returning false, since the colour itself is refused.
        extendTypeToolHeld(*held, size, edit, lab);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), TextNotEditable);
    }
    EXPECT_EQ(writeTypeTool(*held), before);
}

// Only what comes after every held property is added in place; any other order is left to an
// edit made anew, and the held edit stays as it was.
TEST(TypeTool, AHeldEditIsExtendedOnlyInTheOrderFontSizeColour) {
    const DocumentContext context;
    TextEdit font, size, colour, map;
    font.fontPostScriptName = "Georgia";
    size.sizePoints = 20;
    colour.color = Rgb8{9, 8, 7};
    map.fontByRunFont = {{"Arial", "Georgia"}};
    // Each row pairs a held edit with an addition that comes before one of its properties or
    // repeats one. extend must return false and leave the written bytes unchanged.
    const struct {
        const char* name;
        const TextEdit& held;
        const TextEdit& added;
    } refused[] = {
        {"font after size", size, font},     {"font map after colour", colour, map},
        {"size after colour", colour, size}, {"size again", size, size},
        {"colour again", colour, colour},
    };
    const auto parsed = parseTypeTool(typeTool(InheritingText));
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto held = editTypeToolHeld(*parsed, c.held, context);
        const auto before = writeTypeTool(*held);
        EXPECT_FALSE(extendTypeToolHeld(*held, c.held, c.added, context));
        EXPECT_EQ(writeTypeTool(*held), before);
    }
}

TEST(TypeTool, InheritedValuesAreResolvedAndThenStatedOnTheRun) {
    // A vertical scale of 0.5 here and 144 ppi below.
    const auto payload = typeTool(InheritingText, 0.5);
    DocumentContext context;
    context.ppi = 144;
    const TextLayerInfo info = readTypeTool(payload, context);
    ASSERT_EQ(info.runs.size(), 1u);
    EXPECT_EQ(info.text, "Hi");
    // A length of 3 counts "Hi" and the final CR, while text drops the CR.
    EXPECT_EQ(info.runs[0].length, 3u);
    EXPECT_EQ(info.runs[0].fontPostScriptName, "X");
    EXPECT_EQ(info.runs[0].fontSizeRaw, 10.0);
    EXPECT_DOUBLE_EQ(info.runs[0].fontSizePoints, 2.5);  // 10 x 0.5 x 72 / 144
    // The fill values 1.0 0.0 .5 1.0 read as 0, 128, 255: the first value is not a channel, and .5
    // × 255 rounds up to 128.
    EXPECT_EQ(info.runs[0].fill, (Rgb8{0, 128, 255}));

    TextEdit edit;
    edit.fontPostScriptName = "Y";
    edit.sizePoints = 5.0;
    const auto after = editTypeTool(payload, edit, context);
    const Parts p = parts(after);
    const auto* run =
        p.engineData.root.path("EngineDict/StyleRun/RunArray/0/StyleSheet/StyleSheetData");
    // On one line the new keys are separated by spaces, in Photoshop's key order.
    const auto written = engine::write({*run, ""});
    // 5 pt at 144 ppi and scale 0.5 stores 5 × 144 / 72 / 0.5 = 20. Font 1 is Y, appended after X.
    // The Leading 15 set by hand doubles with the size to 30. There is no FillColor, since the
    // edit sets no colour.
    EXPECT_EQ(std::string(written.begin(), written.end()),
              " << /Font 1 /FontSize 20.0 /Leading 30.0 >>");
    const auto* normal = p.engineData.root.path("ResourceDict/StyleSheetSet/0/StyleSheetData");
    EXPECT_EQ(normal->find("Font")->token, "1");
    EXPECT_EQ(normal->find("Leading")->token, "30.0");
    EXPECT_EQ(fontNames(p.engineData.root.path("ResourceDict/FontSet")),
              (std::vector<std::string>{"X", "Y"}));
    // The bounds are kept; the old padding is replaced by what the new length needs.
    EXPECT_EQ(after.size() % 4, 0u);
    // The first byte after the warp is the 0x01 that starts the bounds.
    EXPECT_EQ(after[p.warpEnd], 0x01);
    // Reading back turns the stored 20 into 5 pt again.
    EXPECT_EQ(readTypeTool(after, context).runs[0].fontSizePoints, 5.0);
}

TEST(TypeTool, RefusesTextItCannotEditSafely) {
    TextEdit edit;
    edit.fontPostScriptName = "ArialMT";
    const DocumentContext context;

    const auto vertical = typeTool(InheritingText, 1.0, "Vrtc");
    EXPECT_TRUE(readTypeTool(vertical, context).vertical);
    auto legacy = typeTool(InheritingText);
    // The low byte of the big-endian u16 type tool version at offset 0.
    legacy[1] = 6;  // type tool version 6
    auto photoshop5 = typeTool(InheritingText);
    // Byte 51 is the low byte of the u16 at offset 50, right after the 48-byte transform.
    photoshop5[51] = 6;  // where 'TySh' has text version 50, 'tySh' has font info version 6
    std::string noRuns(InheritingText);
    // Renaming the key to one of the same length keeps the data readable but leaves it with no
    // style runs.
    noRuns.replace(noRuns.find("/StyleRun"), 9, "/StyleRux");
    TextEdit size;
    size.sizePoints = 12;
    const std::tuple<std::vector<std::uint8_t>, TextEdit, const char*> cases[] = {
        {vertical, edit, "vertical text is not supported"},
        {legacy, edit, "unsupported type tool version 6 (a legacy text layer?)"},
        {photoshop5, edit, "unsupported text data version 6/16 (a legacy text layer?)"},
        {typeTool(noRuns), edit, "the text has no style runs"},
        {typeTool(InheritingText, 0.0), size, "the text transform has no vertical extent"},
    };
    // The FormatError handler comes first, so a refusal thrown as a format error fails the test
    // and is not taken by the RuntimeError handler.
    for (const auto& [payload, change, message] : cases) {
        SCOPED_TRACE(message);
        try {
            editTypeTool(payload, change, context);
            ADD_FAILURE() << "no error";
        } catch (const FormatError&) {
            ADD_FAILURE() << "reported as a format error";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), TextNotEditable);
            EXPECT_EQ(e.description(), message);
        }
    }
    size.sizePoints = -1;
    // A negative size is refused as well.
    EXPECT_THROW(editTypeTool(typeTool(InheritingText), size, context), RuntimeError);
}

// Photoshop takes 0.01 to 1296 pt as the Character panel shows them; beyond that, or where
// the transform would leave nothing of the size once rounded, the edit is refused rather than
// written as FontSize 0.
TEST(TypeTool, SizeOutsidePhotoshopsRangeIsRefused) {
    struct Case {
        double points;
        double scale;  // of the text transform
        double ppi;
        const char* refusal;  // nullptr: accepted
    };
    // 1296 pt at scale 0.5 and 300 ppi stores 1296 × 300 / 72 / 0.5 = 10800. It is accepted
    // because the range is checked in points, not in stored units.
    const Case cases[] = {
        {0.01, 1, 72, nullptr},
        {1296, 1, 72, nullptr},
        {1296, 0.5, 300, nullptr},  // stored as 10800
        {1e59, 1, 72,
         "font size 1e+59 pt is outside the range Photoshop accepts (0.01 to 1296 pt)"},
        {1296.5, 1, 72,
         "font size 1296.5 pt is outside the range Photoshop accepts (0.01 to 1296 pt)"},
        {0.005, 1, 72,
         "font size 0.005 pt is outside the range Photoshop accepts (0.01 to 1296 pt)"},
        {0.01, 1e4, 72, "font size 0.01 pt is too small to be stored at this text's scale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        TextEdit edit;
        edit.sizePoints = c.points;
        DocumentContext context;
        context.ppi = c.ppi;
        const auto payload = typeTool(InheritingText, c.scale);
        try {
            const auto out = editTypeTool(payload, edit, context);
            EXPECT_EQ(c.refusal, nullptr) << "accepted";
            // The tolerance is relative to the size, which spans from 0.01 to 1296 pt.
            EXPECT_NEAR(readTypeTool(out, context).runs.at(0).fontSizePoints, c.points,
                        1e-4 * c.points);
        } catch (const RuntimeError& e) {
            ASSERT_NE(c.refusal, nullptr) << e.description();
            // Out-of-range sizes report InvalidProcedureCall, not TextNotEditable.
            EXPECT_EQ(e.number(), err::InvalidProcedureCall);
            EXPECT_EQ(e.description(), c.refusal);
        }
    }
}

TEST(TypeTool, MalformedTextDataNamesThePlace) {
    auto unknownKind = typeTool(InheritingText);
    // Counted from typeTool's layout: the 56-byte head, the 6-byte name, the 8-byte class id, the
    // 4-byte count, the 8-byte "Txt " key, the 4-byte kind, the 10-byte "Hi\0" and the 8-byte
    // "Ornt" key, giving 96.
    const std::size_t ornt = 56 + 6 + 8 + 4 + 8 + 4 + 10 + 8;  // the Ornt item's kind
    ASSERT_EQ(std::string(unknownKind.begin() + static_cast<std::ptrdiff_t>(ornt),
                          unknownKind.begin() + static_cast<std::ptrdiff_t>(ornt) + 4),
              "enum");
    // The comma operator sets all four bytes in one statement.
    unknownKind[ornt] = 'e', unknownKind[ornt + 1] = 'n', unknownKind[ornt + 2] = 'u',
    unknownKind[ornt + 3] = 'x';

    auto longTdta = typeTool(InheritingText);
    // After "enum" come its 8-byte type, its 8-byte value, the 14-byte "EngineData" key and the
    // 4-byte kind, which brings the offset to the u32 length.
    const std::size_t tdtaLength = ornt + 4 + 8 + 8 + 14 + 4;
    // The high byte of the big-endian length, which adds 0x7F000000 to it.
    longTdta[tdtaLength] = 0x7F;  // far beyond the payload
    const auto whole = typeTool(InheritingText);
    // Drops the 2 padding bytes and 10 of the 16 bounds bytes, so the bounds fall short; the error
    // names their start, 18 bytes from the end.
    const std::vector<std::uint8_t> noBounds(whole.begin(), whole.end() - 12);

    const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
        {typeTool("<< /A (\xFE\xFF\x00"), "TySh / EngineData: unterminated string at byte 6"},
        {typeTool("<< /A [ 1 >>"), "TySh / EngineData: unexpected '>' at byte 10"},
        {unknownKind, "TySh: unknown descriptor value kind 'enux' at byte " + std::to_string(ornt)},
        {longTdta, "TySh: data length " + std::to_string(0x7F000000 + InheritingText.size()) +
                       " exceeds the data at byte " + std::to_string(tdtaLength)},
        {noBounds, "TySh: bounds missing at byte " + std::to_string(whole.size() - 18)},
        {{0x00, 0x01, 0x3F}, "TySh: unexpected end of data at byte 2"},
    };
    for (const auto& [payload, message] : cases) {
        SCOPED_TRACE(message);
        // Reading and editing must report the same message.
        for (bool edit : {false, true}) {
            try {
                TextEdit e;
                e.sizePoints = 10;
                if (edit)
                    editTypeTool(payload, e, DocumentContext{});
                else
                    readTypeTool(payload, DocumentContext{});
                ADD_FAILURE() << "no error";
            } catch (const FormatError& e) {
                EXPECT_EQ(e.description(), message);
            }
        }
    }
}

#ifndef _WIN32
// psd-tools, an independent reader, sees the new font, size and colour on every run, and its
// own writer gives back our bytes (so our layout and number formatting are Photoshop's).
TEST(TypeTool, IndependentReaderSeesTheEdit) {
    const auto dir = testing::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "fixtures folder not found: " << TYPHALOR_FIXTURES_DIR;
    testing::TempDir temp;
    TextEdit edit;
    edit.fontPostScriptName = "Typhalor-Check";
    edit.sizePoints = 18.0;
    edit.color = Rgb8{51, 102, 204};
    std::map<std::string, double> expectedSize;
    std::string args;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const auto ext = entry.path().extension();
        if (ext != ".psd" && ext != ".psb") continue;
        const FixtureDocument doc = testing::extractTextLayers(entry.path());
        for (std::size_t i = 0; i < doc.textLayers.size(); ++i) {
            const auto after = editTypeTool(doc.textLayers[i].payload, edit, doc.context);
            const Parts p = parts(after);
            const auto& data = p.text.find("EngineData")->data;
            const auto file =
                temp.write(entry.path().filename().string() + "_" + std::to_string(i) + ".txt",
                           std::string(data.begin(), data.end()));
            expectedSize[file.string()] =
                18.0 * doc.context.ppi / 72 / readTypeTool(after, doc.context).scaleY;
            args += " '" + file.string() + "'";
        }
    }
    // The files are written before this check, so the edits still run and their payloads still
    // parse when the cross-check is skipped.
    if (testing::crossChecksSkipped()) GTEST_SKIP() << testing::CrossChecksSkippedReason;
    const std::string command = "/usr/bin/python3 '" TYPHALOR_SOURCE_DIR
                                "/tests/psd_text/psd_tools_check.py'" +
                                args + " 2>&1";
    // popen and pclose are POSIX calls, hence the _WIN32 guard around this test.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pclose(pipe);
    // The script exits with status 77 when psd-tools is missing.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "psd-tools is not installed";
    ASSERT_EQ(status, 0) << output;

    std::map<std::string, int> runs;
    std::istringstream lines(output);
    // Each output line describes one run, with tabs between the file, the font name, the size, the
    // colour values and a final field.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string file, font, size, values, same;
        std::getline(fields, file, '\t');
        std::getline(fields, font, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, values, '\t');
        std::getline(fields, same, '\t');
        SCOPED_TRACE(line);
        ASSERT_TRUE(expectedSize.count(file));
        ++runs[file];
        EXPECT_EQ(font, "Typhalor-Check");
        EXPECT_NEAR(std::stod(size), expectedSize[file], 1e-4);
        // 51, 102 and 204 over 255 give .2, .4 and .8, after the leading 1.0.
        EXPECT_EQ(values, "1.00000,0.20000,0.40000,0.80000");
        EXPECT_EQ(same, "1");
    }
    // Every edited file must give at least one run line.
    EXPECT_EQ(runs.size(), expectedSize.size());  // every layer was read
}
#endif

}  // namespace
}  // namespace typhalor::psd

namespace typhalor::psd {
namespace {

// What a renderer lays a layer out from, read from the fixtures: each row a layer whose type
// data shows a feature (inherited keys, box, tracking, baseline shift, absolute leading, warp,
// indents, underline) with the values Photoshop's own reader shows for it.
TEST(TypeDataReader, ResolvesWhatTheLayoutNeeds) {
    // Each row names a fixture layer and a function that checks the TypeData read from it.
    struct Row {
        const char* file;
        std::size_t layer;
        std::function<void(const TypeData&)> check;
    };
    const std::vector<Row> rows = {
        {"text.psd", 0,
         [](const TypeData& d) {
             EXPECT_EQ(d.text, u"Line 1\rLine 2\rLine 3 and text\r");
             EXPECT_FALSE(d.box);
             // transform[4] and [5] are tx and ty, following the xx xy yx yy tx ty order written
             // by typeTool.
             EXPECT_NEAR(d.transform[4], 83.812, 1e-3);
             EXPECT_NEAR(d.transform[5], 119.723, 1e-3);
             EXPECT_EQ(d.antiAlias, AntiAlias::Smooth);
             ASSERT_EQ(d.characterRuns.size(), 1u);
             EXPECT_EQ(d.characterRuns[0].length, 30u);
             EXPECT_EQ(d.characterRuns[0].style.font, "ArialMT");
             EXPECT_EQ(d.characterRuns[0].style.size, 13.0);
             EXPECT_TRUE(d.characterRuns[0].style.autoLeading);
             ASSERT_EQ(d.paragraphRuns.size(), 3u);
             EXPECT_EQ(d.paragraphRuns[2].length, 16u);
             // A paragraph's autoLeading is a factor, 1.2, unlike the character style's flag of
             // the same name.
             EXPECT_EQ(d.paragraphRuns[0].style.autoLeading, 1.2);
             EXPECT_EQ(d.warpStyle, "warpNone");
         }},
        {"adjustment-fillers.psd", 0,
         [](const TypeData& d) {
             EXPECT_TRUE(d.box);
             EXPECT_EQ(d.boxBounds, (std::array<double, 4>{0, 0, 149.75, 103.25}));
             const CharacterStyle& s = d.characterRuns.at(0).style;
             EXPECT_EQ(s.tracking, 75);
             EXPECT_NEAR(s.baselineShift, -4.29778, 1e-9);
             EXPECT_FALSE(s.autoLeading);
             EXPECT_NEAR(s.leading, 74.0201, 1e-9);
             ASSERT_TRUE(s.fill);
             EXPECT_EQ(s.fill->type, 1);
             // The components hold the three channels without the leading value; .60001 × 255
             // reads as the 153 in the panel test above.
             EXPECT_EQ(s.fill->components, (std::vector<double>{0.60001, 0, 0}));
             EXPECT_EQ(d.paragraphRuns.at(0).style.justification, Justification::Centre);
             EXPECT_EQ(d.paragraphRuns.at(0).style.leadingType, 1);
         }},
        {"text-layer.psd", 0,
         [](const TypeData& d) {
             // Font and size come from the normal style sheet.
             ASSERT_EQ(d.characterRuns.size(), 2u);
             EXPECT_EQ(d.characterRuns[1].style.font, "MyriadPro-Regular");
             EXPECT_EQ(d.characterRuns[1].style.size, 12.0);
             EXPECT_FALSE(d.characterRuns[0].style.autoKerning);
             EXPECT_EQ(d.antiAlias, AntiAlias::Sharp);
             // antiAliasName keeps the descriptor's enum name beside the parsed kind.
             EXPECT_EQ(d.antiAliasName, "antiAliasSharp");
         }},
        {"text-complex.psd", 0,
         [](const TypeData& d) {
             EXPECT_EQ(d.warpStyle, "warpArc");
             ASSERT_EQ(d.paragraphRuns.size(), 4u);
             EXPECT_EQ(d.paragraphRuns[1].style.firstLineIndent, 11.0);
             EXPECT_EQ(d.paragraphRuns[1].style.startIndent, 9.0);
             EXPECT_EQ(d.paragraphRuns[1].style.spaceAfter, 15.0);
             ASSERT_EQ(d.characterRuns.size(), 11u);
             EXPECT_TRUE(d.characterRuns[6].style.underline);
             EXPECT_FALSE(d.characterRuns[7].style.underline);
             EXPECT_EQ(d.characterRuns[4].style.font, "CourierNewPSMT");
             EXPECT_EQ(d.characterRuns[9].style.font, "ArialMT");
         }},
        {"masks.psd", 0,
         [](const TypeData& d) {
             EXPECT_EQ(d.transform[0], 2.0);
             EXPECT_EQ(d.transform[3], 2.0);
             EXPECT_EQ(d.antiAlias, AntiAlias::PlatformLcd);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const FixtureDocument doc = fixture(row.file);
        if (doc.textLayers.empty()) GTEST_SKIP() << "fixture " << row.file << " not found";
        ASSERT_LT(row.layer, doc.textLayers.size());
        row.check(readTypeData(doc.textLayers[row.layer].payload));
    }
}

// Keys a run and the normal sheets leave out take the text engine's defaults; a negative run
// length counts as none.
TEST(TypeDataReader, DefaultsStandInForMissingValues) {
    // No ResourceDict and no paragraph runs, and a run that states only Tracking.
    const TypeData d = readTypeData(
        typeTool("<< /EngineDict << /Editor << /Text (\xFE\xFF\x00H\x00i\x00\r) >> /StyleRun << "
                 "/RunArray [ << /StyleSheet << /StyleSheetData << /Tracking 50 >> >> >> ] "
                 "/RunLengthArray [ -5 ] >> >> >>"sv));
    ASSERT_EQ(d.characterRuns.size(), 1u);
    const CharacterStyle& s = d.characterRuns[0].style;
    // A length of -5 is read as 0.
    EXPECT_EQ(d.characterRuns[0].length, 0u);
    EXPECT_EQ(s.tracking, 50.0);
    // With no sheet to inherit from, the size falls back to 12.
    EXPECT_EQ(s.size, 12.0);
    EXPECT_TRUE(s.autoLeading);
    EXPECT_TRUE(s.font.empty());
    EXPECT_FALSE(s.fill);
    EXPECT_TRUE(d.paragraphRuns.empty());
    EXPECT_FALSE(d.box);
    // TypeData keeps the engine text with its final CR, unlike readTypeTool's text.
    EXPECT_EQ(d.text, u"Hi\r");
}

}  // namespace
}  // namespace typhalor::psd
