/*
 * Lays out a styled text layer as positioned glyphs, line records and underline or strikethrough
 * rules, or refuses with CannotRender when the text uses something it does not draw. layoutText
 * builds a Layouter, and its run first checks the layer, then maps every UTF-16 code unit to a
 * character run and a paragraph run. It then decodes the text into code points and splits it into
 * hard lines at CR and U+0003. Each hard line is shaped with HarfBuzz into clusters, one style
 * segment at a time, then wrapped greedily to the box width when the text is box text. Each
 * resulting line is aligned or justified and placed at a baseline that advances by leading and
 * paragraph spacing; once a line's descent passes the box bottom, the remaining lines are only
 * counted for an overflow note. Notes are deduplicated, and fill colours are interned so that
 * glyphs and rules refer to them by index.
 */
#include "render/layout.h"

#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include "render/font_face.h"

namespace typhalor::render {

namespace {

// The paragraph separator in the stored text; hardLines ends both the line and the paragraph here.
constexpr char16_t ParagraphEnd = u'\r';
// Ends a hard line without ending its paragraph, so the next hard line keeps this paragraph's
// style and gets neither space before nor a first-line indent.
constexpr char16_t LineBreak = 0x0003;  // Shift+Return inside a paragraph
// Faux italic: a 12 degree slant (Photoshop's angle is not known).
const double FauxItalicSlant = std::tan(12.0 * 3.14159265358979323846 / 180.0);

// Formats a code point as U+ followed by at least four upper-case hex digits, for the
// missing-glyph message; e.g. 0x41 gives U+0041.
std::string hex(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

// The code points treated as spaces: they form space clusters that hang at line ends, take the
// justification stretch, and are skipped by the missing-glyph check.
bool isSpace(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Characters that draw nothing and need no glyph of the font.
bool isInvisible(char32_t c) {
    // A cluster whose first drawn character matches here gets no glyphs and a zero font advance in
    // shapeSegment, keeping only its tracking.
    return c < 0x20 || c == 0x7F || (c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF ||
           (c >= 0xFE00 && c <= 0xFE0F);
}

// Any match makes shapeSegment refuse the text, since every segment is shaped left to right.
bool isRightToLeft(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
           (c >= 0x1E800 && c <= 0x1EFFF);
}

// Scripts written without spaces, which lines may break between any two characters of.
bool isIdeographic(char32_t c) {
    // Tested on both sides of each cluster boundary in hardLines, so a break is allowed before and
    // after every ideograph.
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x2FFFF);
}

// Characters after which hardLines allows a break, provided the next cluster is neither a space
// nor another of these.
bool isHyphen(char32_t c) {
    return c == u'-' || c == 0x2010 || c == 0x2012 || c == 0x2013 || c == 0x2014;
}

// One code point of the text, with where it came from.
struct CodePoint {
    char32_t c = 0;
    std::size_t unit = 0;   // first code unit
    std::size_t units = 1;  // 1, or 2 for a surrogate pair
};

// Keeps each code point's first code unit, because styles are indexed by code unit. A high
// surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600, covering 2 units. A lone surrogate of either kind becomes U+FFFD covering 1 unit.
std::vector<CodePoint> decode(const std::u16string& text) {
    std::vector<CodePoint> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out.push_back(
                {0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00), i, 2});
            // Skips the low surrogate just consumed.
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back({0xFFFD, i, 1});
        } else {
            out.push_back({u, i, 1});
        }
    }
    return out;
}

// Which run each code unit belongs to; units past the runs' total take the last run.
template <class Style>
std::vector<std::size_t> runIndex(const std::vector<psd::StyledRange<Style>>& runs,
                                  std::size_t units) {
    // Every slot starts at the last run, so units past the runs' total (such as the extra slot run
    // asks for) still get a style; with no runs at all, every slot is 0.
    std::vector<std::size_t> index(units, runs.empty() ? 0 : runs.size() - 1);
    std::size_t pos = 0;
    for (std::size_t r = 0; r < runs.size() && pos < units; ++r) {
        // Clamps each run to the units left, so an oversized length cannot write past the vector;
        // e.g. runs of length 3 and 10 over 5 units give 0,0,0,1,1.
        const std::size_t end = std::min(units, pos + std::min(runs[r].length, units - pos));
        for (; pos < end; ++pos) index[pos] = r;
    }
    return index;
}

// A cluster: the smallest piece of a line that glyphs are drawn for, usually one character.
struct Cluster {
    std::size_t unit = 0, unitEnd = 0;  // code units covered
    char32_t first = 0;                 // its first code point
    bool space = false;                 // only spaces
    bool breakAfter = false;            // a line may end after it
    // Character run index, used later to look up leading, scale, rules and colour.
    std::size_t style = 0;
    double advance = 0;  // font advance, tracking and kerning, text-space pixels
    double trailer = 0;  // the part of `advance` that follows the last glyph (tracking, kerning)
    double size = 0;     // effective em: the run's size, less for small caps and super/subscript
    double rise = 0;     // text-space pixels up from the baseline (super/subscript)
    // The face the segment was shaped with; its metrics give cap height, descent and rule
    // positions during placement.
    const Face* face = nullptr;
    struct Glyph {
        unsigned id = 0;
        double dx = 0, dy = 0;  // from the cluster's pen position; dy up
    };
    std::vector<Glyph> glyphs;
};

// A line before placement: clusters [begin, end) of its hard line.
struct LineSpan {
    // Indexes into the hard line's clusters; begin == end marks an empty line, whose style comes
    // from endUnit.
    std::size_t begin = 0, end = 0;
    // Set in run for the last span of a paragraph-ending hard line; justified paragraphs align
    // this line instead of stretching it, unless they justify all lines.
    bool lastOfParagraph = false;
    std::size_t endUnit = 0;  // the code unit that ends it (CR, U+0003, or the text's end)
};

// The text between two line or paragraph ends, shaped as a whole, which wrap may split into
// several LineSpans.
struct HardLine {
    std::vector<Cluster> clusters;
    std::size_t firstUnit = 0, endUnit = 0;  // endUnit: the CR or U+0003, or the text's end
    // False when the line ends at U+0003, so the next hard line continues the same paragraph.
    bool endsParagraph = true;
    std::size_t paragraph = 0;  // paragraph run of its first unit
};

// Carries one layout through: run fills charRun_, paraRun_ and paragraphs_ before hardLines and
// the placement methods read them, and all output collects in out_.
class Layouter {
public:
    Layouter(const psd::TypeData& type, const FaceLookup& faces, const LayoutOptions& options)
        : type_(type), faces_(faces), options_(options) {}

    TextLayout run();

private:
    void check();
    // Adds each distinct note once, in first-seen order.
    void note(const std::string& text) {
        if (noted_.insert(text).second) out_.notes.push_back(text);
    }
    // The run index comes from runIndex, which stays in range because check refuses texts without
    // character runs.
    const psd::CharacterStyle& style(std::size_t run) const {
        return type_.characterRuns[run].style;
    }
    std::size_t colorOf(const psd::CharacterStyle& s);
    HardLine shape(const std::vector<CodePoint>& cps, std::size_t begin, std::size_t end);
    // The text's hard lines, shaped, with their break opportunities.
    std::vector<HardLine> hardLines(const std::vector<CodePoint>& cps);
    // Aligns (or justifies) one line between lineLeft and right and places its glyphs.
    void alignLine(const HardLine& hl, const LineSpan& span, const psd::ParagraphStyle& para,
                   double lineLeft, double right, double baseline);
    void shapeSegment(HardLine& line, const std::vector<CodePoint>& cps, std::size_t begin,
                      std::size_t end, const std::vector<char32_t>& mapped, bool small);
    std::vector<LineSpan> wrap(const HardLine& line, double available, double firstAvailable);
    double lineLeading(const HardLine& hl, const LineSpan& span) const;
    double firstBaseline(const HardLine& hl, const LineSpan& span) const;
    double lineDescent(const HardLine& hl, const LineSpan& span) const;
    double leadingOf(std::size_t run, const psd::ParagraphStyle& para) const;
    void place(const HardLine& hl, const LineSpan& span, double baseline, double x0,
               double stretch);
    std::string overflowNote(std::size_t shown, std::size_t total) const;

    const psd::TypeData& type_;
    const FaceLookup& faces_;
    const LayoutOptions& options_;
    // One entry per code unit plus one for the text's end, giving that unit's character or
    // paragraph run index.
    std::vector<std::size_t> charRun_, paraRun_;
    // Paragraph styles by run index; run adds a default style when there are no paragraph runs.
    std::vector<psd::ParagraphStyle> paragraphs_;
    TextLayout out_;
    // The notes already added, which note checks to skip duplicates.
    std::set<std::string> noted_;
};

// Refuses, before any shaping, vertical, warped or multi-shape text, path text, empty boxes, texts
// without style runs or longer than the configured limit, and degenerate transforms; rotation or
// skew only adds a note.
void Layouter::check() {
    if (type_.vertical || type_.writingDirection != 0)
        throw CannotRender("vertical text is not drawn by the renderer");
    if (type_.warpStyle != "warpNone")
        throw CannotRender("warped text (" + type_.warpStyle + ") is not drawn by the renderer");
    if (type_.shapeCount != 1)
        throw CannotRender("the text has " + std::to_string(type_.shapeCount) +
                           " text shapes; one was expected");
    if (type_.box) {
        const auto& b = type_.boxBounds;
        // Box text keeps its box at the origin; text on a path has its own box elsewhere.
        if (b[0] != 0 || b[1] != 0)
            throw CannotRender("text on a path (its box does not start at the text origin)");
        // Written negated so that NaN bounds are refused as well.
        if (!(b[2] > b[0]) || !(b[3] > b[1])) throw CannotRender("the text box is empty");
    }
    if (type_.characterRuns.empty()) throw CannotRender("the text has no style runs");
    if (type_.text.size() > options_.maxCharacters)
        throw CannotRender("the text has " + std::to_string(type_.text.size()) +
                           " characters, more than the renderer draws (" +
                           std::to_string(options_.maxCharacters) + ")");
    const auto& t = type_.transform;
    // The 2x2 determinant of the transform; near zero, the text would collapse to a line or a
    // point. The negated test below also refuses NaN.
    const double det = t[0] * t[3] - t[1] * t[2];
    if (!(std::abs(det) > 1e-9)) throw CannotRender("the text transform is degenerate");
    if (t[1] != 0 || t[2] != 0)
        note("rotated or skewed text is drawn by a rule not checked against Photoshop");
}

// Interns a run's fill colour: it returns the index of an equal colour already in out_.colors, or
// appends the colour. It is also where unfilled, stroked or colourless runs are refused, which is
// why shapeSegment calls it before shaping.
std::size_t Layouter::colorOf(const psd::CharacterStyle& s) {
    if (!s.fillFlag) throw CannotRender("text without fill is not drawn by the renderer");
    if (s.strokeFlag) throw CannotRender("stroked characters are not drawn by the renderer");
    if (!s.fill) throw CannotRender("a style run has no fill colour the renderer knows");
    const auto it = std::find(out_.colors.begin(), out_.colors.end(), *s.fill);
    if (it != out_.colors.end()) return static_cast<std::size_t>(it - out_.colors.begin());
    out_.colors.push_back(*s.fill);
    return out_.colors.size() - 1;
}

// Shapes the code points [begin, end) of one hard line into clusters.
HardLine Layouter::shape(const std::vector<CodePoint>& cps, std::size_t begin, std::size_t end) {
    HardLine line;
    // The characters as drawn: all caps and small caps draw capitals.
    std::vector<char32_t> mapped(end - begin);
    // small marks only characters that small caps actually changed: 'a' drawn as 'A' is small,
    // while an 'A' in the text stays full size.
    std::vector<bool> small(end - begin, false);
    for (std::size_t i = begin; i < end; ++i) {
        const char32_t c = cps[i].c;
        // The style is looked up by the code point's first unit.
        const auto& s = style(charRun_[cps[i].unit]);
        char32_t m = c;
        if (s.fontCaps == psd::FontCaps::SmallCaps || s.fontCaps == psd::FontCaps::AllCaps) {
            m = upperCase(c);
            small[i - begin] = s.fontCaps == psd::FontCaps::SmallCaps && m != c;
        }
        mapped[i - begin] = m;
    }
    // Segments of one run and one case size.
    std::size_t i = begin;
    // Each segment is the longest stretch with one character run and one small flag; e.g.
    // small-caps "aB" gives two segments, since 'a' is small and 'B' is not. Each segment is
    // shaped on its own, so kerning and ligatures never cross a segment boundary.
    while (i < end) {
        std::size_t j = i + 1;
        while (j < end && charRun_[cps[j].unit] == charRun_[cps[i].unit] &&
               small[j - begin] == small[i - begin])
            ++j;
        std::vector<char32_t> segment(mapped.begin() + static_cast<std::ptrdiff_t>(i - begin),
                                      mapped.begin() + static_cast<std::ptrdiff_t>(j - begin));
        shapeSegment(line, cps, i, j, segment, small[i - begin]);
        i = j;
    }
    return line;
}

// Shapes code points [begin, end) of one run and case size, whose drawn characters are in mapped
// (indexed from begin), and appends one Cluster per HarfBuzz cluster. It works out the effective
// size, refuses sizes, scales and characters it cannot draw, and notes unverified features before
// shaping.
void Layouter::shapeSegment(HardLine& line, const std::vector<CodePoint>& cps, std::size_t begin,
                            std::size_t end, const std::vector<char32_t>& mapped, bool small) {
    const std::size_t run = charRun_[cps[begin].unit];
    const psd::CharacterStyle& s = style(run);
    if (s.font.empty()) throw CannotRender("a style run names no font");
    // The lookup may return a substitute face; choice.substitute then turns kerning off below.
    const FaceChoice choice = faces_(s.font);
    const Face& face = *choice.face;
    colorOf(s);  // refuses runs without a colour the renderer can draw

    double size = s.size;
    double rise = 0;
    // Small caps and super/subscript scales multiply: size 20 with factors 0.7 and 0.58 gives
    // 8.12, while the rise uses the run's full size.
    if (small) size *= type_.smallCapSize;
    if (s.fontBaseline == psd::FontBaseline::Superscript) {
        rise = s.size * type_.superscriptPosition;
        size *= type_.superscriptSize;
    } else if (s.fontBaseline == psd::FontBaseline::Subscript) {
        // Subscript moves down, so its rise is negative.
        rise = -s.size * type_.subscriptPosition;
        size *= type_.subscriptSize;
    }
    // Checked after scaling, and written so that NaN fails.
    if (!(size > 0) || !std::isfinite(size) || size > 1e5)
        throw CannotRender("a font size of " + std::to_string(s.size) + " cannot be drawn");
    if (!(s.horizontalScale > 0) || !(s.verticalScale > 0) || s.horizontalScale > 100 ||
        s.verticalScale > 100)
        throw CannotRender("a horizontal or vertical scale out of range");
    if (s.fauxBold) note("faux bold is drawn by a rule not checked against Photoshop");
    if (s.fauxItalic) note("faux italic is drawn by a rule not checked against Photoshop");
    if (s.fontCaps == psd::FontCaps::SmallCaps)
        note("small caps are drawn by a rule not checked against Photoshop");
    if (s.fontCaps == psd::FontCaps::AllCaps)
        note("all caps are drawn by a rule not checked against Photoshop");
    if (s.fontBaseline != psd::FontBaseline::Normal)
        note("superscript and subscript are drawn by a rule not checked against Photoshop");
    if (s.horizontalScale != 1 || s.verticalScale != 1)
        note("horizontal and vertical scale are drawn by a rule not checked against Photoshop");
    if (s.underline) note("underlines are drawn by a rule not checked against Photoshop");
    if (s.strikethrough) note("strikethrough is drawn by a rule not checked against Photoshop");
    if (s.kerning != 0) note("manual kerning is drawn by a rule not checked against Photoshop");

    // Every drawn character is checked before the buffer is built; spaces and invisible characters
    // need no glyph.
    for (std::size_t k = begin; k < end; ++k) {
        const char32_t c = mapped[k - begin];
        if (c == u'\t') throw CannotRender("tab characters (tab stops are not laid out)");
        if (isRightToLeft(c)) throw CannotRender("right-to-left text is not drawn by the renderer");
        if (!isInvisible(c) && !isSpace(c) && !face.hasGlyph(c))
            throw CannotRender("the font '" + s.font + "' has no glyph for " + hex(c) +
                               "; Photoshop would take it from another font");
    }

    hb_buffer_t* buffer = hb_buffer_create();
    std::unique_ptr<hb_buffer_t, void (*)(hb_buffer_t*)> guard(buffer, hb_buffer_destroy);
    // Each character's cluster value is its index into cps, so output clusters map straight back
    // to cps, and to mapped through k - begin.
    for (std::size_t k = begin; k < end; ++k)
        hb_buffer_add(buffer, mapped[k - begin], static_cast<unsigned>(k));
    hb_buffer_set_content_type(buffer, HB_BUFFER_CONTENT_TYPE_UNICODE);
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    // Monotone characters keeps cluster values ascending in left-to-right output, which the walk
    // below needs in order to end each cluster at the next cluster's first index.
    hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_buffer_guess_segment_properties(buffer);
    // Guessing the segment properties may set another direction, so left to right is set again
    // afterwards.
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    // Font kerning needs the option, the run's auto kerning and a face that is not a substitute.
    const bool kern = options_.fontKerning && s.autoKerning && !choice.substitute;
    if (s.autoKerning && choice.substitute)
        note("'" + s.font + "' is drawn in a metric-compatible face, without kerning pairs");
    // Each feature covers the whole buffer; a value of 0 turns off a feature the font would
    // otherwise apply.
    const hb_feature_t features[] = {
        {HB_TAG('k', 'e', 'r', 'n'), kern ? 1u : 0u, HB_FEATURE_GLOBAL_START,
         HB_FEATURE_GLOBAL_END},
        {HB_TAG('l', 'i', 'g', 'a'), s.ligatures ? 1u : 0u, HB_FEATURE_GLOBAL_START,
         HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'l', 'i', 'g'), s.ligatures ? 1u : 0u, HB_FEATURE_GLOBAL_START,
         HB_FEATURE_GLOBAL_END},
        {HB_TAG('d', 'l', 'i', 'g'), s.discretionaryLigatures ? 1u : 0u, HB_FEATURE_GLOBAL_START,
         HB_FEATURE_GLOBAL_END},
    };
    hb_shape(face.hb(), buffer, features, sizeof features / sizeof features[0]);

    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    // Positions are scaled by size / unitsPerEm: size 24 on a 1000-unit em gives 0.024 px per
    // unit, so an x_advance of 500 is 12 px at horizontal scale 1.
    const double unit = size / face.unitsPerEm();
    const double sx = unit * s.horizontalScale, sy = unit * s.verticalScale;
    // Tracking and manual kerning are thousandths of the run's em, after each character.
    const double perCharacter = (s.tracking + s.kerning) / 1000.0 * s.size;

    // Glyphs by cluster; a cluster spans the code points up to the next cluster's first.
    std::size_t g = 0;
    // Groups consecutive glyphs that share a cluster value; the cluster covers code points from
    // that value up to the next cluster's value, or up to end for the last cluster. An 'fi'
    // ligature at k with the next cluster at k+2 covers both characters and gets two characters'
    // tracking.
    while (g < count) {
        const std::size_t first = info[g].cluster;
        std::size_t h = g;
        while (h < count && info[h].cluster == first) ++h;
        const std::size_t next = h < count ? info[h].cluster : end;
        Cluster cl;
        cl.unit = cps[first].unit;
        cl.unitEnd = next < cps.size() ? cps[next].unit : cps.back().unit + cps.back().units;
        // unitEnd is the first code unit after the cluster; for the segment's last cluster it is
        // taken from the last code point, so the second unit of a surrogate pair is included.
        if (next >= end) cl.unitEnd = cps[end - 1].unit + cps[end - 1].units;
        cl.first = cps[first].c;
        cl.space = true;
        // A cluster counts as a space only if every code point in it is a space.
        for (std::size_t k = first; k < next; ++k) cl.space = cl.space && isSpace(cps[k].c);
        cl.style = run;
        cl.size = size;
        cl.rise = rise;
        cl.face = &face;
        double pen = 0;
        for (std::size_t k = g; k < h; ++k) {
            // An invisible first character means the cluster gets no glyphs, though pen still sums
            // the advances until it is reset below.
            if (!isInvisible(mapped[first - begin]))
                cl.glyphs.push_back(
                    {info[k].codepoint, pen + pos[k].x_offset * sx, pos[k].y_offset * sy});
            pen += pos[k].x_advance * sx;
        }
        // An invisible cluster takes no font width, only the tracking added next.
        if (isInvisible(mapped[first - begin])) pen = 0;
        // Tracking is charged per code point, so a ligature keeps its characters' spacing; trailer
        // is kept separately so that line widths can exclude it at the last visible character.
        cl.trailer = perCharacter * static_cast<double>(next - first);
        cl.advance = pen + cl.trailer;
        line.clusters.push_back(std::move(cl));
        g = h;
    }
}

// Greedy wrapping: a line takes clusters while its visible width fits; it ends after the last
// break opportunity that fits, or, when a single word is wider than the box, before the cluster
// that does not fit.
std::vector<LineSpan> Layouter::wrap(const HardLine& line, double available,
                                     double firstAvailable) {
    std::vector<LineSpan> spans;
    const auto& cl = line.clusters;
    std::size_t start = 0;
    bool first = true;
    // Loops while clusters remain, plus once more for an empty hard line, which still yields one
    // empty span so that the line takes vertical space.
    while (start < cl.size() || spans.empty()) {
        if (start >= cl.size()) {
            spans.push_back({start, start});
            break;
        }
        // The first span uses firstAvailable, the width less the first-line indent; the epsilon
        // lets a line exactly as wide as the room fit despite rounding.
        const double limit = (first ? firstAvailable : available) + 1e-6;
        double x = 0;
        std::size_t lastBreak = SIZE_MAX;
        std::size_t end = cl.size();
        for (std::size_t i = start; i < cl.size(); ++i) {
            x += cl[i].advance;
            // Only a visible cluster can overflow, and its own trailing tracking is not counted; i
            // > start puts at least one cluster on every line, so the loop always advances. With
            // 100 px of room and words of 60 and 50 px around a 5 px space, the second word passes
            // the limit and the line ends after the space.
            if (!cl[i].space && x - cl[i].trailer > limit && i > start) {
                // Without an earlier break opportunity, the word is cut before the cluster that
                // did not fit.
                end = lastBreak != SIZE_MAX ? lastBreak + 1 : i;
                break;
            }
            if (cl[i].breakAfter) lastBreak = i;
        }
        // Spaces after the break stay on the line they follow (they hang).
        while (end < cl.size() && cl[end].space) ++end;
        spans.push_back({start, end});
        start = end;
        first = false;
    }
    return spans;
}

// Auto leading scales the run's size by the paragraph factor (size 10 with factor 1.2 gives 12);
// otherwise the run's fixed leading is used.
double Layouter::leadingOf(std::size_t run, const psd::ParagraphStyle& para) const {
    const auto& s = style(run);
    return s.autoLeading ? s.size * para.autoLeading : s.leading;
}

// A line's leading is the largest leading among its clusters.
double Layouter::lineLeading(const HardLine& hl, const LineSpan& span) const {
    const auto& para = paragraphs_[hl.paragraph];
    // An empty line uses the run of the unit that ends it; charRun_ has an entry for text.size(),
    // so this also works at the text's end.
    if (span.begin == span.end) return leadingOf(charRun_[span.endUnit], para);
    double leading = 0;
    for (std::size_t i = span.begin; i < span.end; ++i)
        leading = std::max(leading, leadingOf(hl.clusters[i].style, para));
    return leading;
}

// Box text: the first baseline lies a cap height below the box top (the tallest on the line).
double Layouter::firstBaseline(const HardLine& hl, const LineSpan& span) const {
    double h = 0;
    // Cap height is converted from font units with the run's full size, not the small-caps or
    // super/subscript size; an empty line whose run names no font gives 0.
    if (span.begin == span.end) {
        const auto& s = style(charRun_[span.endUnit]);
        if (!s.font.empty()) {
            const Face& f = *faces_(s.font).face;
            h = f.capHeight() / f.unitsPerEm() * s.size;
        }
        return h;
    }
    for (std::size_t i = span.begin; i < span.end; ++i) {
        const Cluster& c = hl.clusters[i];
        h = std::max(h, c.face->capHeight() / c.face->unitsPerEm() * style(c.style).size);
    }
    return h;
}

// The deepest descent on the line, in pixels; descender is negative in font units, hence the sign
// flip: -200 on a 1000-unit em at size 30 gives 6. Empty lines give 0.
double Layouter::lineDescent(const HardLine& hl, const LineSpan& span) const {
    double d = 0;
    for (std::size_t i = span.begin; i < span.end; ++i) {
        const Cluster& c = hl.clusters[i];
        d = std::max(d, -c.face->descender() / c.face->unitsPerEm() * style(c.style).size);
    }
    return d;
}

// Emits glyphs for the span from pen x0, widening spaces by stretch, and builds underline and
// strikethrough rules over the visible part. y grows downward, so glyph dy and rule centres, which
// are measured upward, are subtracted from the baseline.
void Layouter::place(const HardLine& hl, const LineSpan& span, double baseline, double x0,
                     double stretch) {
    double pen = x0;
    // Trailing spaces draw nothing and carry no underline.
    std::size_t visibleEnd = span.end;
    while (visibleEnd > span.begin && hl.clusters[visibleEnd - 1].space) --visibleEnd;
    for (std::size_t i = span.begin; i < span.end; ++i) {
        const Cluster& c = hl.clusters[i];
        const psd::CharacterStyle& s = style(c.style);
        const std::size_t color = colorOf(s);
        const double unit = c.size / c.face->unitsPerEm();
        const double sx = unit * s.horizontalScale, sy = unit * s.verticalScale;
        // Baseline shift and rise both move the text up, so both are subtracted.
        const double y = baseline - s.baselineShift - c.rise;
        for (const auto& g : c.glyphs)
            out_.glyphs.push_back({c.face, g.id, pen + g.dx, y - g.dy, sx, sy,
                                   s.fauxItalic ? FauxItalicSlant : 0.0, s.fauxBold, color});
        double advance = c.advance;
        // Spaces before the last visible cluster take the justification stretch.
        if (c.space && i < visibleEnd) advance += stretch;
        if (i < visibleEnd) {
            const auto rule = [&](double centre, double thickness) {
                // Thickness is in font units; the max keeps a rule at least half a pixel thick,
                // since 0.5/sy font units become 0.5 px after scaling by sy. half is half the
                // resulting pixel thickness.
                const double half = std::max(thickness, 1.0 / sy * 0.5) * sy / 2;
                const double yc = y - centre * sy;
                // On the last visible cluster, the rule stops before that cluster's trailing
                // tracking.
                const double x1 = pen + (i + 1 == visibleEnd ? advance - c.trailer : advance);
                // Joined with the previous piece of the same rule where they meet.
                if (!out_.rules.empty()) {
                    Rule& r = out_.rules.back();
                    // Pieces merge only when colour and vertical extent match and the previous
                    // piece ends where this one starts, so runs of another size or colour keep
                    // separate rules.
                    if (r.color == color && std::abs(r.x1 - pen) < 1e-9 &&
                        std::abs(r.top - (yc - half)) < 1e-9 &&
                        std::abs(r.bottom - (yc + half)) < 1e-9) {
                        r.x1 = x1;
                        return;
                    }
                }
                out_.rules.push_back({pen, x1, yc - half, yc + half, color});
            };
            if (s.underline) rule(c.face->underlinePosition(), c.face->underlineThickness());
            // The strikeout position is taken as the stroke's top edge, so half the thickness is
            // subtracted to get its centre.
            if (s.strikethrough)
                rule(c.face->strikeoutPosition() - c.face->strikeoutThickness() / 2,
                     c.face->strikeoutThickness());
        }
        pen += advance;
    }
}

std::vector<HardLine> Layouter::hardLines(const std::vector<CodePoint>& cps) {
    // Split at CR (paragraph end) and U+0003 (line break). The CR that ends the text makes no
    // empty line after it.
    const std::u16string& text = type_.text;
    std::vector<HardLine> lines;
    std::size_t start = 0;
    // Runs one step past the last code point, so the text's end closes the final line like a
    // separator. "ab\r" gives one line and "ab\r\r" gives two, the second empty; an empty text, or
    // one ending in U+0003, still gives a final empty line.
    for (std::size_t i = 0; i <= cps.size(); ++i) {
        const bool atEnd = i == cps.size();
        if (!atEnd && cps[i].c != ParagraphEnd && cps[i].c != LineBreak) continue;
        if (atEnd && start == i && !lines.empty() && lines.back().endsParagraph) break;
        // Empty lines get no clusters but still carry their units and a paragraph.
        HardLine hl = start < i ? shape(cps, start, i) : HardLine{};
        hl.firstUnit = start < cps.size() ? cps[start].unit : text.size();
        hl.endUnit = atEnd ? text.size() : cps[i].unit;
        hl.endsParagraph = atEnd || cps[i].c == ParagraphEnd;
        // Takes the paragraph run of the line's first unit; the next line then overrides it after
        // a U+0003, so a forced line break never changes the paragraph style.
        hl.paragraph = paraRun_[std::min(hl.firstUnit, text.size())];
        if (!lines.empty() && !lines.back().endsParagraph) hl.paragraph = lines.back().paragraph;
        // Break opportunities: after the last of a row of spaces, after a hyphen that a letter
        // follows, and around ideographs.
        auto& cl = hl.clusters;
        for (std::size_t k = 0; k + 1 < cl.size(); ++k) {
            const char32_t a = cl[k].first, b = cl[k + 1].first;
            // Only pairs within one hard line are checked, so the last cluster never gets
            // breakAfter. In "a - b", breaks come after each space but not after the hyphen, which
            // a space follows; in "x-y", a break comes after the hyphen.
            cl[k].breakAfter = (cl[k].space && !cl[k + 1].space) ||
                               (isHyphen(a) && !cl[k + 1].space && !isHyphen(b)) ||
                               isIdeographic(a) || isIdeographic(b);
        }
        lines.push_back(std::move(hl));
        start = i + 1;
    }
    return lines;
}

void Layouter::alignLine(const HardLine& hl, const LineSpan& span, const psd::ParagraphStyle& para,
                         double lineLeft, double right, double baseline) {
    const bool box = type_.box;
    // Width to the end of the last visible character, without its tracking.
    double width = 0, x = 0;
    std::size_t lastVisible = span.begin;
    bool anyVisible = false;
    // width reaches the end of the last non-space cluster less its trailer, so trailing spaces and
    // the final tracking do not affect alignment; e.g. advances 10 and 12 (trailer 1) followed by
    // a 4 px space give a width of 21.
    for (std::size_t i = span.begin; i < span.end; ++i) {
        const Cluster& c = hl.clusters[i];
        x += c.advance;
        if (!c.space) {
            width = x - c.trailer;
            lastVisible = i;
            anyVisible = true;
        }
    }
    using J = psd::Justification;
    J align = para.justification;
    double stretch = 0;
    // Values from JustifyLastLeft onward are handled as justified forms.
    if (static_cast<int>(align) >= static_cast<int>(J::JustifyLastLeft)) {
        // Justified box lines: the extra room goes to the spaces between words. The
        // paragraph's last line is aligned instead, unless all lines are justified.
        if (box && anyVisible && (align == J::JustifyAll || !span.lastOfParagraph)) {
            std::size_t count = 0;
            // Counts the spaces after the line's first cluster and before its last visible one.
            for (std::size_t i = span.begin + 1; i < lastVisible; ++i)
                if (hl.clusters[i].space) ++count;
            // E.g. 200 px of room, a width of 170 and 3 spaces give 10 px per space and a width of
            // 200.
            const double extra = (right - lineLeft) - width;
            if (extra > 0 && count > 0) {
                stretch = extra / static_cast<double>(count);
                width += extra;
            }
        }
        // After stretching, each justified form aligns like its last-line setting; the rest align
        // left, which a fully stretched line fills anyway.
        align = align == J::JustifyLastRight    ? J::Right
                : align == J::JustifyLastCentre ? J::Centre
                                                : J::Left;
    }
    double x0 = lineLeft;
    if (align == J::Right)
        x0 = right - width;
    else if (align == J::Centre)
        x0 = (lineLeft + right) / 2 - width / 2;
    place(hl, span, baseline, x0, stretch);
    // Records the line's code-unit range, baseline, start and drawn width; an empty line uses its
    // first unit for both ends.
    out_.lines.push_back({span.begin < span.end ? hl.clusters[span.begin].unit : hl.firstUnit,
                          span.begin < span.end ? hl.clusters[span.end - 1].unitEnd : hl.firstUnit,
                          baseline, x0, width});
}

// Appends to paragraphs_ and moves out_ away at the end; layoutText calls it once on a fresh
// Layouter.
TextLayout Layouter::run() {
    check();
    const std::u16string& text = type_.text;
    // One extra slot, so an empty line at the text's end still finds its runs.
    charRun_ = runIndex(type_.characterRuns, text.size() + 1);
    paraRun_ = runIndex(type_.paragraphRuns, text.size() + 1);
    for (const auto& p : type_.paragraphRuns) paragraphs_.push_back(p.style);
    if (paragraphs_.empty()) {
        paragraphs_.emplace_back();
        // With no paragraph runs, every unit uses the default style just added.
        std::fill(paraRun_.begin(), paraRun_.end(), 0);
    }
    const std::vector<HardLine> lines = hardLines(decode(text));

    const bool box = type_.box;
    // Point text has no bounds, so left and right are just the indents around 0 and each hard line
    // stays one span; right-aligned point text ends at x = -endIndent.
    const double boxLeft = box ? type_.boxBounds[0] : 0, boxRight = box ? type_.boxBounds[2] : 0;
    const double boxTop = box ? type_.boxBounds[1] : 0, boxBottom = box ? type_.boxBounds[3] : 0;
    double baseline = 0;
    bool firstLine = true;
    bool paragraphStart = true;
    double pendingSpace = 0;  // space after the previous paragraph and before this one
    bool overflow = false;
    std::size_t hidden = 0;  // lines below the box
    for (const HardLine& hl : lines) {
        const psd::ParagraphStyle& para = paragraphs_[hl.paragraph];
        // The first-line indent narrows only the first span of a paragraph's first hard line.
        const double first = paragraphStart ? para.firstLineIndent : 0;
        const double left = boxLeft + para.startIndent, right = boxRight - para.endIndent;
        if (overflow) {
            // Below the box: only counted, for the note, as Photoshop hides these lines too.
            hidden += wrap(hl, right - left, right - left - first).size();
            paragraphStart = hl.endsParagraph;
            continue;
        }
        if (para.leadingType != 0 && lines.size() > 1)
            note(
                "a leading type other than the usual one is drawn by a rule not checked "
                "against Photoshop");
        std::vector<LineSpan> spans;
        if (box) {
            spans = wrap(hl, right - left, right - left - first);
            if (spans.size() > 1 && (para.autoHyphenate || para.everyLineComposer))
                note(std::string("line breaks may differ from Photoshop's: the paragraph ") +
                     (para.everyLineComposer ? "uses the every-line composer"
                                             : "allows hyphenation"));
        } else {
            spans.push_back({0, hl.clusters.size()});
        }
        for (std::size_t li = 0; li < spans.size(); ++li) {
            LineSpan& span = spans[li];
            span.endUnit = hl.endUnit;
            span.lastOfParagraph = hl.endsParagraph && li + 1 == spans.size();
            const bool lineStart = paragraphStart && li == 0;
            // For box text, the first baseline sits a cap height below the box top; for point text
            // it is 0. Later lines add leading, and a paragraph's first line also adds the
            // previous paragraph's space after and its own space before: leading 14, space after 6
            // and space before 4 place it 24 below.
            if (firstLine) {
                baseline = box ? boxTop + firstBaseline(hl, span) : 0;
            } else {
                baseline += lineLeading(hl, span);
                if (lineStart) baseline += pendingSpace + para.spaceBefore;
            }
            // A line overflows when its descent passes the box bottom; it and the rest of this
            // hard line's spans are counted as hidden, and later hard lines are only counted.
            if (box && baseline + lineDescent(hl, span) > boxBottom + 1e-6) {
                overflow = true;
                hidden += spans.size() - li;
                break;
            }
            // The same indent rule as first above, applied to the line's left edge.
            const double indent = li == 0 && paragraphStart ? para.firstLineIndent : 0;
            alignLine(hl, span, para, left + indent, right, baseline);
            firstLine = false;
        }
        paragraphStart = hl.endsParagraph;
        // Space after carries over only across a paragraph end; after U+0003 it resets to 0.
        pendingSpace = hl.endsParagraph ? para.spaceAfter : 0;
    }
    if (overflow) {
        // The lines placed so far are the ones shown.
        out_.overflow = overflowNote(out_.lines.size(), out_.lines.size() + hidden);
        note(out_.overflow);
    }
    return std::move(out_);
}

// How much of the box text shows, at the size it is drawn: the largest run's, as the Character
// panel shows it (in points, through the transform and the document's resolution).
std::string Layouter::overflowNote(std::size_t shown, std::size_t total) const {
    double size = 0;
    for (const auto& run : type_.characterRuns)
        if (run.length > 0) size = std::max(size, run.style.size);
    const auto& t = type_.transform;
    const double ppi =
        type_.resolution > 0 && std::isfinite(type_.resolution) ? type_.resolution : 72.0;
    // hypot(t[2], t[3]) scales the pixel size through the transform, and 72 / ppi converts pixels
    // to points: size 50 at scale 1 and 144 ppi gives 25 pt.
    const double points = size * std::hypot(t[2], t[3]) * 72.0 / ppi;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", std::round(points * 100) / 100);
    std::string pt = buf;
    while (pt.back() == '0') pt.pop_back();
    if (pt.back() == '.') pt.pop_back();
    const std::string at = "at " + pt + " pt ";
    const std::string n = std::to_string(total);
    // With shown 0 and total 3, the note says none of the 3 lines fits.
    if (shown == 0)
        return at +
               (total == 1
                    ? "the text's one line does not fit the text box; Photoshop hides it"
                    : "none of the " + n + " lines fits the text box; Photoshop hides them") +
               " too";
    return at + "only " + std::to_string(shown) + " of " + n + " lines " +
           (shown == 1 ? "fits" : "fit") + " the text box; Photoshop hides the rest too";
}

}  // namespace

// Maps lowercase letters of several alphabets to capitals by fixed offsets, or by parity where
// capitals and lowercase alternate: 'a' becomes 'A' (0x61 - 0x20) and 0x101 becomes 0x100.
// Anything unmatched is returned unchanged, and one character always maps to one, so shape's
// indices stay aligned with cps.
char32_t upperCase(char32_t c) {
    if (c >= u'a' && c <= u'z') return c - 0x20;
    if (c < 0xB5) return c;
    if (c == 0xB5) return 0x39C;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
    if (c == 0xFF) return 0x178;
    // In these blocks, each capital is even and its lowercase form is the next odd code point.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c & 1) ? c - 1 : c;
    // Here the pairing is shifted: capitals are odd and lowercase forms even.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    if (c == 0x17F) return u'S';
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
    if (c == 0x3C2) return 0x3A3;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return (c & 1) ? c - 1 : c;
    if (c >= 0x561 && c <= 0x586) return c - 0x30;
    if (c >= 0x1E00 && c <= 0x1EFF && c != 0x1E9E && !(c >= 0x1E96 && c <= 0x1E9F))
        return (c & 1) ? c - 1 : c;
    return c;
}

TextLayout layoutText(const psd::TypeData& type, const FaceLookup& faces,
                      const LayoutOptions& options) {
    // Builds a fresh Layouter for each call, so no state carries between layouts; CannotRender
    // propagates to the caller.
    return Layouter(type, faces, options).run();
}

}  // namespace typhalor::render
