// New documents from the writer, read back by the engine's own reader and edited by it.
#include "new_documents/new_document_writer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "psd/document.h"
#include "support/temp_dir.h"

namespace typhalor::psd {
namespace {

// Builds w × h pixels of one colour as RGBA, four bytes per pixel with alpha 255. For example,
// solid(20, 10, …) gives 800 bytes.
std::vector<std::uint8_t> solid(int w, int h, Rgb8 c) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < w * h; ++i) out.insert(out.end(), {c.r, c.g, c.b, 255});
    return out;
}

// The rectangle 10,10 to 20,30 is 20 pixels wide and 10 high, so its pixels come from solid(20,
// 10, …). Every text layer made here shares this box; only the name and the text differ.
NewLayer textLayer(std::string name, NewText text) {
    NewLayer l;
    l.name = std::move(name);
    l.top = 10, l.left = 10, l.bottom = 20, l.right = 30;
    l.rgba = solid(20, 10, {200, 0, 0});
    l.text = std::move(text);
    return l;
}

// A 300 ppi document: a point text of two runs at the top, a group holding a paragraph text,
// and a background.
NewDocument sample() {
    // The composite has three bytes per pixel, 40 × 30 × 3 = 3600, while layer pixels carry four.
    // Run lengths count characters, not UTF-8 bytes: "Hi Ünïcode" has 10 characters (12 bytes),
    // split 3 + 7. The refusal case that cuts the second run to 2 reports 5 of 10.
    NewDocument d;
    d.width = 40, d.height = 30, d.ppi = 300;
    d.composite.assign(40 * 30 * 3, 250);
    NewText point;
    point.text = "Hi Ünïcode";
    point.runs = {{3, "DejaVuSans-Bold", 24, {255, 0, 0}},
                  {7, "LiberationSerif", 10.5, {0, 0, 255}}};
    point.x = 10, point.y = 18;
    NewText para;
    para.text = "One\nTwo (2)";
    // The single run of 11 covers all of "One\nTwo (2)", with the newline counted as one
    // character.
    para.runs = {{11, "DejaVuSans", 8, {0x12, 0x34, 0x56}}};
    para.paragraph = true, para.x = 5, para.y = 5, para.boxWidth = 30, para.boxHeight = 20;
    NewLayer group;
    group.name = "Gruppe ß";
    group.group = true;
    group.children = {textLayer("Body", para)};
    NewLayer background;
    background.name = "Background";
    background.right = 40, background.bottom = 30;
    background.rgba = solid(40, 30, {250, 250, 250});
    // The layers are listed top-most first, and the reader is expected to give them back in that
    // same order.
    d.layers = {textLayer("Title", point), group, background};
    return d;
}

// Writes the encoded bytes to doc.psd in the given folder and returns the path. Each call in one
// folder overwrites that same file.
std::string saved(const testing::TempDir& dir, const NewDocument& d) {
    const auto bytes = writeDocument(d);
    const std::string path = (dir.path() / "doc.psd").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(DocumentWriter, TheReaderFindsTheLayersTheirTreeAndTheirText) {
    testing::TempDir dir;
    auto doc = Document::open(saved(dir, sample()));
    EXPECT_DOUBLE_EQ(doc->file().ppi, 300.0);
    const auto& top = doc->layers();
    ASSERT_EQ(top.size(), 3u);
    const auto& records = doc->file().records;
    EXPECT_EQ(records[top[0].record].name, "Title");
    ASSERT_TRUE(top[1].group);
    EXPECT_EQ(records[top[1].record].name, "Gruppe ß");
    ASSERT_EQ(top[1].children.size(), 1u);
    EXPECT_EQ(records[top[1].children[0].record].name, "Body");
    EXPECT_EQ(records[top[2].record].name, "Background");
    EXPECT_FALSE(doc->isText(top[2].record));

    // The raw size is the point size scaled by ppi / 72: 24 × 300 / 72 = 100.
    const TextLayerInfo title = doc->text(top[0].record);
    EXPECT_FALSE(title.paragraph);
    EXPECT_EQ(title.text, "Hi Ünïcode");
    ASSERT_EQ(title.runs.size(), 2u);
    EXPECT_EQ(title.runs[0].fontPostScriptName, "DejaVuSans-Bold");
    EXPECT_NEAR(title.runs[0].fontSizePoints, 24, 1e-6);
    EXPECT_NEAR(title.runs[0].fontSizeRaw, 100, 1e-6);  // points at 300 ppi
    EXPECT_EQ(title.runs[0].fill, (Rgb8{255, 0, 0}));
    EXPECT_EQ(title.runs[1].fontPostScriptName, "LiberationSerif");
    EXPECT_NEAR(title.runs[1].fontSizePoints, 10.5, 1e-4);
    EXPECT_EQ(title.runs[1].fill, (Rgb8{0, 0, 255}));

    const TextLayerInfo body = doc->text(top[1].children[0].record);
    EXPECT_TRUE(body.paragraph);
    EXPECT_EQ(body.text, "One\nTwo (2)");
    ASSERT_EQ(body.runs.size(), 1u);
    EXPECT_EQ(body.runs[0].fill, (Rgb8{0x12, 0x34, 0x56}));
}

TEST(DocumentWriter, TheEditorChangesAWrittenDocument) {
    testing::TempDir dir;
    auto doc = Document::open(saved(dir, sample()));
    const std::size_t body = doc->layers()[1].children[0].record;
    doc->edit(body, TextEdit{"Courier", 30.0, Rgb8{1, 2, 3}, 1, {}});
    const std::string out = (dir.path() / "out.psd").string();
    doc->saveAs(out);
    auto again = Document::open(out);
    // Record indices survive saveAs and reopening, so the index taken before the edit still
    // addresses the body layer here.
    const TextLayerInfo t = again->text(body);
    ASSERT_EQ(t.runs.size(), 1u);
    EXPECT_EQ(t.runs[0].fontPostScriptName, "Courier");
    EXPECT_NEAR(t.runs[0].fontSizePoints, 30, 1e-4);
    EXPECT_EQ(t.runs[0].fill, (Rgb8{1, 2, 3}));
    // The untouched title layer keeps its text through the other layer's edit and the save.
    EXPECT_EQ(again->text(again->layers()[0].record).text, "Hi Ünïcode");
}

// Each case spoils one field of a valid sample. writeDocument must then throw RuntimeError with
// InvalidProcedureCall and a description containing the quoted phrase. A call that returns
// normally is reported as "written".
TEST(DocumentWriter, RefusesWhatItCannotWriteAndSaysWhy) {
    struct Case {
        const char* what;
        void (*spoil)(NewDocument&);
        const char* says;
    };
    const Case cases[] = {
        {"no width", [](NewDocument& d) { d.width = 0; }, "1 to 30000 pixels"},
        {"short composite", [](NewDocument& d) { d.composite.pop_back(); }, "composite image"},
        {"short pixels", [](NewDocument& d) { d.layers[2].rgba.resize(7); },
         "'Background' has 7 pixel bytes"},
        {"runs too short", [](NewDocument& d) { d.layers[0].text->runs[1].length = 2; },
         "cover 5 of its 10"},
        {"box without size", [](NewDocument& d) { d.layers[1].children[0].text->boxWidth = 0; },
         "has no box"},
        {"inverted rectangle", [](NewDocument& d) { d.layers[0].right = 0; }, "negative size"},
    };
    // For example, the composite needs 3600 bytes and has 3599 after pop_back. The background
    // needs 40 × 30 × 4 = 4800 pixel bytes and is cut to 7. A right edge of 0 against a left edge
    // of 10 gives a width of -10.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewDocument d = sample();
        c.spoil(d);
        try {
            writeDocument(d);
            ADD_FAILURE() << "written";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), err::InvalidProcedureCall);
            EXPECT_NE(e.description().find(c.says), std::string::npos) << e.description();
        }
    }
    // Chains 70 groups, each the only child of the one before, below the existing group; a
    // document nested that deep must be refused. `at` is moved to the new child after each
    // push_back, so the chain grows one level per pass.
    NewDocument deep = sample();
    NewLayer* at = &deep.layers[1];
    for (int i = 0; i < 70; ++i) {
        NewLayer inner;
        inner.name = "g";
        inner.group = true;
        at->children.push_back(inner);
        at = &at->children.back();
    }
    EXPECT_THROW(writeDocument(deep), RuntimeError);
}

// Reference PackBits decoder. A header n of 0 to 127 copies the next n + 1 bytes, -1 to -127
// repeats the next byte 1 - n times, and -128 is skipped. Header 0xFE then 5 therefore gives 5, 5,
// 5.
std::vector<std::uint8_t> unpackBits(const std::vector<std::uint8_t>& in) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < in.size();) {
        const auto n = static_cast<std::int8_t>(in[i++]);
        if (n >= 0) {
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                       in.begin() + static_cast<std::ptrdiff_t>(i) + n + 1);
            i += static_cast<std::size_t>(n) + 1;
        } else if (n != -128) {
            out.insert(out.end(), static_cast<std::size_t>(1 - n), in[i++]);
        }
    }
    return out;
}

// Each row must decode back to itself. It must also pack to at most its own size plus one header
// per 128 bytes: the 300-byte run may take 303 bytes, and the empty row must pack to nothing.
TEST(DocumentWriter, PackBitsRowsUnpackToThemselves) {
    std::vector<std::vector<std::uint8_t>> rows = {
        {}, {7}, {1, 2}, {5, 5}, {1, 2, 2, 2, 3}, std::vector<std::uint8_t>(300, 9)};
    std::vector<std::uint8_t> mixed;
    // With integer division, (i × 37 / 5) % 7 starts 0, 0, 0, 1, 1, 2. The row therefore mixes
    // short repeats with changing bytes, so both packet kinds are exercised.
    for (int i = 0; i < 1000; ++i) mixed.push_back(static_cast<std::uint8_t>((i * 37 / 5) % 7));
    rows.push_back(mixed);
    for (const auto& row : rows) {
        const auto packed = packBits(row.data(), row.size());
        EXPECT_EQ(unpackBits(packed), row) << row.size();
        EXPECT_LE(packed.size(), row.size() + (row.size() + 127) / 128);
    }
}

}  // namespace
}  // namespace typhalor::psd
