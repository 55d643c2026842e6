#include "render/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "render/font_face.h"
#include "render_support.h"

namespace typhalor::render {
namespace {

using testing::boxText;
using testing::Layouts;
using testing::pointText;
using testing::RunSpec;
using testing::sans;

// Collects the baselines in line order, so a whole layout is checked against one expected vector.
std::vector<double> baselines(const TextLayout& l) {
    std::vector<double> out;
    for (const auto& line : l.lines) out.push_back(line.baseline);
    return out;
}

// The size assertion stops before indexing when the line counts differ, and each failure names its
// line.
void expectNear(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << "line " << i;
}

// Point text: the first baseline at the origin, then each line's leading (the largest of its
// runs, belonging to the line below), paragraph spacing between paragraphs only.
TEST(Layout, PointTextBaselinesFollowLeadingAndParagraphs) {
    REQUIRE_LIBERATION();
    Layouts layout;
    psd::CharacterStyle fixed = sans(20);
    fixed.autoLeading = false;
    fixed.leading = 30;
    psd::ParagraphStyle spaced;
    spaced.spaceAfter = 10;
    spaced.spaceBefore = 5;
    psd::ParagraphStyle loose;
    loose.autoLeading = 1.5;
    struct Row {
        const char* what;
        psd::TypeData type;
        std::vector<double> want;
    };
    const std::vector<Row> rows = {
        {"auto leading 1.2", pointText({{u"A\rB\rC", sans(20)}}), {0, 24, 48}},
        {"paragraph's auto leading factor", pointText({{u"A\rB", sans(20)}}, loose), {0, 30}},
        {"absolute leading", pointText({{u"A\rB\rC", fixed}}), {0, 30, 60}},
        {"empty paragraph keeps its line", pointText({{u"A\r\rB", sans(20)}}), {0, 24, 48}},
        {"forced break: no paragraph spacing; CR: space after and before",
         pointText({{u"A\u0003B\rC", sans(20)}}, spaced),
         {0, 24, 24 + 24 + 10 + 5}},
        {"the larger run sets the line's leading",
         pointText({{u"A\rB", sans(20)}, {u"b", sans(40)}, {u"\rC", sans(20)}}),
         {0, 48, 72}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        expectNear(baselines(layout(row.type)), row.want);
    }
}

// Alignment around the origin of point text uses the width up to the last visible character
// without that character's tracking; trailing spaces hang.
TEST(Layout, PointTextAlignsItsVisibleWidthAroundTheOrigin) {
    REQUIRE_LIBERATION();
    Layouts layout;
    // This is the reference width of the untracked word; the bound only checks that real advances
    // were measured.
    const double plain = layout(pointText({{u"Hamburg", sans(20)}})).lines.at(0).width;
    ASSERT_GT(plain, 40);
    psd::CharacterStyle tracked = sans(20);
    tracked.tracking = 100;  // 2 px after each character at 20 px
    // Tracking is in thousandths of an em: 100 / 1000 × 20 = 2 px.
    const double spread = 100 / 1000.0 * 20;
    struct Row {
        int justification;
        std::u16string text;
        psd::CharacterStyle style;
        double width, x0;
    };
    // By these expectations, 0 puts x0 at the origin, 1 ends the line there and 2 centres it.
    // Trailing spaces leave the width unchanged. Of the seven tracked letters only six add their 2
    // px, because the last visible one's tracking is left out, giving plain + 12.
    const std::vector<Row> rows = {
        {0, u"Hamburg", sans(20), plain, 0},
        {2, u"Hamburg", sans(20), plain, -plain / 2},
        {1, u"Hamburg", sans(20), plain, -plain},
        {2, u"Hamburg   ", sans(20), plain, -plain / 2},
        {2, u"Hamburg", tracked, plain + 6 * spread, -(plain + 6 * spread) / 2},
        {5, u"Hamburg", sans(20), plain, -plain / 2},  // justify modes align point text
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.justification);
        psd::ParagraphStyle p;
        p.justification = psd::Justification(row.justification);
        const TextLayout l = layout(pointText({{row.text, row.style}}, p));
        ASSERT_EQ(l.lines.size(), 1u);
        EXPECT_NEAR(l.lines[0].width, row.width, 1e-6);
        EXPECT_NEAR(l.lines[0].x0, row.x0, 1e-6);
        // The first glyph starts exactly at the line's x0.
        EXPECT_NEAR(l.glyphs.at(0).x, row.x0, 1e-6);
    }
}

// Box text: the capitals of the first line touch the box top; lines wrap greedily after spaces;
// a word wider than the box is broken; justified lines fill the box but the paragraph's last.
TEST(Layout, BoxTextWrapsAlignsAndJustifies) {
    REQUIRE_LIBERATION();
    Layouts layout;
    const Face& face = layout.face("LiberationSans");
    // This is the cap height in pixels at 20 px, where the first baseline of box text is expected
    // to fall.
    const double cap = face.capHeight() / face.unitsPerEm() * 20;
    const double twoWords = layout(pointText({{u"aaa bbb", sans(20)}})).lines.at(0).width;

    // Fits "aaa bbb" but not "aaa bbb ccc".
    const psd::TypeData wrapped = boxText({{u"aaa bbb ccc", sans(20)}}, twoWords + 1, 200);
    TextLayout l = layout(wrapped);
    ASSERT_EQ(l.lines.size(), 2u);
    EXPECT_NEAR(l.lines[0].baseline, cap, 1e-6);
    EXPECT_NEAR(l.lines[1].baseline, cap + 24, 1e-6);
    // The first line holds indices 0 to 7, "aaa bbb ", with the hanging space at 7; its width
    // still equals the two words alone.
    EXPECT_EQ(l.lines[0].end, 8u);  // the space after "bbb" hangs on the first line
    EXPECT_EQ(l.lines[1].begin, 8u);
    EXPECT_NEAR(l.lines[0].width, twoWords, 1e-6);

    psd::ParagraphStyle p;
    p.justification = psd::Justification::Centre;
    l = layout(boxText({{u"aaa bbb ccc", sans(20)}}, twoWords + 1, 200, p));
    // Centring splits the unused box width evenly: x0 = (box width − line width) / 2.
    EXPECT_NEAR(l.lines[1].x0, (twoWords + 1 - l.lines[1].width) / 2, 1e-6);

    p.justification = psd::Justification::JustifyLastLeft;
    l = layout(boxText({{u"aaa bbb ccc ddd", sans(20)}}, twoWords + 30, 200, p));
    ASSERT_EQ(l.lines.size(), 2u);
    // The first line is stretched to the box, while the last keeps its natural width at the left
    // edge; JustifyAll below stretches the last line too.
    EXPECT_NEAR(l.lines[0].width, twoWords + 30, 1e-6);
    EXPECT_LT(l.lines[1].width, twoWords + 30 - 1);
    EXPECT_NEAR(l.lines[1].x0, 0, 1e-6);
    p.justification = psd::Justification::JustifyAll;
    l = layout(boxText({{u"aaa bbb ccc ddd", sans(20)}}, twoWords + 30, 200, p));
    EXPECT_NEAR(l.lines[1].width, twoWords + 30, 1e-6);

    // Indents: start indent on every line, first-line indent on the first, end indent narrows.
    psd::ParagraphStyle indented;
    indented.startIndent = 10;
    indented.firstLineIndent = 5;
    // The first line starts at 10 + 5 = 15 and still has twoWords + 1 for text, so "aaa bbb" fits;
    // later lines start at 10.
    l = layout(boxText({{u"aaa bbb ccc", sans(20)}}, twoWords + 1 + 15, 200, indented));
    ASSERT_EQ(l.lines.size(), 2u);
    EXPECT_NEAR(l.lines[0].x0, 15, 1e-6);
    EXPECT_NEAR(l.lines[1].x0, 10, 1e-6);
    indented.endIndent = 10;
    // The end indent takes 10 more from every line, so the text no longer fits on two lines.
    EXPECT_EQ(layout(boxText({{u"aaa bbb ccc", sans(20)}}, twoWords + 1 + 15, 200, indented))
                  .lines.size(),
              3u);

    // A word wider than the box: broken before the character that does not fit.
    l = layout(boxText({{u"abcdefghij", sans(20)}}, 45, 500));
    ASSERT_GT(l.lines.size(), 2u);
    for (const auto& line : l.lines) EXPECT_LE(line.width, 45 + 1e-6);
    EXPECT_EQ(l.lines.back().end, 10u);
}

TEST(Layout, TextBelowTheBoxIsNotDrawn) {
    REQUIRE_LIBERATION();
    Layouts layout;
    // A 100 px box holds all three lines, so nothing is noted.
    const TextLayout all = layout(boxText({{u"A\rB\rC", sans(20)}}, 100, 100));
    EXPECT_EQ(all.lines.size(), 3u);
    EXPECT_TRUE(all.notes.empty());
    // Room for the first two lines and their descent only.
    const TextLayout cut =
        layout(boxText({{u"A\rB\rC", sans(20)}}, 100, all.lines[1].baseline + 5));
    EXPECT_EQ(cut.lines.size(), 2u);
    for (const auto& g : cut.glyphs) EXPECT_LT(g.y, all.lines[2].baseline - 1);
    EXPECT_FALSE(cut.notes.empty());
}

// Box text that does not fit says how many of its lines show, wrapped lines and the hidden
// paragraphs' lines counted, at the size the Character panel shows: the largest run's, through
// the transform and the document's resolution.
TEST(Layout, OverflowingBoxTextSaysHowManyLinesShow) {
    REQUIRE_LIBERATION();
    Layouts layout;
    const TextLayout all = layout(boxText({{u"A\rB\rC", sans(20)}}, 100, 100));
    ASSERT_EQ(all.lines.size(), 3u);
    // Heights 5 px under the second or first baseline leave room for two lines or one, each with
    // its descent; a 5 px height is expected to show none.
    const double twoLines = all.lines[1].baseline + 5, oneLine = all.lines[0].baseline + 5;
    // This is the natural width of "aaa bbb"; a box 1 px narrower cannot hold it.
    const double narrow = layout(boxText({{u"aaa bbb", sans(20)}}, 1000, 100)).lines[0].width;
    struct Case {
        const char* what;
        std::vector<RunSpec> runs;
        double width, height;
        double scale, resolution;
        const char* note;
    };
    // The size reported is the largest run's, 30 pt in the mixed case, scaled by the transform and
    // converted at the resolution: 20 × 1.5 × 72 / 300 = 7.2 pt.
    const Case cases[] = {
        {"two of three",
         {{u"A\rB\rC", sans(20)}},
         100,
         twoLines,
         1,
         72,
         "at 20 pt only 2 of 3 lines fit the text box; Photoshop hides the rest too"},
        {"one of three",
         {{u"A\rB\rC", sans(20)}},
         100,
         oneLine,
         1,
         72,
         "at 20 pt only 1 of 3 lines fits the text box; Photoshop hides the rest too"},
        {"none",
         {{u"A\rB\rC", sans(20)}},
         100,
         5,
         1,
         72,
         "at 20 pt none of the 3 lines fits the text box; Photoshop hides them too"},
        {"a single line",
         {{u"A", sans(20)}},
         100,
         5,
         1,
         72,
         "at 20 pt the text's one line does not fit the text box; Photoshop hides it too"},
        // "aaa bbb aaa" wraps to three lines, of which the box shows one; the hidden
        // paragraph wraps to two.
        {"wrapped",
         {{u"aaa bbb aaa\raaa bbb", sans(20)}},
         narrow - 1,
         oneLine,
         1,
         72,
         "at 20 pt only 1 of 5 lines fits the text box; Photoshop hides the rest too"},
        {"largest run",
         {{u"A\r", sans(10)}, {u"B\rC", sans(30)}},
         100,
         5,
         1,
         72,
         "at 30 pt none of the 3 lines fits the text box; Photoshop hides them too"},
        {"scaled, 300 ppi",
         {{u"A\rB\rC", sans(20)}},
         100,
         5,
         1.5,
         300,
         "at 7.2 pt none of the 3 lines fits the text box; Photoshop hides them too"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psd::TypeData type = boxText(c.runs, c.width, c.height);
        // Entries 0 and 3 are the transform's diagonal, so both axes scale by c.scale.
        type.transform[0] = type.transform[3] = c.scale;
        type.resolution = c.resolution;
        const TextLayout l = layout(type);
        // Exactly one note is expected, word for word; its wording differs for several lines, one
        // line, none and a single-line text.
        EXPECT_EQ(l.notes, std::vector<std::string>{c.note});
    }
}

// Character attributes that move or resize glyphs, not lines.
TEST(Layout, CharacterAttributesMoveGlyphsNotLines) {
    REQUIRE_LIBERATION();
    Layouts layout;
    const TextLayout plain = layout(pointText({{u"abc", sans(20)}}));
    ASSERT_EQ(plain.glyphs.size(), 3u);

    psd::CharacterStyle shifted = sans(20);
    // Layout y grows downward, so a shift of −4 moves glyphs 4 px lower while the line's baseline
    // stays at 0.
    shifted.baselineShift = -4;  // positive is up
    TextLayout l = layout(pointText({{u"abc", shifted}}));
    EXPECT_NEAR(l.glyphs[0].y, plain.glyphs[0].y + 4, 1e-9);
    EXPECT_NEAR(l.lines[0].baseline, 0, 1e-9);

    psd::CharacterStyle caps = sans(20);
    caps.fontCaps = psd::FontCaps::AllCaps;
    const TextLayout upper = layout(pointText({{u"ABC", sans(20)}}));
    l = layout(pointText({{u"abc", caps}}));
    ASSERT_EQ(l.glyphs.size(), 3u);
    // All caps draws lower-case letters with the glyphs of typed capitals and leaves a note.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(l.glyphs[i].glyph, upper.glyphs[i].glyph);
    EXPECT_FALSE(l.notes.empty());

    // Small caps: capitals at the small-cap size for lower-case letters.
    caps.fontCaps = psd::FontCaps::SmallCaps;
    l = layout(pointText({{u"Abc", caps}}));
    // "b" takes "B"'s glyph at 0.7 of its vertical scale, while the capital "A" keeps its full
    // size.
    EXPECT_EQ(l.glyphs[1].glyph, upper.glyphs[1].glyph);
    EXPECT_NEAR(l.glyphs[1].scaleY, upper.glyphs[1].scaleY * 0.7, 1e-12);
    EXPECT_NEAR(l.glyphs[0].scaleY, upper.glyphs[0].scaleY, 1e-12);

    psd::CharacterStyle super = sans(20);
    super.fontBaseline = psd::FontBaseline::Superscript;
    l = layout(pointText({{u"abc", super}}));
    // Superscript raises glyphs by 0.333 × 20 = 6.66 px and narrows them to 0.583 of the plain
    // scale.
    EXPECT_NEAR(l.glyphs[0].y, -20 * 0.333, 1e-9);
    EXPECT_NEAR(l.glyphs[0].scaleX, plain.glyphs[0].scaleX * 0.583, 1e-12);

    psd::CharacterStyle wide = sans(20);
    wide.horizontalScale = 2;
    l = layout(pointText({{u"abc", wide}}));
    // A horizontal scale of 2 doubles every advance, and so the line width.
    EXPECT_NEAR(l.lines[0].width, plain.lines[0].width * 2, 1e-6);

    psd::CharacterStyle underlined = sans(20);
    underlined.underline = true;
    l = layout(pointText({{u"ab ", underlined}, {u"c", sans(20)}}));
    // The rule covers the underlined run with its trailing space and stops where the plain run
    // begins; a positive top lies under the baseline because y grows downward.
    ASSERT_EQ(l.rules.size(), 1u);  // under "ab " only, in one piece
    EXPECT_NEAR(l.rules[0].x0, 0, 1e-9);
    EXPECT_NEAR(l.rules[0].x1, l.glyphs.back().x, 1e-9);  // where "c" starts
    EXPECT_GT(l.rules[0].top, 0);                         // below the baseline
}

// "Metrics" kerning takes the font's own pairs; a metric-compatible stand-in has the named
// font's advances but its own pairs, so none are applied with it.
TEST(Layout, KerningPairsComeFromTheNamedFontOnly) {
    REQUIRE_LIBERATION();
    Layouts layout;
    psd::CharacterStyle kerned = sans(40), unkerned = sans(40);
    unkerned.autoKerning = false;
    const double tight = layout(pointText({{u"AVAV", kerned}})).lines.at(0).width;
    const double loose = layout(pointText({{u"AVAV", unkerned}})).lines.at(0).width;
    // Kerning the AV pairs must narrow the line by more than 2 px, which shows the font has pairs
    // that can be lost.
    EXPECT_LT(tight, loose - 2);

    // The lookup resolves names through the installed catalogue with Liberation metric-compatible
    // substitutes, tells layoutText whether the face is a substitute, and throws CannotRender when
    // a name finds no file.
    const auto fonts = std::make_shared<CatalogueFontSource>(
        fonts::FontCatalogue::read(), metricCompatibleSubstitutes(SubstituteFaces::Liberation));
    FaceCache cache;
    const FaceLookup lookup = [&](const std::string& name) {
        const auto file = fonts->find(name);
        if (!file) throw CannotRender(name);
        return FaceChoice{&cache.open(*file), file->substitute};
    };
    psd::CharacterStyle arial = kerned;
    arial.font = "ArialMT";
    // A real Arial would bring its own pairs, so the check only holds when Arial is missing.
    if (fonts::FontCatalogue::read().hasPostScriptName("ArialMT"))
        GTEST_SKIP() << "Arial itself is installed";
    const TextLayout standIn = layoutText(pointText({{u"AVAV", arial}}), lookup);
    EXPECT_NEAR(standIn.lines.at(0).width, loose, 1e-9);
    ASSERT_EQ(standIn.notes.size(), 1u);
    EXPECT_NE(standIn.notes[0].find("without kerning"), std::string::npos);
}

TEST(Layout, EachFillColourIsCountedOnce) {
    REQUIRE_LIBERATION();
    Layouts layout;
    const psd::TextColor red{1, {1, 0, 0}}, blue{1, {0, 0, 1}};
    const TextLayout l =
        layout(pointText({{u"a", sans(20, red)}, {u"b", sans(20, blue)}, {u"c", sans(20, red)}}));
    // Two reds and a blue make two colour entries, and the two reds share one.
    ASSERT_EQ(l.colors.size(), 2u);
    EXPECT_EQ(l.glyphs[0].color, l.glyphs[2].color);
    EXPECT_NE(l.glyphs[0].color, l.glyphs[1].color);
}

// What the renderer cannot draw as Photoshop would is refused, naming why.
TEST(Layout, RefusesWhatItCannotDrawFaithfully) {
    REQUIRE_LIBERATION();
    Layouts layout;
    const psd::TypeData base = pointText({{u"Text", sans(20)}});
    struct Row {
        const char* reason;
        std::function<void(psd::TypeData&)> change;
    };
    // The degenerate transform has determinant 1 × 0 − 0 × 2 = 0. A zero size must be refused as
    // "cannot be drawn".
    const std::vector<Row> rows = {
        {"vertical text", [](psd::TypeData& d) { d.vertical = true; }},
        {"warped text (warpArc)", [](psd::TypeData& d) { d.warpStyle = "warpArc"; }},
        {"text on a path",
         [](psd::TypeData& d) {
             d.box = true;
             d.boxBounds = {0, -1.6, 150, 17.6};
         }},
        {"the font 'ArialMT' is not installed",
         [](psd::TypeData& d) { d.characterRuns[0].style.font = "ArialMT"; }},
        {"has no glyph for U+4E2D", [](psd::TypeData& d) { d.text = u"\u4E2D\r"; }},
        {"tab characters", [](psd::TypeData& d) { d.text = u"a\tb\r"; }},
        {"right-to-left", [](psd::TypeData& d) { d.text = u"\u05D0\r"; }},
        {"no fill colour", [](psd::TypeData& d) { d.characterRuns[0].style.fill.reset(); }},
        {"without fill", [](psd::TypeData& d) { d.characterRuns[0].style.fillFlag = false; }},
        {"stroked", [](psd::TypeData& d) { d.characterRuns[0].style.strokeFlag = true; }},
        {"degenerate", [](psd::TypeData& d) { d.transform = {1, 0, 2, 0, 0, 0}; }},
        {"no style runs", [](psd::TypeData& d) { d.characterRuns.clear(); }},
        {"cannot be drawn", [](psd::TypeData& d) { d.characterRuns[0].style.size = 0; }},
    };
    // The untouched base lays out, so any refusal below comes from the row's change.
    EXPECT_NO_THROW(layout(base));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        psd::TypeData d = base;
        row.change(d);
        try {
            layout(d);
            ADD_FAILURE() << "not refused";
        } catch (const CannotRender& e) {
            // Only the reason text is matched, anywhere in the message.
            EXPECT_NE(std::string(e.what()).find(row.reason), std::string::npos) << e.what();
        }
    }
}

// Each character maps to one character: ß has no single capital and stays, final sigma becomes Σ,
// and ÿ becomes Ÿ outside Latin-1. Digits, capitals and Chinese are unchanged.
TEST(Layout, UpperCaseCoversTheCasedScripts) {
    const std::vector<std::pair<char32_t, char32_t>> cases = {
        {U'a', U'A'},           {U'z', U'Z'},           {U'A', U'A'},
        {U'1', U'1'},           {U'\u00e9', U'\u00c9'}, {U'\u00ff', U'\u0178'},
        {U'\u0101', U'\u0100'}, {U'\u017e', U'\u017d'}, {U'\u03b1', U'\u0391'},
        {U'\u03c2', U'\u03a3'}, {U'\u0431', U'\u0411'}, {U'\u0451', U'\u0401'},
        {U'\u00df', U'\u00df'}, {U'\u4e2d', U'\u4e2d'}};
    for (const auto& [from, to] : cases)
        EXPECT_EQ(upperCase(from), to) << std::hex << static_cast<unsigned>(from);
}

}  // namespace
}  // namespace typhalor::render
