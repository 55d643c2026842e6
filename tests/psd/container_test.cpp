/*
 * Tests the PSD and PSB container. Fixture documents must save back byte for byte and show their
 * known structure. Documents built with MiniPsd probe truncation, oversized lengths, group
 * nesting, PSB wide lengths, layers kept in global blocks and text edits spliced into the file.
 * The Oddities tests damage built documents in ways other readers tolerate. They expect one
 * warning and a byte-identical unchanged save, then either an edit saved with the oddity copied
 * (cross-checked with psd-tools when available) or a refusal that leaves the target file alone.
 * fromBytes reads from memory and saved writes to memory, so most checks compare whole files or
 * slices as strings.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>

#include "core/byte_writer.h"
#include "core/limits.h"
#include "fixture_support.h"
#include "psd/document.h"
#include "psd_builder.h"
#include "support/run_command.h"

namespace typhalor::psd {
namespace {

using testing::Bytes;
using testing::MiniLayer;
using testing::MiniPsd;
using testing::readFile;

// Parses a document from bytes in memory under a display name. Errors and warnings begin with that
// name, which is why the tests look for a "mini.psd: " prefix.
std::shared_ptr<Document> fromBytes(const std::string& bytes,
                                    const std::string& name = "mini.psd") {
    // The document reads from the caller's bytes, which outlive it in every test.
    auto source = std::make_unique<MemorySource>(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return std::make_shared<Document>(std::move(source), name);
}

// Serialises the document through a MemorySink into a string, so a save can be compared directly
// with the bytes MiniPsd built.
std::string saved(Document& doc) {
    MemorySink sink;
    doc.write(sink);
    return std::string(sink.data().begin(), sink.data().end());
}

// Overwrites the four bytes at `at` with v; grow32 reads the same field back most significant byte
// first.
void patch32(std::string& bytes, std::size_t at, std::uint32_t v) {
    StringByteWriter(bytes).patch(at, v, 4);
}

// Locates a marker in the built bytes and fails the test, naming the marker, if it is absent.
std::size_t find(const std::string& bytes, const std::string& what) {
    const std::size_t at = bytes.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return at;
}

// ---- Real documents -------------------------------------------------------------------

TEST(Fixtures, UnchangedSaveIsByteIdentical) {
    TYPHALOR_REQUIRE_FIXTURES();
    const testing::TempDir dir;
    for (const auto& path : testing::fixtureDocuments()) {
        SCOPED_TRACE(path.filename().string());
        const std::string original = readFile(path);
        const auto doc = Document::open(path.string());
        // Each fixture must come back byte for byte, both through a memory save and through saveAs
        // into a fresh folder, and must read without any warning.
        EXPECT_EQ(saved(*doc), original);
        EXPECT_EQ(doc->warnings(), std::vector<std::string>{});
        const auto target = dir.path() / path.filename();
        doc->saveAs(target.string());
        EXPECT_EQ(readFile(target), original);
    }
}

// Known facts per fixture. Version 1 is PSD and 2 is PSB, and depth is bits per channel. records
// counts every layer record, group markers included. inGlobalBlock tells whether the layers sit in
// a global tagged block rather than in the layer info.
TEST(Fixtures, StructureAsPhotoshopShowsIt) {
    TYPHALOR_REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        std::uint16_t version, depth;
        double ppi;
        std::size_t records, textLayers;
        bool inGlobalBlock;
    };
    const Case cases[] = {
        {"text.psd", 1, 8, 72, 2, 1, false},
        {"text.psb", 2, 8, 72, 2, 1, false},
        {"pen-text.psd", 1, 32, 72, 5, 2, true},
        {"16bit5x5.psd", 1, 16, 72, 3, 0, true},
        {"artboard.psd", 1, 8, 300, 5, 1, false},
        {"adjustment-fillers.psd", 1, 8, 150, 6, 1, false},
        {"masks.psd", 1, 8, 72, 25, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto doc = Document::open((testing::fixturesDir() / c.file).string());
        const PsdFile& f = doc->file();
        EXPECT_EQ(f.header.version, c.version);
        EXPECT_EQ(f.header.depth, c.depth);
        EXPECT_NEAR(f.ppi, c.ppi, 0.001);
        EXPECT_EQ(f.records.size(), c.records);
        EXPECT_EQ(f.layerInfo.inGlobalBlock, c.inGlobalBlock);
        std::size_t text = 0;
        // isText gives a bool per record; the bools are summed to count the text layers.
        for (std::size_t i = 0; i < f.records.size(); ++i) text += doc->isText(i);
        EXPECT_EQ(text, c.textLayers);
    }
}

TEST(Fixtures, GroupsNestTopDown) {
    TYPHALOR_REQUIRE_FIXTURES();
    const auto doc = Document::open((testing::fixturesDir() / "masks.psd").string());
    // Lists one level's names top-most first, marking groups with a leading "+". One comparison
    // then checks both the names and which entries are groups.
    auto names = [&](const std::vector<LayerNode>& items) {
        std::vector<std::string> out;
        for (const LayerNode& n : items)
            out.push_back((n.group ? "+" : "") + doc->file().records[n.record].name);
        return out;
    };
    const auto& top = doc->layers();
    EXPECT_EQ(names(top),
              (std::vector<std::string>{
                  "+Header", "text replaced", "replaced", "Rounded Rectangle 3", "replaced",
                  "Rounded Rectangle 3 copy", "+Footer", "Color Fill 1", "background"}));
    // top[6] is "+Footer"; its first child is the "+Social" group, which is checked one level
    // further down.
    EXPECT_EQ(names(top[6].children), (std::vector<std::string>{"+Social", "replaced", "divider",
                                                                "replaced", "Rectangle 1"}));
    EXPECT_EQ(names(top[6].children[0].children),
              (std::vector<std::string>{"facebook", "linkedin", "twitter", "email"}));
    // Kind is decided per record: "Color Fill 1" is a solid fill, and "text replaced" is a text
    // layer.
    EXPECT_EQ(doc->kind(top[7].record), layer_kind::SolidFill);
    EXPECT_EQ(doc->kind(top[1].record), layer_kind::Text);
}

// ---- Documents built byte by byte -----------------------------------------------------

// The type tool data of text.psd's text layer, for documents built around it; empty, with a
// failure, when the fixture has none.
std::string textLayerPayload() {
    // Reads text.psd twice. It is parsed once to find the TySh block of record 1, and read raw
    // once so the block's data can be sliced out by its offset and length. This helper does not
    // check that the fixtures exist; its callers do.
    const auto source = Document::open((testing::fixturesDir() / "text.psd").string());
    const TaggedBlock* tysh = source->file().records.at(1).find("TySh");
    if (!tysh) {
        ADD_FAILURE() << "text.psd has no text layer 2";
        return {};
    }
    return testing::slice(readFile(testing::fixturesDir() / "text.psd"), tysh->dataOffset,
                          tysh->length);
}

// Records are listed bottom-most first, as stored. The group's end marker (section type 3) comes
// before its content and the opener (type 1) after it. Read top-down, this gives "top" and then
// the group holding "inner". The opener's luni block gives the group a Unicode name in place of
// its record name.
MiniPsd groupedDocument(bool psb) {
    MiniPsd m;
    m.psb = psb;
    m.layers = {
        {"</Layer group>", {{"lsct", testing::sectionData(3)}}},  // end of the group
        {"inner", {}},                                            // inside it
        {"Group",
         {{"luni", testing::unicodeName(u"Gr\u00fcppe")}, {"lsct", testing::sectionData(1)}}},
        {"top", {}},  // top-most
    };
    return m;
}

TEST(MiniDocuments, ReadGroupsNamesAndRoundTrip) {
    for (bool psb : {false, true}) {
        SCOPED_TRACE(psb ? "PSB" : "PSD");
        const std::string bytes = groupedDocument(psb).build();
        const auto doc = fromBytes(bytes);
        const auto& top = doc->layers();
        ASSERT_EQ(top.size(), 2u);
        EXPECT_EQ(doc->file().records[top[0].record].name, "top");
        ASSERT_TRUE(top[1].group);
        // The name read comes from the luni block, not from the record's own "Group".
        EXPECT_EQ(doc->file().records[top[1].record].name, "Gr\u00fcppe");
        ASSERT_EQ(top[1].children.size(), 1u);
        EXPECT_EQ(doc->file().records[top[1].children[0].record].name, "inner");
        // Reading alone must not disturb anything: an unchanged save reproduces the built bytes.
        EXPECT_EQ(saved(*doc), bytes);
    }
}

// build reports where each section starts, and each case cuts the file at a mark plus a shift.
// Four bytes before the colour mode data lie inside the header, so that cut is blamed on the
// header. Every message must name the document, the section and the byte offset, and the error
// must be InvalidFileFormat.
TEST(MiniDocuments, TruncationAtEverySectionNamesTheSection) {
    std::map<std::string, std::size_t> marks;
    const std::string bytes = groupedDocument(false).build(&marks);
    struct Case {
        const char* mark;
        int shift;
        const char* place;
    };
    const Case cases[] = {
        {"colour mode data", -4, "header"},
        {"colour mode data", 0, "colour mode data"},
        {"image resources", 0, "image resources"},
        {"image resources", 6, "image resources"},
        {"layer and mask section", 0, "layer and mask section"},
        {"layer and mask section", 2, "layer and mask section"},
        {"layer records", 0, "layer and mask section"},
        {"global tagged blocks", 0, "layer and mask section"},
        {"merged image data", 0, "merged image data"},
        // Cut after the compression field, the merged image is only short: see Oddities.
        {"merged image data", 1, "merged image data: unexpected end of data"},
    };
    for (const Case& c : cases) {
        const std::size_t cut = marks.at(c.mark) + c.shift;
        SCOPED_TRACE(std::string(c.mark) + " + " + std::to_string(c.shift));
        const std::string truncated = bytes.substr(0, cut);
        std::string message;
        EXPECT_EQ(testing::errorNumber([&] { fromBytes(truncated); }, &message),
                  err::InvalidFileFormat);
        EXPECT_EQ(message.rfind("mini.psd: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.place), std::string::npos) << message;
        EXPECT_NE(message.find("at byte"), std::string::npos) << message;
    }
    // The uncut bytes read without error, so each failure above comes from its cut alone.
    EXPECT_NO_THROW(fromBytes(bytes));
}

TEST(MiniDocuments, LengthsThatOverflowTheirContainer) {
    std::map<std::string, std::size_t> marks;
    const std::string good = groupedDocument(false).build(&marks);
    // firstRecord is where the first record's blend mode signature starts; the four bytes before
    // it are the last channel's length. After it come the signature (4), the blend key (4), then
    // opacity, clipping, flags and filler at 1 byte each. So +12 is the extra data length, and +16
    // is the layer mask data length, the first field of the extra data.
    const std::size_t firstRecord = find(good, "8BIMnorm");
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        const char* place;
    };
    // Each case patches one length or count with a value larger than what encloses it. The message
    // must then give the path of nested sections down to the bad field. After a block key comes
    // its four-byte length, so luni + 4 patches the block length, and luni + 8 patches the name's
    // character count.
    const Case cases[] = {
        {"section length", marks["layer and mask section"], 0x7FFFFFFF,
         "layer and mask section: length exceeds"},
        {"layer info length", marks["layer info"], 0x10000,
         "layer and mask section / layer info: length exceeds"},
        {"channel length", firstRecord - 4, 0xFFFFFF, "layer info / channel image data"},
        {"extra length", firstRecord + 12, 0xFFFF, "layer info / layer 1: length exceeds"},
        {"mask length", firstRecord + 16, 0xFFFF, "layer 1: layer mask data exceeds"},
        // The third record is the second layer: the record before it ends a group.
        {"luni length", find(good, "luni") + 4, 0xFFFF, "layer 2 / block 'luni': length exceeds"},
        {"luni count", find(good, "luni") + 8, 0xFFFF, "block 'luni': name length exceeds"},
        {"resource size", find(good, "8BIM\x03\xED") + 8, 0xFFFF,
         "image resources: length exceeds"},
        {"Txt2 length", find(good, "Txt2") + 4, 0xFFFF,
         "global tagged blocks / block 'Txt2': length exceeds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        patch32(bad, c.at, c.value);
        std::string message;
        EXPECT_EQ(testing::errorNumber([&] { fromBytes(bad); }, &message), err::InvalidFileFormat);
        EXPECT_NE(message.find(c.place), std::string::npos) << message;
    }
    // A layer count beyond what the layer info could hold is refused before any allocation.
    std::string bad = good;
    // The layer count is the 16-bit field just before the records. Setting its high byte to 0x7F
    // makes it at least 0x7F00 = 32512 layers, far beyond what this small layer info can hold.
    bad[marks["layer records"] - 2] = 0x7F;
    std::string message;
    EXPECT_EQ(testing::errorNumber([&] { fromBytes(bad); }, &message), err::InvalidFileFormat);
    EXPECT_NE(message.find("layer count exceeds"), std::string::npos) << message;
}

TEST(MiniDocuments, GroupNestingIsLimited) {
    MiniPsd m;
    // MaxGroupDepth + 1 end markers are stored first and as many openers after them. Read
    // top-down, the openers then nest one level deeper than allowed.
    const std::size_t depth = MaxGroupDepth + 1;
    for (std::size_t i = 0; i < depth; ++i)
        m.layers.push_back({"end", {{"lsct", testing::sectionData(3)}}});
    for (std::size_t i = 0; i < depth; ++i)
        m.layers.push_back({"group", {{"lsct", testing::sectionData(1)}}});
    std::string message;
    EXPECT_EQ(testing::errorNumber([&] { fromBytes(m.build()); }, &message),
              err::InvalidFileFormat);
    EXPECT_NE(message.find("nested deeper"), std::string::npos) << message;

    // Markers that do not pair up are read leniently: a stray end, an unclosed group.
    MiniPsd odd;
    // Read top-down, the end marker comes first with no group open and yields no entry, and the
    // opener is never closed. The result is one top-level group.
    odd.layers = {{"open", {{"lsct", testing::sectionData(1)}}},
                  {"stray", {{"lsct", testing::sectionData(3)}}}};
    const std::string bytes = odd.build();
    const auto doc = fromBytes(bytes);
    ASSERT_EQ(doc->layers().size(), 1u);
    EXPECT_TRUE(doc->layers()[0].group);
}

// The width of a PSB block's length is taken from the key list, the 8B64 signature, and
// a check of what follows, since Photoshop itself writes 8BIM with wide lengths.
TEST(MiniDocuments, PsbWideLengthsAreFoundWhateverTheSignature) {
    MiniPsd m = groupedDocument(true);
    std::map<std::string, std::size_t> marks;
    std::string bytes = m.build(&marks);
    // Three blocks go before the existing global blocks. The first is a listed key under 8BIM with
    // an eight-byte length, the second an unlisted key under 8B64, and the third an unlisted key
    // under 8BIM whose length is still eight bytes wide. Only a look at what follows the third
    // reveals its width. Their data is padded to four: 6 + 2, 3 + 1 and 4 + 0 bytes.
    Bytes extra;
    extra.text("8BIM").text("LMsk").u64(6).text("lmsk..").zeros(2);  // listed key, 8BIM, wide
    extra.text("8B64").text("zzzz").u64(3).text("abc").zeros(1);     // unlisted key, 8B64: wide
    extra.text("8BIM").text("qqqq").u64(4).text("wxyz");             // unlisted, 8BIM, yet wide
    const std::size_t at = marks["global tagged blocks"];
    bytes.insert(at, extra.str());
    // Grow the layer-and-mask length (u64 in a PSB) by the blocks inserted.
    const std::size_t lengthAt = marks["layer and mask section"];
    // The PSB section length is a big-endian u64. It is read byte by byte, grown by the inserted
    // size and written back over the same eight bytes; otherwise the section would end before the
    // blocks it now holds.
    std::uint64_t length = 0;
    for (int i = 0; i < 8; ++i)
        length = (length << 8) | static_cast<std::uint8_t>(bytes[lengthAt + i]);
    length += extra.size();
    StringByteWriter(bytes).patch(lengthAt, length, 8);

    const auto doc = fromBytes(bytes, "mini.psb");
    std::vector<std::string> keys;
    // Each key is joined with its length width. "Txt24" shows the existing Txt2 block keeps a
    // four-byte length, while all three inserted blocks read as eight.
    for (const TaggedBlock& b : doc->file().globalBlocks)
        keys.push_back(b.key + std::to_string(b.lengthWidth));
    EXPECT_EQ(keys, (std::vector<std::string>{"LMsk8", "zzzz8", "qqqq8", "Txt24"}));
    // The widths found are also the widths written back, so the save equals the input.
    EXPECT_EQ(saved(*doc), bytes);
}

// Layers kept in a global block: Lr16/Lr32 are read; a 'Layr' block, which no known writer
// uses for its layers, is refused rather than saved as a document without layers.
TEST(MiniDocuments, LayersInAGlobalBlock) {
    for (bool psb : {false, true}) {
        SCOPED_TRACE(psb ? "PSB" : "PSD");
        MiniPsd m = groupedDocument(psb);
        // With layerBlock set, the builder keeps the records in a global block of that key rather
        // than in the layer info. Under Lr16 all four records are found, group marker included,
        // and the save is unchanged.
        m.layerBlock = "Lr16";
        const std::string bytes = m.build();
        const auto doc = fromBytes(bytes);
        EXPECT_TRUE(doc->file().layerInfo.inGlobalBlock);
        EXPECT_EQ(doc->file().records.size(), 4u);
        EXPECT_EQ(saved(*doc), bytes);

        m.layerBlock = "Layr";
        std::string message;
        EXPECT_EQ(testing::errorNumber([&] { fromBytes(m.build()); }, &message),
                  err::InvalidFileFormat);
        EXPECT_NE(message.find("mini.psd: layer and mask section / global tagged blocks / block "
                               "'Layr': layers kept in a 'Layr' block are not read"),
                  std::string::npos)
            << message;
    }
}

TEST(MiniDocuments, LegacyTextLayerIsRefusedByName) {
    MiniPsd m;
    // A tySh block of 40 zero bytes. The layer is classed as text, yet reading its text fails with
    // TextNotEditable, naming the layer and the key. Messages number layers from 1, so record 0 is
    // "layer 1".
    m.layers = {{"old", {{"tySh", std::string(40, '\0')}}}};
    const std::string bytes = m.build();
    const auto doc = fromBytes(bytes);
    EXPECT_EQ(doc->kind(0), layer_kind::Text);
    std::string message;
    EXPECT_EQ(testing::errorNumber([&] { doc->text(0); }, &message), TextNotEditable);
    EXPECT_NE(message.find("mini.psd: layer 1 'old'"), std::string::npos) << message;
    EXPECT_NE(message.find("tySh"), std::string::npos) << message;
}

// Edits splice into the container: the TySh block, the record's extra length, the layer
// info and section lengths change; Txt2 goes; every other byte stays.
TEST(MiniDocuments, EditRewritesOnlyTheTextBlockAndItsLengths) {
    TYPHALOR_REQUIRE_FIXTURES();
    const auto source = Document::open((testing::fixturesDir() / "text.psd").string());
    const TaggedBlock* tysh = nullptr;
    for (const LayerRecord& r : source->file().records)
        if (const TaggedBlock* b = r.find("TySh")) tysh = b;
    ASSERT_NE(tysh, nullptr);
    const std::string all = readFile(testing::fixturesDir() / "text.psd");
    const std::string payload = testing::slice(all, tysh->dataOffset, tysh->length);

    // The TySh payload of text.psd is placed in a two-layer document of each kind. A long font
    // name makes the edited block grow, so every enclosing length must follow.
    for (bool psb : {false, true}) {
        SCOPED_TRACE(psb ? "PSB" : "PSD");
        MiniPsd m;
        m.psb = psb;
        m.layers = {{"pixels", {{"luni", testing::unicodeName(u"pixels")}}},
                    {"words", {{"TySh", payload}}}};
        const std::string bytes = m.build();
        const auto doc = fromBytes(bytes);
        TextEdit edit;
        edit.fontPostScriptName = "A-Rather-Long-Font-Name-To-Grow-The-Block";
        edit.sizePoints = 30;
        doc->edit(1, edit);
        const std::string out = saved(*doc);

        const auto back = fromBytes(out);
        // The global Txt2 block is gone after the edit.
        EXPECT_EQ(back->file().findGlobal("Txt2"), nullptr);
        const TextLayerInfo info = back->text(1);
        ASSERT_FALSE(info.runs.empty());
        for (const TextRun& r : info.runs) {
            EXPECT_EQ(r.fontPostScriptName, *edit.fontPostScriptName);
            EXPECT_NEAR(r.fontSizePoints, 30, 1e-3);
        }
        // The record below the text layer, the header, resources and merged image are untouched.
        const LayerRecord& a = doc->file().records[0];
        const LayerRecord& b = back->file().records[0];
        EXPECT_EQ(
            testing::slice(out, b.offset, b.extraLengthOffset + 4 + b.extraLength - b.offset),
            testing::slice(bytes, a.offset, a.extraLengthOffset + 4 + a.extraLength - a.offset));
        EXPECT_EQ(out.substr(0, static_cast<std::size_t>(back->file().layerMaskLengthOffset)),
                  bytes.substr(0, static_cast<std::size_t>(doc->file().layerMaskLengthOffset)));
        // Each file's offsets come from its own parse, because the merged image starts later once
        // the text block has grown.
        EXPECT_EQ(out.substr(static_cast<std::size_t>(back->file().imageDataOffset)),
                  bytes.substr(static_cast<std::size_t>(doc->file().imageDataOffset)));
        const TaggedBlock* newBlock = back->file().records[1].find("TySh");
        ASSERT_NE(newBlock, nullptr);
        // The rewritten block's length is a multiple of four.
        EXPECT_EQ(newBlock->length % 4, 0u);
    }
}

// A writer that padded a text block to 2 rather than 4: the new block keeps the old length
// modulo 4, so the enclosing lengths and their padding stay valid.
TEST(MiniDocuments, TextBlockPaddedToTwoKeepsItsAlignment) {
    TYPHALOR_REQUIRE_FIXTURES();
    // The payload plus two zero bytes, with padLayerBlocks off, gives a TySh length of 2 modulo 4;
    // the assertion confirms this before the edit.
    const std::string payload = textLayerPayload() + std::string(2, '\0');
    MiniPsd m;
    m.padLayerBlocks = false;
    m.layers = {{"words", {{"TySh", payload}}},
                {"above", {{"luni", testing::unicodeName(u"above")}}}};
    const std::string bytes = m.build();
    const auto doc = fromBytes(bytes);
    ASSERT_EQ(doc->file().records.at(0).find("TySh")->length % 4, 2u);
    TextEdit edit;
    edit.fontPostScriptName = "Georgia";
    doc->edit(0, edit);
    const std::string out = saved(*doc);
    const auto back = fromBytes(out);
    EXPECT_EQ(back->file().records.at(0).find("TySh")->length % 4, 2u);
    EXPECT_EQ(back->text(0).runs.at(0).fontPostScriptName, "Georgia");
    // The record above the text layer still reads its name, so everything after the rewritten
    // block stays aligned.
    EXPECT_EQ(back->file().records.at(1).name, "above");
    EXPECT_EQ(back->file().layerMaskLength % 4, doc->file().layerMaskLength % 4);
}

// The container hands the text engine the document's resolution and colour mode.
TEST(MiniDocuments, TextEditsFollowResolutionAndColourMode) {
    TYPHALOR_REQUIRE_FIXTURES();
    const std::string payload = textLayerPayload();
    ASSERT_FALSE(payload.empty());
    struct Case {
        double ppi;
        bool grayscale;
        double rawSize;  // FontSize stored for 20 pt
    };
    // The raw FontSize is points × ppi / 72: 20 × 144 / 72 = 40, and 20 × 36 / 72 = 10. In
    // greyscale the fill comes back with equal channels, and so differs from the requested 200,
    // 40, 10.
    for (const Case c : {Case{144, false, 40}, Case{36, true, 10}}) {
        SCOPED_TRACE(c.grayscale ? "greyscale" : "RGB");
        MiniPsd m;
        m.ppi = c.ppi;
        m.grayscale = c.grayscale;
        m.layers = {{"words", {{"TySh", payload}}}};
        const std::string bytes = m.build();
        const auto doc = fromBytes(bytes);
        EXPECT_EQ(doc->file().header.mode, c.grayscale ? ColorMode::Grayscale : ColorMode::RGB);
        TextEdit edit;
        edit.sizePoints = 20;
        edit.color = Rgb8{200, 40, 10};
        doc->edit(0, edit);
        const std::string out = saved(*doc);
        const TextRun run = fromBytes(out)->text(0).runs.at(0);
        EXPECT_NEAR(run.fontSizeRaw, c.rawSize, 1e-3);
        ASSERT_TRUE(run.fill.has_value());
        if (c.grayscale) {
            EXPECT_TRUE(run.fill->r == run.fill->g && run.fill->g == run.fill->b);
            EXPECT_NE(*run.fill, (Rgb8{200, 40, 10}));
        } else {
            EXPECT_EQ(*run.fill, (Rgb8{200, 40, 10}));
        }
    }
}

// ---- Departures from the format that other readers tolerate --------------------------------

// Grows (or shrinks) the u32 length field at `at` by `delta`.
void grow32(std::string& bytes, std::size_t at, std::int64_t delta) {
    // Reads the big-endian u32 at `at`, adds delta and writes the result back, wrapping modulo
    // 2^32; for example, a delta of -2 turns a length of 100 into 98. It keeps an enclosing length
    // in step with bytes inserted or removed inside it.
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    patch32(bytes, at, static_cast<std::uint32_t>(v + delta));
}

using testing::runCommand;

// Each oddity is read with a warning naming it and its place; a save without an edit gives
// back every byte; a text edit is saved with the oddity copied as it stands, and psd-tools
// reads the edit wherever it reads the source.
TEST(Oddities, AreCopiedThroughWithAWarning) {
    // Every case builds one text layer from text.psd's payload and damages it at the build marks.
    // It then expects exactly one warning beginning with the case's text and an unchanged save
    // equal to the damaged bytes. After a font and size edit, the file must read back with
    // warningsAfterEdit warnings. Source and edited files are kept for one psd-tools run at the
    // end.
    TYPHALOR_REQUIRE_FIXTURES();
    const std::string payload = textLayerPayload();
    ASSERT_FALSE(payload.empty());
    struct Case {
        const char* name;
        bool txt2;
        int warningsAfterEdit;  // Txt2 goes with the edit, and with it what made a few odd
        std::function<void(std::string&, std::map<std::string, std::size_t>&)> damage;
        const char* warning;
    };
    const Case cases[] = {
        {"short merged image", true, 1, [](std::string& b, auto&) { b.pop_back(); },
         "merged image data: the merged image is cut short (2 of 3 bytes); copied as it is at "
         "byte "},
        {"bytes after the merged image", true, 1,
         [](std::string& b, auto&) { b += std::string("\0\0junk", 6); },
         "merged image data: 6 bytes follow the merged image; copied as they are at byte "},
        {"global layer mask info cut in its length", false, 1,
         [](std::string& b, auto& m) {
             b.erase(m["global layer mask info"] + 2, 2);  // 2 of its 4 length bytes remain
             // The section shrinks by the same 2 bytes, so it ends where its length says.
             grow32(b, m["layer and mask section"], -2);
         },
         "layer and mask section / global layer mask info: the section ends 2 bytes into its "
         "length; copied as it is at byte "},
        {"global layer mask info longer than the section", false, 1,
         [](std::string& b, auto& m) {
             patch32(b, m["global layer mask info"], 16);  // announces 16 bytes...
             b.insert(m["global layer mask info"] + 4, std::string(6, '\0'));  // ...has 6
             // Six bytes were actually added, so the section grows by six, not by the 16
             // announced.
             grow32(b, m["layer and mask section"], 6);
         },
         "layer and mask section / global layer mask info: announces 16 bytes but the section "
         "ends after 6; copied as it is at byte "},
        {"global layer mask info absent", true, 0,
         [](std::string& b, auto& m) {
             b.erase(m["global layer mask info"], 4);
             grow32(b, m["layer and mask section"], -4);
         },
         "layer and mask section / global layer mask info: absent, the tagged blocks follow the "
         "layer info directly at byte "},
        {"image resources ending short of a resource", true, 1,
         [](std::string& b, auto& m) {
             // Three zero bytes go at the end of the image resources, just before the
             // layer-and-mask section, and the resources length grows by 3 to include them.
             b.insert(m["layer and mask section"], std::string(3, '\0'));
             grow32(b, m["image resources"], 3);
         },
         "image resources: 3 bytes at the end that cannot hold a resource; copied as they are at "
         "byte "},
        {"unknown block with long padding", true, 0,
         [](std::string& b, auto& m) {
             Bytes block;
             // A three-byte block followed by nine zero bytes, which the reader reports as
             // padding; block.size() is 4 + 4 + 4 + 3 + 9 = 24.
             block.text("8BIM").text("zzzz").u32(3).text("abc").zeros(9);  // 9 bytes of padding
             b.insert(m["global tagged blocks"], block.str());
             grow32(b, m["layer and mask section"], static_cast<std::int64_t>(block.size()));
         },
         "layer and mask section / global tagged blocks / block 'zzzz': followed by 9 bytes of "
         "padding; copied as they are at byte "},
        {"bytes after the last global block", true, 1,
         [](std::string& b, auto& m) {
             // Twenty 0xAB bytes sit between the last global block and the merged image, inside
             // the grown section.
             b.insert(m["merged image data"], std::string(20, '\xAB'));
             grow32(b, m["layer and mask section"], 20);
         },
         "layer and mask section / global tagged blocks: 20 bytes that are no tagged block; "
         "copied as they are at byte "},
        // The text layer's TySh grows with the edit; the stray bytes after it move with it.
        {"bytes after the last block of a record", true, 1,
         [](std::string& b, auto& m) {
             // Finds the TySh header, reads its u32 length from bytes 8 to 11 (after signature and
             // key), and inserts four stray bytes right after its data.
             const std::size_t block = b.find("8BIMTySh");
             std::uint32_t length = 0;
             for (int i = 8; i < 12; ++i)
                 length = (length << 8) | static_cast<std::uint8_t>(b[block + i]);
             b.insert(block + 12 + length, "\xAB\xCD\xEF\x01");
             // The record's extra data length follows a 16-byte rectangle, a 2-byte channel count,
             // one 6-byte channel entry, the signature, the blend key and four one-byte fields: 16
             // + 2 + 6 + 4 + 4 + 4 = 36 bytes into the records. That length, the layer info length
             // and the section length each grow by 4.
             const std::size_t extraLength = m["layer records"] + 16 + 2 + 6 + 4 + 4 + 4;
             for (const std::size_t at :
                  {extraLength, m["layer info"], m["layer and mask section"]})
                 grow32(b, at, 4);
         },
         "layer and mask section / layer info / layer 1: 4 bytes that are no tagged block; "
         "copied as they are at byte "},
        // As a fuzzer made it of a fixture: bytes after Txt2 that begin where its padding
        // would be, then zeros and a block header whose length does not fit. Once Txt2 goes,
        // they follow the empty block before it, and must still read as they did.
        {"bytes after the text data, begun in its padding", true, 1,
         [](std::string& b, auto& m) {
             // The section ends where the merged image starts, so Txt2's "<< >>" (5 bytes) and its
             // three padding bytes are its last eight; the padding becomes " >>". The 24 bytes
             // inserted there are 3 zeros plus an FMsk header claiming 12 bytes with only 9 after
             // it. Together with those 3 bytes they make the 27 stray bytes of the warning. An
             // empty Patt block goes first, and the section grows by 24 + 12 = 36.
             const std::size_t end = m["merged image data"];
             b.replace(end - 3, 3, " >>");  // Txt2's three bytes of padding are no padding
             Bytes rest;
             rest.zeros(3).text("8BIM").text("FMsk").u32(12).zeros(9);
             b.insert(end, rest.str());
             Bytes empty;
             empty.text("8BIM").text("Patt").u32(0);
             b.insert(m["global tagged blocks"], empty.str());
             grow32(b, m["layer and mask section"],
                    static_cast<std::int64_t>(rest.size() + empty.size()));
         },
         "layer and mask section / global tagged blocks: 27 bytes that are no tagged block; "
         "copied as they are at byte "},
    };
    // Damaged sources and edited results are written as numbered pairs. sourceOf maps each edited
    // file back to its source, and files collects both, quoted, as arguments for the psd-tools
    // script.
    const testing::TempDir dir;
    std::string files;
    std::map<std::string, std::string> sourceOf;  // edited file -> its source
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MiniPsd m;
        m.layers = {{"words", {{"TySh", payload}}}};
        m.txt2 = c.txt2 ? "<< >>" : "";  // psd-tools parses it
        std::map<std::string, std::size_t> marks;
        std::string bytes = m.build(&marks);
        c.damage(bytes, marks);

        const auto doc = fromBytes(bytes);
        ASSERT_EQ(doc->warnings().size(), 1u);
        EXPECT_EQ(doc->warnings()[0].rfind(std::string("mini.psd: ") + c.warning, 0), 0u)
            << doc->warnings()[0];
        EXPECT_EQ(saved(*doc), bytes);

        TextEdit edit;
        edit.fontPostScriptName = "Oddity-Font";
        edit.sizePoints = 33;
        doc->edit(0, edit);
        const std::string out = saved(*doc);
        const auto back = fromBytes(out);
        EXPECT_EQ(back->warnings().size(), static_cast<std::size_t>(c.warningsAfterEdit));
        EXPECT_EQ(back->text(0).runs.at(0).fontPostScriptName, "Oddity-Font");
        EXPECT_NEAR(back->text(0).runs.at(0).fontSizePoints, 33, 1e-3);
        // Everything from the merged image on is the source's.
        EXPECT_EQ(out.substr(static_cast<std::size_t>(back->file().imageDataOffset)),
                  bytes.substr(static_cast<std::size_t>(doc->file().imageDataOffset)));

        const std::string stem = std::to_string(sourceOf.size());
        const auto src = dir.write(stem + "-source.psd", bytes);
        const auto changed = dir.write(stem + "-changed.psd", out);
        sourceOf[changed.string()] = src.string();
        files += " '" + src.string() + "' '" + changed.string() + "'";
    }

#ifdef _WIN32
    GTEST_SKIP() << "the edits are checked; the cross-check with psd-tools needs Linux's Python";
#else
    if (testing::crossChecksSkipped()) GTEST_SKIP() << testing::CrossChecksSkippedReason;
    int status = 0;
    const std::string output =
        runCommand("/usr/bin/python3 '" TYPHALOR_SOURCE_DIR "/tests/psd/psd_tools_read_text.py'" +
                       files + " 2>&1",
                   &status);
    // Exit status 77 means psd-tools is not installed, and it is turned into a skip rather than a
    // failure.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "psd-tools is not installed";
    ASSERT_EQ(status, 0) << output;
    // The script prints one tab-separated line per file: path, state, font and size. Font and size
    // are checked only for edited files it read as "ok".
    std::map<std::string, std::string> verdict;  // file -> "ok" or "unreadable"
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string file, state, font, size;
        std::getline(fields, file, '\t');
        std::getline(fields, state, '\t');
        std::getline(fields, font, '\t');
        std::getline(fields, size, '\t');
        verdict[file] = state;
        if (state != "ok" || !sourceOf.count(file)) continue;
        SCOPED_TRACE(line);
        EXPECT_EQ(font, "Oddity-Font");
        EXPECT_NEAR(std::stod(size), 33, 1e-4);
    }
    // An edited file must be readable wherever its source is. A source that psd-tools cannot read
    // itself is only reported.
    for (const auto& [changed, src] : sourceOf) {
        SCOPED_TRACE(src);
        if (verdict[src] == "ok") {
            EXPECT_EQ(verdict[changed], "ok");
        } else {
            std::cout << "psd-tools cannot read " << src << " itself\n";
        }
    }
#endif
}

// Removing Txt2 puts what followed it next to what preceded it. Where a departure there
// would then read otherwise, the edit is refused, naming the departure, and nothing is saved.
TEST(Oddities, RefusedWhereRemovingTheTextDataWouldChangeTheirReading) {
    // Each case damages the bytes so the document reads with a warning and saves unchanged. A
    // colour edit, which removes Txt2, would then make the saved bytes read differently. Saving to
    // memory and saveAs must both fail with InvalidFileFormat, naming the departure and the
    // changed reading.
    TYPHALOR_REQUIRE_FIXTURES();
    const std::string payload = textLayerPayload();
    ASSERT_FALSE(payload.empty());
    struct Case {
        const char* name;
        std::function<void(std::string&, std::map<std::string, std::size_t>&)> damage;
        const char* departure;  // named in the refusal
        const char* why;        // how the saved file would read
    };
    const Case cases[] = {
        // The block before Txt2 has no padding; its padding candidates would fall inside the
        // stray bytes, where a block header stands three bytes in.
        {"unpadded block before the text data",
         [](std::string& b, auto& m) {
             // 23 stray bytes go after Txt2: "xyz", then a qqqq header claiming 64 bytes with only
             // 8 behind it. A one-byte zzzz block with no padding goes first, and the section
             // grows by 23 + 13 = 36.
             Bytes stray;
             stray.text("xyz8BIMqqqq").u32(64).text("12345678");
             b.insert(m["merged image data"], stray.str());
             Bytes unpadded;
             unpadded.text("8BIM").text("zzzz").u32(1).text("a");
             b.insert(m["global tagged blocks"], unpadded.str());
             grow32(b, m["layer and mask section"],
                    static_cast<std::int64_t>(stray.size() + unpadded.size()));
         },
         "layer and mask section / global tagged blocks: 23 bytes that are no tagged block; "
         "copied as they are at byte ",
         "block 'qqqq': length exceeds its container"},
        // No global layer mask info, Txt2 first: the bytes after it would be read as that info.
        {"text data first, no global layer mask info",
         [](std::string& b, auto& m) {
             // Twenty stray bytes go after Txt2 and the four-byte global layer mask info length is
             // removed, a net growth of 16. Once Txt2 is gone, those 0xAB bytes would stand where
             // that length was.
             b.insert(m["merged image data"], std::string(20, '\xAB'));
             b.erase(m["global layer mask info"], 4);
             grow32(b, m["layer and mask section"], 16);
         },
         "layer and mask section / global tagged blocks: 20 bytes that are no tagged block; "
         "copied as they are at byte ",
         "what follows the layer info would read as a global layer mask info longer than the "
         "section, not as nothing"},
    };
    const testing::TempDir dir;
    // The target already holds other contents. After each refusal it must keep them and stay the
    // only entry in the folder, so a refused saveAs leaves neither a changed target nor any extra
    // file.
    const auto target = dir.write("target.psd", "the old contents");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MiniPsd m;
        m.layers = {{"words", {{"TySh", payload}}}};
        std::map<std::string, std::size_t> marks;
        std::string bytes = m.build(&marks);
        c.damage(bytes, marks);
        const auto doc = fromBytes(bytes);
        ASSERT_FALSE(doc->warnings().empty());
        EXPECT_EQ(saved(*doc), bytes);

        TextEdit edit;
        edit.color = Rgb8{1, 2, 3};
        doc->edit(0, edit);
        for (const auto& save : std::vector<std::function<void()>>{
                 [&] { saved(*doc); }, [&] { doc->saveAs(target.string()); }}) {
            std::string message;
            EXPECT_EQ(testing::errorNumber(save, &message), err::InvalidFileFormat);
            EXPECT_EQ(message.rfind("mini.psd: the edit cannot be saved", 0), 0u) << message;
            EXPECT_NE(message.find(c.departure), std::string::npos) << message;
            EXPECT_NE(message.find(c.why), std::string::npos) << message;
        }
        EXPECT_EQ(readFile(target), "the old contents");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

}  // namespace
}  // namespace typhalor::psd
