/*
 * Tests the scripting editor over Photoshop documents. The Editor fixture registers the built-in
 * editor in an automation registry and reaches Application, Document, layer and TextItem objects
 * only through get, put and call by member name, as a script would. Fixture tests run a batch text
 * edit, save, and reopen the source and the saved copy with Document to compare parsed text runs
 * and raw byte ranges. Object tests pin member names, error numbers, messages and how closed
 * objects behave. Document tests call Document::edit directly and compare written bytes to show
 * that edits merge per layer.
 */
#include "psd_editor/editor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "automation/object.h"
#include "fixture_support.h"
#include "psd/document.h"

namespace typhalor::psd {
namespace {

using automation::byRef;
using automation::call;
using automation::get;
using automation::ObjectRef;
using automation::put;
using automation::Variant;
using testing::errorNumber;
using testing::readFile;

// One registry per test; colour is a single SolidColor object that setColour changes in place, so
// every put of it reads whatever components were set last.
struct Editor {
    automation::Registry registry;
    ObjectRef app, colour;
    Editor() {
        registerBuiltInEditor(registry);
        app = registry.createObject("Photoshop.Application");
        colour = registry.createObject("Photoshop.SolidColor");
    }
    ObjectRef open(const std::filesystem::path& p) {
        // The path goes in as a by-reference string Variant; the result is the opened document
        // object.
        return call(app, "Open", {byRef(Variant(p.string()))}).toObject();
    }
    void setColour(int r, int g, int b) {
        const ObjectRef rgb = get(colour, "RGB").toObject();
        // The int-to-uint8 cast wraps out-of-range values modulo 256 before put sees them, so
        // range errors on components are only tested by putting a double directly.
        put(rgb, "red", Variant(static_cast<std::uint8_t>(r)));
        put(rgb, "green", Variant(static_cast<std::uint8_t>(g)));
        put(rgb, "blue", Variant(static_cast<std::uint8_t>(b)));
    }
};

// Calls f for every layer (not group) at any depth, as a script walking `layers` would.
void eachLayer(const ObjectRef& owner, const std::function<void(const ObjectRef&)>& f) {
    // Script collections are 1-based, so the loop runs from 1 to count inclusive.
    const std::int32_t n = get(get(owner, "layers"), "count").toI4();
    for (std::int32_t j = 1; j <= n; ++j) {
        // The index is passed as an argument to the layers property, the form a script's layers(j)
        // takes, rather than through item.
        const ObjectRef item = get(owner, "layers", {byRef(Variant(j))}).toObject();
        // Groups are walked into and never handed to f, so f sees only leaf layers.
        if (get(item, "typename").toString() == "LayerSet")
            eachLayer(item, f);
        else
            f(item);
    }
}

// Indices into file().records, in record order; comparing these lists before and after a save
// checks that text layers kept their positions.
std::vector<std::size_t> textRecords(const Document& doc) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < doc.file().records.size(); ++i)
        if (doc.isText(i)) out.push_back(i);
    return out;
}

// The batch run's steps on every fixture, then the saved file read back: every text layer
// has the new font, size and colour; every byte outside the text layers is the source's.
TEST(EditorOnFixtures, ChangeEveryTextLayerAndKeepEverythingElse) {
    TYPHALOR_REQUIRE_FIXTURES();
    const testing::TempDir dir;
    Editor ed;
    ed.setColour(18, 52, 86);
    for (const auto& path : testing::fixtureDocuments()) {
        SCOPED_TRACE(path.filename().string());
        const ObjectRef doc = ed.open(path);
        int textLayers = 0;
        eachLayer(doc, [&](const ObjectRef& layer) {
            // Kind 2 marks a layer with a text item; later tests show kind 3 (a fill) rejects
            // textItem.
            if (get(layer, "kind").toI4() != 2) return;
            ++textLayers;
            const ObjectRef text = get(layer, "textItem").toObject();
            // Putting kind 2 is accepted unchanged on paragraph text and ignored on point text, so
            // this step never fails.
            put(text, "kind", Variant(std::int16_t{2}));
            put(text, "Font", Variant("CourierNewPSMT"));
            put(text, "Size", Variant(std::int16_t{20}));
            put(text, "Color", Variant(ed.colour));
            EXPECT_EQ(get(text, "Font").toString(), "CourierNewPSMT");
            EXPECT_NEAR(get(text, "Size").toDouble(), 20.0, 1e-3);
        });
        const auto target = dir.path() / path.filename();
        call(doc, "saveas", {byRef(Variant(target.string()))});
        call(doc, "Close");

        // Both files are parsed separately because edited records can change length, which shifts
        // every later offset in the saved file.
        const auto before = Document::open(path.string());
        const auto after = Document::open(target.string());
        const std::string src = readFile(path), out = readFile(target);
        const auto texts = textRecords(*before);
        // The scripted walk and the parser must agree on how many text layers exist.
        EXPECT_EQ(static_cast<std::size_t>(textLayers), texts.size());
        ASSERT_EQ(textRecords(*after), texts);
        for (std::size_t r : texts) {
            const TextLayerInfo was = before->text(r), now = after->text(r);
            EXPECT_EQ(now.paragraph, was.paragraph);
            EXPECT_EQ(now.text, was.text);
            for (const TextRun& run : now.runs) {
                EXPECT_EQ(run.fontPostScriptName, "CourierNewPSMT");
                EXPECT_NEAR(run.fontSizePoints, 20.0, 1e-3);
                EXPECT_EQ(run.fill, (Rgb8{18, 52, 86}));
            }
        }
        const PsdFile& a = before->file();
        const PsdFile& b = after->file();
        // Header, colour mode data and resources up to the layer-and-mask length field must be
        // untouched.
        EXPECT_EQ(out.substr(0, static_cast<std::size_t>(b.layerMaskLengthOffset)),
                  src.substr(0, static_cast<std::size_t>(a.layerMaskLengthOffset)));
        // Everything from the composite image data to the end of the file is compared as a suffix,
        // each side from its own offset.
        EXPECT_EQ(out.substr(static_cast<std::size_t>(b.imageDataOffset)),
                  src.substr(static_cast<std::size_t>(a.imageDataOffset)));
        // Per-layer pixel data is copied, not re-encoded.
        EXPECT_EQ(
            testing::slice(out, b.layerInfo.channelDataOffset, b.layerInfo.channelDataLength),
            testing::slice(src, a.layerInfo.channelDataOffset, a.layerInfo.channelDataLength));
        ASSERT_EQ(b.records.size(), a.records.size());
        for (std::size_t i = 0; i < a.records.size(); ++i) {
            if (before->isText(i)) continue;
            const LayerRecord& x = a.records[i];
            const LayerRecord& y = b.records[i];
            // A record runs from its offset to the end of its extra data: the 4-byte length field
            // plus its contents. For offset 100, extraLengthOffset 150 and extraLength 40 the
            // slice is 150 + 4 + 40 - 100 = 94 bytes.
            EXPECT_EQ(
                testing::slice(out, y.offset, y.extraLengthOffset + 4 + y.extraLength - y.offset),
                testing::slice(src, x.offset, x.extraLengthOffset + 4 + x.extraLength - x.offset))
                << x.label();
        }
        // Global blocks: all kept byte for byte except Txt2 (dropped once text changed) and
        // the Lr16/Lr32 block that holds the edited records.
        std::vector<std::string> kept;
        for (const TaggedBlock& g : a.globalBlocks) {
            // Txt2 is expected to vanish only when at least one text layer was edited.
            if (g.key == "Txt2" && textLayers) continue;
            // The block holding the layer info is matched by address, not key, and skipped on both
            // sides since its records were rewritten.
            if (a.layerInfo.inGlobalBlock && &g == &a.globalBlocks[a.layerInfo.globalBlock] &&
                textLayers)
                continue;
            kept.push_back(testing::slice(src, g.start, g.end - g.start));
        }
        std::vector<std::string> now;
        for (const TaggedBlock& g : b.globalBlocks) {
            if (b.layerInfo.inGlobalBlock && &g == &b.globalBlocks[b.layerInfo.globalBlock] &&
                textLayers)
                continue;
            now.push_back(testing::slice(out, g.start, g.end - g.start));
        }
        // The remaining blocks must match in content and in order.
        EXPECT_EQ(now, kept);
        if (textLayers) {
            EXPECT_EQ(b.findGlobal("Txt2"), nullptr);
        }
        if (!textLayers) {
            // With no text layers the save must reproduce the source exactly.
            EXPECT_EQ(out, src);
        }
    }
}

// Sizes are points as the Character panel shows them: FontSize scaled by the resolution
// and the text transform.
TEST(EditorOnFixtures, SizeFollowsResolutionAndTransform) {
    TYPHALOR_REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        double points;     // as read
        double rawAt20pt;  // FontSize stored after setting 20 pt
    };
    // rawAt20pt is 20 × ppi / 72: at 300 ppi that is 83.33, at 150 ppi 41.67; for text.psb the
    // scale is 1, so raw and points are both 20.
    const Case cases[] = {
        {"artboard.psd", 64.0, 20 * 300.0 / 72},  // 300 ppi
        {"adjustment-fillers.psd", 21.0, 20 * 150.0 / 72},
        {"text.psb", 13.0, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto doc = Document::open((testing::fixturesDir() / c.file).string());
        const std::size_t r = textRecords(*doc).at(0);
        EXPECT_NEAR(doc->text(r).runs.at(0).fontSizePoints, c.points, 0.01);
        TextEdit e;
        e.sizePoints = 20;
        doc->edit(r, e);
        // The tolerance is 1% of the expected raw value, for example 0.83 at 83.33.
        EXPECT_NEAR(doc->text(r).runs.at(0).fontSizeRaw, c.rawAt20pt, 0.01 * c.rawAt20pt);
    }
    // masks.psd: text transform scale 2.0, so 20 pt is stored as 10.
    const auto masks = Document::open((testing::fixturesDir() / "masks.psd").string());
    for (std::size_t r : textRecords(*masks)) {
        TextEdit e;
        e.sizePoints = 20;
        masks->edit(r, e);
        // 20 pt divided by the transform scale 2.0 gives a stored 10.
        EXPECT_NEAR(masks->text(r).runs.at(0).fontSizeRaw, 10.0, 1e-3);
    }
}

TEST(EditorObjects, LayersCollectionAndItems) {
    TYPHALOR_REQUIRE_FIXTURES();
    Editor ed;
    const ObjectRef doc = ed.open(testing::fixturesDir() / "masks.psd");
    EXPECT_EQ(get(doc, "name").toString(), "masks.psd");
    const ObjectRef layers = get(doc, "layers").toObject();
    // Count covers top-level items only; the group's four children are counted under the group.
    EXPECT_EQ(get(layers, "count").toI4(), 9);
    const ObjectRef header = get(layers, "item", {byRef(Variant(std::int32_t{1}))}).toObject();
    EXPECT_EQ(get(header, "typename").toString(), "LayerSet");
    EXPECT_EQ(get(header, "NAME").toString(), "Header");
    // Groups have no kind member, so the lookup fails instead of returning a default.
    EXPECT_EQ(errorNumber([&] { get(header, "kind"); }), err::NoSuchMember);
    EXPECT_EQ(get(get(header, "layers"), "count").toI4(), 4);
    const ObjectRef signIn = get(header, "layers", {byRef(Variant(std::int32_t{3}))}).toObject();
    EXPECT_EQ(get(signIn, "typename").toString(), "ArtLayer");
    EXPECT_EQ(get(signIn, "Kind").toI4(), 2);
    EXPECT_EQ(get(get(signIn, "textItem"), "font").toString(), "ProximaNova-Regular");
    const ObjectRef fill = get(doc, "layers", {byRef(Variant(std::int32_t{8}))}).toObject();
    EXPECT_EQ(get(fill, "kind").toI4(), 3);
    std::string message;
    EXPECT_EQ(errorNumber([&] { get(fill, "textItem"); }, &message), TextNotEditable);
    // The message names the layer and the reason, not just the error number.
    EXPECT_NE(message.find("'Color Fill 1': not a text layer"), std::string::npos) << message;
    // 0 and -1 fall below the 1-based start; 10 is one past the nine items.
    for (std::int32_t bad : {0, 10, -1})
        EXPECT_EQ(errorNumber([&] { get(doc, "layers", {byRef(Variant(bad))}); }),
                  err::SubscriptOutOfRange);

    call(doc, "Close");
    // Both the closed document and a layer obtained before Close must report an error when
    // touched.
    EXPECT_NE(errorNumber([&] { get(doc, "layers"); }), 0);
    EXPECT_NE(errorNumber([&] { get(signIn, "kind"); }),
              0);  // stale objects fail, they do not crash
    call(ed.app, "quit");
}

TEST(EditorObjects, TextItemPropertiesAndTheirLimits) {
    TYPHALOR_REQUIRE_FIXTURES();
    Editor ed;
    const ObjectRef doc = ed.open(testing::fixturesDir() / "adjustment-fillers.psd");
    const ObjectRef layer = get(doc, "layers", {byRef(Variant(std::int32_t{1}))}).toObject();
    const ObjectRef text = get(layer, "textItem").toObject();

    // Paragraph text stays paragraph; point text stays point (kind 2 is accepted as is).
    EXPECT_EQ(get(text, "kind").toI4(), 2);
    put(text, "kind", Variant(std::int16_t{2}));
    // Paragraph text cannot become point text (TextNotEditable); 3 is not a valid kind at all, a
    // different error.
    EXPECT_EQ(errorNumber([&] { put(text, "kind", Variant(std::int16_t{1})); }), TextNotEditable);
    EXPECT_EQ(errorNumber([&] { put(text, "kind", Variant(std::int16_t{3})); }),
              err::InvalidProcedureCall);
    const ObjectRef point = get(ed.open(testing::fixturesDir() / "text.psd"), "layers",
                                {byRef(Variant(std::int32_t{1}))})
                                .toObject();
    const ObjectRef pointText = get(point, "textItem").toObject();
    put(pointText, "kind", Variant(std::int16_t{2}));
    // Putting 2 on point text is silently accepted and the kind reads back as 1.
    EXPECT_EQ(get(pointText, "kind").toI4(), 1);

    // Size takes any numeric kind.
    for (const Variant& v : {Variant(std::int16_t{18}), Variant(std::int32_t{19}), Variant(17.5)}) {
        put(text, "Size", v);
        EXPECT_NEAR(get(text, "Size").toDouble(), v.toDouble(), 1e-3);
    }
    // Zero is out of range; the huge value also shows the message format: file name, layer index,
    // layer name and the offending size.
    EXPECT_EQ(errorNumber([&] { put(text, "Size", Variant(0.0)); }), err::InvalidProcedureCall);
    std::string message;
    EXPECT_EQ(errorNumber([&] { put(text, "Size", Variant(1e59)); }, &message),
              err::InvalidProcedureCall);
    EXPECT_NE(message.find("adjustment-fillers.psd: layer 6 'TEXT': font size 1e+59 pt is outside"),
              std::string::npos)
        << message;
    // A non-numeric string fails with a type error, not a range error.
    EXPECT_EQ(errorNumber([&] { put(text, "Size", Variant("abc")); }), err::TypeMismatch);

    // Edits merge: the font set later does not undo the size set earlier.
    put(text, "Font", Variant("Georgia"));
    // Setting the font after the size keeps 17.5 pt from the last size put.
    EXPECT_NEAR(get(text, "Size").toDouble(), 17.5, 1e-3);
    EXPECT_EQ(get(text, "Font").toString(), "Georgia");

    // Colour: read as a SolidColor; set from one; components are checked.
    const ObjectRef was = get(text, "Color").toObject();
    EXPECT_EQ(get(get(was, "RGB"), "red").toI4(), 0x99);
    ed.setColour(1, 2, 3);
    put(text, "Color", Variant(ed.colour));
    const ObjectRef now = get(get(text, "Color"), "RGB").toObject();
    // Packs the components into one number: 1 × 65536 + 2 × 256 + 3 = 0x010203.
    EXPECT_EQ(
        get(now, "red").toI4() * 65536 + get(now, "green").toI4() * 256 + get(now, "blue").toI4(),
        0x010203);
    // Components are range-checked on the SolidColor itself, before any text item sees them.
    EXPECT_EQ(errorNumber([&] { put(get(ed.colour, "RGB").toObject(), "red", Variant(256.0)); }),
              err::InvalidProcedureCall);
    // A string where a SolidColor is required gives ObjectRequired.
    EXPECT_EQ(errorNumber([&] { put(text, "Color", Variant("red")); }), err::ObjectRequired);
}

// Needs no fixtures: a missing path, a file with non-PSD contents and a folder each give a
// distinct error naming the problem.
TEST(EditorObjects, OpenFailuresNameTheFile) {
    Editor ed;
    const testing::TempDir dir;
    std::string message;
    EXPECT_EQ(errorNumber([&] { ed.open(dir.path() / "missing.psd"); }, &message),
              err::FileNotFound);
    EXPECT_NE(message.find("missing.psd"), std::string::npos);
    const auto junk = dir.write("junk.psd", "this is not a document at all");
    EXPECT_EQ(errorNumber([&] { ed.open(junk); }, &message), err::InvalidFileFormat);
    EXPECT_NE(message.find("junk.psd: header: not a Photoshop document"), std::string::npos)
        << message;
    EXPECT_EQ(errorNumber([&] { ed.open(dir.path()); }, &message), err::PathFileAccessError);
    EXPECT_NE(message.find("is a folder"), std::string::npos) << message;
}

// A layer's text is read once for each state it is in, and its original text data once while
// it is edited: edits made to several layers in turn, and repeated, come out as one merged
// edit per layer, and text() follows every edit.
TEST(EditorDocument, EditsOfLayersInTurnComeOutAsOneEditPerLayer) {
    TYPHALOR_REQUIRE_FIXTURES();
    const auto path = (testing::fixturesDir() / "masks.psd").string();
    const auto turns = Document::open(path);
    std::vector<std::size_t> text;
    for (std::size_t i = 0; i < turns->file().records.size(); ++i)
        if (turns->isText(i)) text.push_back(i);
    ASSERT_GE(text.size(), 2u);
    const std::size_t a = text[0], b = text[1];
    TextEdit font, size, colour;
    font.fontPostScriptName = "Georgia";
    size.sizePoints = 17;
    colour.color = Rgb8{1, 2, 3};
    EXPECT_EQ(turns->text(a).runs.at(0).fontPostScriptName, "ProximaNova-Regular");
    // text() reflects the edit at once, before any write.
    turns->edit(a, font);
    EXPECT_EQ(turns->text(a).runs.at(0).fontPostScriptName, "Georgia");
    // Interleaves edits to a and b and repeats the size edit on a to show that order and
    // repetition do not matter.
    turns->edit(b, size);
    turns->edit(a, size);
    turns->edit(b, colour);
    turns->edit(a, size);
    const TextLayerInfo first = turns->text(a), second = turns->text(b);
    EXPECT_EQ(first.runs.at(0).fontPostScriptName, "Georgia");
    EXPECT_NEAR(first.runs.at(0).fontSizePoints, 17, 0.01);
    EXPECT_NEAR(second.runs.at(0).fontSizePoints, 17, 0.01);
    EXPECT_EQ(second.runs.at(0).fill, colour.color);

    // Serialises both documents to memory and compares the full byte streams.
    const auto sameBytes = [](Document& x, Document& y) {
        MemorySink xs, ys;
        x.write(xs);
        y.write(ys);
        return xs.data() == ys.data();
    };
    // The same changes as single merged edits: font and size for a, size and colour for b.
    const auto once = Document::open(path);
    TextEdit all = font;
    all.sizePoints = size.sizePoints;
    once->edit(a, all);
    all = size;
    all.color = colour.color;
    once->edit(b, all);
    EXPECT_TRUE(sameBytes(*turns, *once));

    // A font set again starts from the original text, which the first edit took: it is read
    // anew, and nothing of the first font stays.
    const auto again = Document::open(path), direct = Document::open(path);
    TextEdit other;
    other.fontPostScriptName = "Verdana";
    again->edit(a, font);
    again->edit(a, size);
    // The Verdana font replaces Georgia; the result must equal one edit of Verdana plus the size,
    // with no trace of Georgia.
    again->edit(a, other);
    EXPECT_EQ(again->text(a).runs.at(0).fontPostScriptName, "Verdana");
    all = other;
    all.sizePoints = size.sizePoints;
    direct->edit(a, all);
    EXPECT_TRUE(sameBytes(*again, *direct));
}

}  // namespace
}  // namespace typhalor::psd
