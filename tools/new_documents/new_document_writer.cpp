/*
 * Turns a NewDocument into the bytes of a layered PSD file with three 8-bit channels.
 * writeDocument first checks the canvas, resolution, composite and every layer's bounds and pixel
 * count. It then flattens the layer tree into a bottom-first record list and writes, in order: the
 * header, the image resources, all layer records followed by all their PackBits channel data, and
 * the PackBits composite. Text layers get a block built by typeTool, whose descriptor carries
 * tab-indented EngineData assembled through EngineText, FontTable and the style-sheet helpers.
 * Invalid input ends in refuse, which throws, so a caller either gets a whole file or an
 * exception.
 */
#include "new_documents/new_document_writer.h"

#include <cmath>
#include <map>

#include "core/byte_writer.h"
#include "core/limits.h"
#include "core/runtime_error.h"
#include "core/utf8.h"
#include "psd/descriptor.h"
#include "psd/engine_data.h"
#include "psd/style_keys.h"

namespace typhalor::psd {
namespace {

// The largest side allowed for the document and for every layer.
constexpr std::uint32_t MaxPsdSide = 30000;

// Every validation failure throws a RuntimeError with this prefix.
[[noreturn]] void refuse(const std::string& what) {
    throw RuntimeError(err::InvalidProcedureCall, "Cannot write the document: " + what);
}

// Appends zero bytes until the count written since start is a multiple of multiple. A length byte
// plus a 14-character name is 15 bytes, so it gets one zero to make 16.
void padTo(ByteWriter& w, std::size_t start, std::size_t multiple) {
    while ((w.size() - start) % multiple != 0) w.u8(0);
}

// ---- EngineData -------------------------------------------------------------------------

// Emits EngineData laid out as Photoshop lays it out: one entry per line, nesting by tabs.
class EngineText {
public:
    // The text grows one line at a time and starts with two newlines before the outer dictionary.
    std::string out = "\n\n";

    // Each opener must be paired with its closer. An opener writes its line at the current depth
    // and then adds a tab; a closer removes the tab before writing, so the brackets line up. For
    // example, openDict("Editor") at depth 2 writes "\t\t/Editor" and "\t\t<<", and the entries
    // inside get three tabs.
    void openDict() { line("<<"), ++depth_; }
    void openDict(const char* key) {
        line(std::string("/") + key);
        openDict();
    }
    void closeDict() { --depth_, line(">>"); }
    void openArray(const char* key) {
        line(std::string("/") + key + " [");
        ++depth_;
    }
    void closeArray() { --depth_, line("]"); }
    void entry(std::string_view key, const std::string& value) {
        line("/" + std::string(key) + " " + value);
    }

    static std::string real(double v) { return engine::formatReal(v); }
    static std::string integer(long long v) { return std::to_string(v); }
    static std::string boolean(bool v) { return v ? "true" : "false"; }
    static std::string string(std::u16string_view s) { return "(" + engine::encodeString(s) + ")"; }
    static std::string reals(std::initializer_list<double> values) {
        std::string s = "[";
        for (double v : values) s += " " + real(v);
        return s + " ]";
    }
    // Each 8-bit channel is divided by 255 and placed after a leading 1.0, so 0x33 becomes 0.2 and
    // 0xFF becomes 1.0 before formatting.
    static std::string color(const Rgb8& c) {
        return "<< /Type 1 /Values [ 1.0 " + real(c.r / 255.0) + " " + real(c.g / 255.0) + " " +
               real(c.b / 255.0) + " ] >>";
    }

private:
    void line(const std::string& s) {
        out += std::string(static_cast<std::size_t>(depth_), '\t') + s + "\n";
    }
    int depth_ = 0;
};

// Index 0 always holds the invisible-character font, so run fonts start at 1. A repeated name
// returns its first index. For example, DejaVuSans then DejaVuSans-Bold get 1 and 2, and a third
// run in DejaVuSans gets 1 again.
struct FontTable {
    std::vector<std::string> names{"AdobeInvisFont"};
    int index(const std::string& name) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return static_cast<int>(i);
        names.push_back(name);
        return static_cast<int>(names.size() - 1);
    }
};

// The value a new style sheet gives each key of the list the editor reads and extends.
std::string styleValue(std::string_view key, int font, double size, const Rgb8& fill) {
    // The map is built once. Any key that is neither in it nor one of Font, FontSize and FillColor
    // throws an InternalError, so every name in StyleSheetKeys needs a value here.
    static const std::map<std::string_view, std::string> fixed{
        {"FauxBold", "false"},
        {"FauxItalic", "false"},
        {"AutoLeading", "true"},
        {"Leading", EngineText::real(0)},
        {"HorizontalScale", EngineText::real(1)},
        {"VerticalScale", EngineText::real(1)},
        {"Tracking", "0"},
        {"AutoKerning", "true"},
        {"Kerning", "0"},
        {"BaselineShift", EngineText::real(0)},
        {"FontCaps", "0"},
        {"FontBaseline", "0"},
        {"Underline", "false"},
        {"Strikethrough", "false"},
        {"Ligatures", "true"},
        {"DLigatures", "false"},
        {"BaselineDirection", "2"},
        {"Tsume", EngineText::real(0)},
        {"StyleRunAlignment", "2"},
        {"Language", "0"},
        {"NoBreak", "false"},
        {"StrokeColor", EngineText::color({0, 0, 0})},
        {"FillFlag", "true"},
        {"StrokeFlag", "false"},
        {"FillFirst", "true"},
        {"YUnderline", "1"},
        {"OutlineWidth", EngineText::real(1)},
        {"CharacterDirection", "0"},
        {"HindiNumbers", "false"},
        {"Kashida", "1"},
        {"DiacriticPos", "2"}};
    if (key == "Font") return EngineText::integer(font);
    if (key == "FontSize") return EngineText::real(size);
    if (key == "FillColor") return EngineText::color(fill);
    const auto it = fixed.find(key);
    if (it == fixed.end())
        throw RuntimeError(err::InternalError,
                           "no value for the style key " + std::string(key) + " in new documents");
    return it->second;
}

// Writes the entries in the order of StyleSheetKeys, one value for each key.
void styleSheetData(EngineText& e, int font, double size, const Rgb8& fill) {
    e.openDict("StyleSheetData");
    for (std::string_view key : StyleSheetKeys) e.entry(key, styleValue(key, font, size, fill));
    e.closeDict();
}

// The same fixed values are used by the Normal RGB paragraph sheet in the resources and by the
// single paragraph run.
void paragraphProperties(EngineText& e) {
    e.openDict("Properties");
    e.entry("Justification", "0");
    e.entry("FirstLineIndent", EngineText::real(0));
    e.entry("StartIndent", EngineText::real(0));
    e.entry("EndIndent", EngineText::real(0));
    e.entry("SpaceBefore", EngineText::real(0));
    e.entry("SpaceAfter", EngineText::real(0));
    e.entry("AutoHyphenate", "true");
    e.entry("HyphenatedWordSize", "6");
    e.entry("PreHyphen", "2");
    e.entry("PostHyphen", "2");
    e.entry("ConsecutiveHyphens", "8");
    e.entry("Zone", EngineText::real(36));
    e.entry("WordSpacing", EngineText::reals({.8, 1, 1.33}));
    e.entry("LetterSpacing", EngineText::reals({0, 0, 0}));
    e.entry("GlyphSpacing", EngineText::reals({1, 1, 1}));
    e.entry("AutoLeading", EngineText::real(1.2));
    e.entry("LeadingType", "0");
    e.entry("Hanging", "false");
    e.entry("Burasagari", "false");
    e.entry("KinsokuOrder", "0");
    e.entry("EveryLineComposer", "false");
    e.closeDict();
}

// Called twice with identical content, under ResourceDict and under DocumentResources. The FontSet
// lists the names in FontTable order, so the integer Font entries of the style sheets point at the
// right face.
void resources(EngineText& e, const char* key, const FontTable& fonts, double normalSize) {
    e.openDict(key);
    e.entry("KinsokuSet", "[ ]");
    e.entry("MojiKumiSet", "[ ]");
    e.entry("TheNormalStyleSheet", "0");
    e.entry("TheNormalParagraphSheet", "0");
    e.openArray("ParagraphSheetSet");
    e.openDict();
    e.entry("Name", EngineText::string(u"Normal RGB"));
    e.entry("DefaultStyleSheet", "0");
    paragraphProperties(e);
    e.closeDict();
    e.closeArray();
    e.openArray("StyleSheetSet");
    e.openDict();
    e.entry("Name", EngineText::string(u"Normal RGB"));
    // The normal sheet uses font 1, the first run's font, when any run font exists, and otherwise
    // the invisible font 0. It is black at 12 pt scaled to the resolution.
    styleSheetData(e, fonts.names.size() > 1 ? 1 : 0, normalSize, {0, 0, 0});
    e.closeDict();
    e.closeArray();
    e.openArray("FontSet");
    for (const auto& name : fonts.names) {
        e.openDict();
        for (std::string_view fontKey : FontSetKeys) {
            if (fontKey == "Name")
                e.entry(fontKey, EngineText::string(utf8ToUtf16(name)));
            else if (fontKey == "FontType")
                // The fonts the samples and the batch use are TrueType; the invisible-character
                // font is a PostScript font.
                e.entry(fontKey, name == "AdobeInvisFont" ? "0" : "1");
            else
                e.entry(fontKey, "0");  // Script, Synthetic
        }
        e.closeDict();
    }
    e.closeArray();
    e.entry("SuperscriptSize", EngineText::real(.583));
    e.entry("SuperscriptPosition", EngineText::real(.333));
    e.entry("SubscriptSize", EngineText::real(.583));
    e.entry("SubscriptPosition", EngineText::real(.333));
    e.entry("SmallCapSize", EngineText::real(.7));
    e.closeDict();
}

// For the poster's Date layer, the 26 characters plus the closing "\r" give a paragraph run of 27
// and style runs of 16 and 11. Its fonts are DejaVuSans at index 1 and DejaVuSans-Bold at index 2.
std::vector<std::uint8_t> engineData(const NewText& t, const std::u16string& text, double ppi) {
    const double scale = ppi / 72.0;  // points to text-space units at an identity transform
    FontTable fonts;
    std::vector<int> runFonts;
    for (const auto& run : t.runs) runFonts.push_back(fonts.index(run.fontPostScriptName));

    EngineText e;
    e.openDict();
    e.openDict("EngineDict");
    e.openDict("Editor");
    // The text ends with "\r", and both run-length arrays count that character.
    e.entry("Text", EngineText::string(text + u"\r"));
    e.closeDict();

    e.openDict("ParagraphRun");
    e.openDict("DefaultRunData");
    e.openDict("ParagraphSheet");
    e.entry("DefaultStyleSheet", "0");
    e.openDict("Properties");
    e.closeDict();
    e.closeDict();
    e.entry("Adjustments", "<< /Axis [ 1.0 0.0 1.0 ] /XY [ 0.0 0.0 ] >>");
    e.closeDict();
    e.openArray("RunArray");
    e.openDict();
    e.openDict("ParagraphSheet");
    e.entry("DefaultStyleSheet", "0");
    paragraphProperties(e);
    e.closeDict();
    e.entry("Adjustments", "<< /Axis [ 1.0 0.0 1.0 ] /XY [ 0.0 0.0 ] >>");
    e.closeDict();
    e.closeArray();
    e.entry("RunLengthArray", "[ " + std::to_string(text.size() + 1) + " ]");
    e.entry("IsJoinable", "1");
    e.closeDict();

    e.openDict("StyleRun");
    e.openDict("DefaultRunData");
    e.openDict("StyleSheet");
    e.openDict("StyleSheetData");
    e.closeDict();
    e.closeDict();
    e.closeDict();
    e.openArray("RunArray");
    for (std::size_t i = 0; i < t.runs.size(); ++i) {
        e.openDict();
        e.openDict("StyleSheet");
        styleSheetData(e, runFonts[i], t.runs[i].sizePoints * scale, t.runs[i].color);
        e.closeDict();
        e.closeDict();
    }
    e.closeArray();
    std::string lengths = "[";
    for (std::size_t i = 0; i < t.runs.size(); ++i)
        lengths += " " + std::to_string(t.runs[i].length + (i + 1 == t.runs.size() ? 1 : 0));
    e.entry("RunLengthArray", lengths + " ]");
    e.entry("IsJoinable", "2");
    e.closeDict();

    e.entry("GridInfo",
            "<< /GridIsOn false /ShowGrid false /GridSize 18.0 /GridLeading 22.0 /GridColor "
            "<< /Type 1 /Values [ 0.0 0.0 0.0 1.0 ] >> /GridLeadingFillColor << /Type 1 /Values "
            "[ 0.0 0.0 0.0 1.0 ] >> /AlignLineHeightToGridFlags false >>");
    e.entry("AntiAlias", "4");
    e.entry("UseFractionalGlyphWidths", "true");

    // Shape type 1 is used for paragraph text with a box and 0 for point text. The same value
    // appears in all three places below.
    const int shape = t.paragraph ? 1 : 0;
    const std::string where =
        t.paragraph ? "/BoxBounds " + EngineText::reals({0, 0, t.boxWidth, t.boxHeight})
                    : "/PointBase " + EngineText::reals({0, 0});
    e.openDict("Rendered");
    e.entry("Version", "1");
    e.openDict("Shapes");
    e.entry("WritingDirection", "0");
    e.openArray("Children");
    e.openDict();
    e.entry("ShapeType", std::to_string(shape));
    e.entry("Procession", "0");
    e.entry("Lines", "<< /WritingDirection 0 /Children [ ] >>");
    e.openDict("Cookie");
    e.openDict("Photoshop");
    e.entry("ShapeType", std::to_string(shape));
    // Dropping everything up to the first space leaves only the bracketed array of the "where"
    // string.
    e.entry(t.paragraph ? "BoxBounds" : "PointBase", where.substr(where.find(' ') + 1));
    e.entry("Base", "<< /ShapeType " + std::to_string(shape) +
                        " /TransformPoint0 [ 1.0 0.0 ] /TransformPoint1 [ 0.0 1.0 ] "
                        "/TransformPoint2 [ 0.0 0.0 ] >>");
    e.closeDict();
    e.closeDict();
    e.closeDict();
    e.closeArray();
    e.closeDict();
    e.closeDict();
    e.closeDict();

    // 12 pt comes to 12 at 72 ppi and 50 at 300 ppi.
    const double normalSize = 12 * scale;
    resources(e, "ResourceDict", fonts, normalSize);
    resources(e, "DocumentResources", fonts, normalSize);
    e.closeDict();
    return {e.out.begin(), e.out.end()};
}

// ---- Type tool descriptor -----------------------------------------------------------------

DescriptorValue enumValue(const char* type, const char* value, bool typeIsCode, bool valueIsCode) {
    DescriptorValue v;
    v.kind = value_kind::Enumerated;
    v.typeId = typeIsCode ? DescriptorId::code(type) : DescriptorId::string(type);
    v.enumValue = valueIsCode ? DescriptorId::code(value) : DescriptorId::string(value);
    return v;
}

DescriptorValue number(FourCC kind, double n, const char* unit = "") {
    DescriptorValue v;
    v.kind = kind;
    v.number = n;
    v.unit = unit;
    return v;
}

// An unnamed object (a single NUL as its name) holding four point-unit numbers, in the order Left,
// Top, Rght, Btom.
DescriptorValue rectangle(const char* classId, double left, double top, double right,
                          double bottom) {
    DescriptorValue v;
    v.kind = value_kind::Object;
    v.object.name = std::u16string(1, u'\0');
    v.object.classId = DescriptorId::string(classId);
    v.object.items = {{DescriptorId::code("Left"), number(value_kind::UnitFloat, left, "#Pnt")},
                      {DescriptorId::code("Top "), number(value_kind::UnitFloat, top, "#Pnt")},
                      {DescriptorId::code("Rght"), number(value_kind::UnitFloat, right, "#Pnt")},
                      {DescriptorId::code("Btom"), number(value_kind::UnitFloat, bottom, "#Pnt")}};
    return v;
}

// Writes, in order: a header with the text transform, the text descriptor, the warp descriptor and
// 16 zero bytes. The checks run before anything is written.
std::vector<std::uint8_t> typeTool(const NewLayer& layer, double ppi) {
    const NewText& t = *layer.text;
    std::u16string text = utf8ToUtf16(t.text);
    // Replacing "\n" with "\r" keeps the UTF-16 length, so the runs still cover the text.
    for (auto& c : text)
        if (c == u'\n') c = u'\r';
    std::size_t total = 0;
    for (const auto& run : t.runs) total += run.length;
    // Run lengths are UTF-16 units. For Date, 16 + 10 equals the 26 characters of the text.
    if (t.runs.empty() || total != text.size())
        refuse("the style runs of layer '" + layer.name + "' cover " + std::to_string(total) +
               " of its " + std::to_string(text.size()) + " characters");
    // The negated comparisons also refuse NaN sizes.
    if (t.paragraph && (!(t.boxWidth > 0) || !(t.boxHeight > 0)))
        refuse("the paragraph text of layer '" + layer.name + "' has no box");
    for (const auto& run : t.runs)
        if (!(run.sizePoints > 0) || run.fontPostScriptName.empty())
            refuse("a style run of layer '" + layer.name + "' has no font or size");

    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    w.u16(1);
    // The matrix has identity scale and a translation of (x, y). The text's own space therefore
    // starts at the baseline point or at the box corner.
    for (double v : {1.0, 0.0, 0.0, 1.0, t.x, t.y}) w.f64(v);
    w.u16(50);
    w.u32(16);

    Descriptor d;
    d.name = std::u16string(1, u'\0');
    d.classId = DescriptorId::code("TxLr");
    DescriptorValue txt;
    txt.kind = value_kind::Text;
    txt.text = text + u'\0';
    // The text's extent in its own space, where (0, 0) is its origin.
    double left = 0, top = 0, right = t.boxWidth, bottom = t.boxHeight;
    // For point text, the bounds are the painted pixels relative to the origin. If the Headline at
    // (60, 130) painted from left 62 and top 88, its bounds would start at left 2 and top −42.
    if (!t.paragraph) {
        left = layer.left - t.x;
        top = layer.top - t.y;
        right = layer.right - t.x;
        bottom = layer.bottom - t.y;
    }
    DescriptorValue index;
    index.kind = value_kind::Integer;
    index.integer = 0;
    DescriptorValue engine;
    engine.kind = value_kind::RawData;
    engine.data = engineData(t, text, ppi);
    d.items = {
        {DescriptorId::code("Txt "), txt},
        {DescriptorId::string("textGridding"), enumValue("textGridding", "None", false, true)},
        {DescriptorId::code("Ornt"), enumValue("Ornt", "Hrzn", true, true)},
        {DescriptorId::code("AntA"), enumValue("Annt", "AnSm", true, true)},
        {DescriptorId::string("bounds"), rectangle("bounds", left, top, right, bottom)},
        {DescriptorId::string("boundingBox"), rectangle("boundingBox", left, top, right, bottom)},
        {DescriptorId::string("TextIndex"), index},
        {DescriptorId::string("EngineData"), engine}};
    // writeDescriptor appends to the same vector that w fills, so the descriptor follows the
    // header bytes directly.
    writeDescriptor(out, d);

    w.u16(1);
    w.u32(16);
    Descriptor warp;
    warp.name = std::u16string(1, u'\0');
    warp.classId = DescriptorId::string("warp");
    warp.items = {
        {DescriptorId::string("warpStyle"), enumValue("warpStyle", "warpNone", false, false)},
        {DescriptorId::string("warpValue"), number(value_kind::Double, 0)},
        {DescriptorId::string("warpPerspective"), number(value_kind::Double, 0)},
        {DescriptorId::string("warpPerspectiveOther"), number(value_kind::Double, 0)},
        {DescriptorId::string("warpRotate"), enumValue("Ornt", "Hrzn", true, true)}};
    writeDescriptor(out, warp);
    w.zeros(16);  // left, top, right, bottom: zero in nearly every document Photoshop writes
    return out;
}

// ---- Layers -------------------------------------------------------------------------------

enum class Record { Layer, GroupStart, GroupEnd };

// Points into the caller's layer tree and stays valid only while that document lives.
struct FlatLayer {
    const NewLayer* layer;
    Record kind;
};

// Photoshop's flat record list runs bottom-most first; a group is its end marker, its
// children, then the group's own record.
void flatten(const std::vector<NewLayer>& topFirst, std::vector<FlatLayer>& out,
             std::size_t depth) {
    // The depth limit is checked before recursing into each level of nested groups.
    if (depth > MaxGroupDepth) refuse("groups are nested too deeply");
    // Walking the top-first list backwards yields bottom-first records. For example, [A, G{B, C},
    // Bg] becomes Bg, G's end marker, C, B, G's own record, A.
    for (auto it = topFirst.rbegin(); it != topFirst.rend(); ++it) {
        if (it->group) {
            out.push_back({&*it, Record::GroupEnd});
            flatten(it->children, out, depth + 1);
            out.push_back({&*it, Record::GroupStart});
        } else {
            out.push_back({&*it, Record::Layer});
        }
    }
}

// The length field counts the data padded to a multiple of 4. A 'luni' block for "Date" holds 4 +
// 8 = 12 bytes and needs no padding.
void taggedBlock(ByteWriter& w, const char* key, const std::vector<std::uint8_t>& data) {
    w.bytes(std::string_view("8BIM")).bytes(std::string_view(key, 4));
    std::vector<std::uint8_t> padded = data;
    while (padded.size() % 4 != 0) padded.push_back(0);
    w.u32(static_cast<std::uint32_t>(padded.size()));
    w.bytes(padded);
}

// One channel's data: compression 1 (PackBits), the row byte counts, then the rows.
std::vector<std::uint8_t> channelData(const std::vector<std::uint8_t>& interleaved,
                                      std::size_t width, std::size_t height, std::size_t components,
                                      std::size_t component) {
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    // An empty layer, including every group record, gets only compression 0 and no rows, which is
    // 2 bytes.
    if (width == 0 || height == 0) {
        w.u16(0);
        return out;
    }
    w.u16(1);
    std::vector<std::vector<std::uint8_t>> rows(height);
    std::vector<std::uint8_t> row(width);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x)
            row[x] = interleaved[(y * width + x) * components + component];
        rows[y] = packBits(row.data(), width);
        // All row byte counts come first and the rows follow. Because sides are at most 30000, a
        // packed row is at most about 30000 + 235 + 1 bytes, so it fits the 16-bit count.
        w.u16(static_cast<std::uint16_t>(rows[y].size()));
    }
    for (const auto& r : rows) w.bytes(r);
    return out;
}

std::string pascalName(const std::string& utf8) {
    // The 8-bit name is for old readers; the full name goes into 'luni'.
    std::string name;
    std::size_t pos = 0;
    // Only printable ASCII is kept and anything else becomes '?'. The name is capped at 255
    // characters so its length fits one byte, which turns "Café Lumen" into "Caf? Lumen".
    while (pos < utf8.size() && name.size() < 255) {
        const char32_t c = nextCodePoint(utf8, pos);
        name += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return name;
}

// The record goes into records and its channel data into channels. writeDocument places all
// channel data after all records, in the same order.
void layerRecord(ByteWriter& records, std::vector<std::uint8_t>& channels, const FlatLayer& f,
                 double ppi) {
    const NewLayer& layer = *f.layer;
    const bool pixels = f.kind == Record::Layer;
    // Group markers get zero bounds, so their channels hold no pixels.
    const std::int32_t top = pixels ? layer.top : 0, left = pixels ? layer.left : 0;
    const std::int32_t bottom = pixels ? layer.bottom : 0, right = pixels ? layer.right : 0;
    const auto width = static_cast<std::size_t>(right - left);
    const auto height = static_cast<std::size_t>(bottom - top);

    records.i32(top).i32(left).i32(bottom).i32(right);
    records.u16(4);
    const std::int16_t ids[] = {-1, 0, 1, 2};
    // Channel id −1 carries component 3 (alpha) of the RGBA bytes, and ids 0 to 2 carry red, green
    // and blue.
    const std::size_t components[] = {3, 0, 1, 2};
    for (int c = 0; c < 4; ++c) {
        const auto data = channelData(layer.rgba, width, height, 4, components[c]);
        records.i16(ids[c]).u32(static_cast<std::uint32_t>(data.size()));
        channels.insert(channels.end(), data.begin(), data.end());
    }
    records.bytes(std::string_view("8BIM"));
    // A group's own record gets the blend key "pass", and every other record gets "norm".
    records.bytes(std::string_view(f.kind == Record::GroupStart ? "pass" : "norm"));
    records.u8(layer.opacity).u8(0);
    // The hidden flag can be set on a layer or on a group's own record, but never on its end
    // marker.
    records.u8(layer.hidden && f.kind != Record::GroupEnd ? 0x02 : 0x00).u8(0);

    // The length field is written as zero and patched once the extra data is complete. The patched
    // value counts only the bytes after the field.
    const std::size_t extraLengthAt = records.size();
    records.u32(0);
    const std::size_t extraStart = records.size();
    records.u32(0);  // no layer mask
    records.u32(0);  // no blending ranges
    // The end marker's name is 14 characters, which takes 15 bytes with its length byte and is
    // padded to 16.
    const std::string shortName =
        f.kind == Record::GroupEnd ? "</Layer group>" : pascalName(layer.name);
    const std::size_t nameStart = records.size();
    records.u8(static_cast<std::uint8_t>(shortName.size())).bytes(shortName);
    padTo(records, nameStart, 4);

    const std::u16string wide =
        f.kind == Record::GroupEnd ? u"</Layer group>" : utf8ToUtf16(layer.name);
    std::vector<std::uint8_t> luni;
    ByteWriter lw(luni);
    lw.u32(static_cast<std::uint32_t>(wide.size()));
    for (char16_t c : wide) lw.u16(c);
    taggedBlock(records, "luni", luni);
    if (f.kind != Record::Layer) {
        std::vector<std::uint8_t> lsct;
        ByteWriter sw(lsct);
        // A group's own record writes 1 plus the "pass" blend key, and the end marker writes 3.
        sw.u32(f.kind == Record::GroupStart ? 1 : 3);
        if (f.kind == Record::GroupStart) sw.bytes(std::string_view("8BIMpass"));
        taggedBlock(records, "lsct", lsct);
    }
    // Only records that carry pixels and have text get a type-tool block.
    if (pixels && layer.text) taggedBlock(records, "TySh", typeTool(layer, ppi));
    records.patch(extraLengthAt, records.size() - extraStart, 4);
}

// Group records are not checked here, but their children are. A zero-size layer must have no pixel
// bytes.
void checkLayers(const std::vector<NewLayer>& layers, const NewDocument& doc) {
    for (const auto& layer : layers) {
        if (layer.group) {
            checkLayers(layer.children, doc);
            continue;
        }
        if (layer.right < layer.left || layer.bottom < layer.top)
            refuse("layer '" + layer.name + "' has a negative size");
        const auto w = static_cast<std::uint64_t>(layer.right - layer.left);
        const auto h = static_cast<std::uint64_t>(layer.bottom - layer.top);
        if (w > MaxPsdSide || h > MaxPsdSide)
            refuse("layer '" + layer.name + "' is larger than a PSD document may be");
        // A 10 × 4 layer needs exactly 160 bytes.
        if (layer.rgba.size() != w * h * 4)
            refuse("layer '" + layer.name + "' has " + std::to_string(layer.rgba.size()) +
                   " pixel bytes for " + std::to_string(w) + " x " + std::to_string(h));
    }
}

}  // namespace

// The row [5, 5, 5, 1, 2] packs to 254, 5 for the run of three, then 1, 1, 2 for the two-byte
// literal.
std::vector<std::uint8_t> packBits(const std::uint8_t* row, std::size_t length) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < length) {
        std::size_t run = 1;
        while (i + run < length && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            out.push_back(static_cast<std::uint8_t>(257 - run));  // -(run - 1)
            out.push_back(row[i]);
            i += run;
            continue;
        }
        // A literal stretch up to the next run of three or more equal bytes.
        std::size_t literal = 1;
        while (i + literal < length && literal < 128) {
            const std::size_t j = i + literal;
            // A literal stops just before three equal bytes so that they start the next run. Pairs
            // stay inside the literal.
            if (j + 2 < length && row[j] == row[j + 1] && row[j] == row[j + 2]) break;
            ++literal;
        }
        out.push_back(static_cast<std::uint8_t>(literal - 1));
        out.insert(out.end(), row + i, row + i + literal);
        i += literal;
    }
    return out;
}

// The order of sections is fixed: header, colour mode data length, image resources, layer and mask
// information, then the composite.
std::vector<std::uint8_t> writeDocument(const NewDocument& doc) {
    if (doc.width == 0 || doc.height == 0 || doc.width > MaxPsdSide || doc.height > MaxPsdSide)
        refuse("a PSD document is 1 to 30000 pixels wide and high, not " +
               std::to_string(doc.width) + " x " + std::to_string(doc.height));
    // The negated test also refuses NaN.
    if (!(doc.ppi >= 1 && doc.ppi <= 30000)) refuse("the resolution is out of range");
    if (doc.composite.size() != std::size_t{doc.width} * doc.height * 3)
        refuse("the composite image has " + std::to_string(doc.composite.size()) + " bytes for " +
               std::to_string(doc.width) + " x " + std::to_string(doc.height));
    checkLayers(doc.layers, doc);
    std::vector<FlatLayer> flat;
    flatten(doc.layers, flat, 0);
    // The record count is written as a signed 16-bit value.
    if (flat.size() > 32767) refuse("too many layers");

    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    // The signature, version 1 and six reserved zeros come first. They are followed by 3 channels,
    // the height, the width, 8 bits and the mode.
    w.bytes(std::string_view("8BPS")).u16(1).zeros(6);
    w.u16(3).u32(doc.height).u32(doc.width).u16(8).u16(3);
    w.u32(0);  // no colour mode data

    // Image resources: the resolution, and the flag that the composite is real.
    std::vector<std::uint8_t> res;
    ByteWriter rw(res);
    const auto resource = [&](std::uint16_t id, const std::vector<std::uint8_t>& data) {
        rw.bytes(std::string_view("8BIM")).u16(id).u16(0);  // empty name, padded to even
        rw.u32(static_cast<std::uint32_t>(data.size())).bytes(data);
        // Each resource's data is padded to an even length.
        if (data.size() % 2) rw.u8(0);
    };
    std::vector<std::uint8_t> resolution;
    ByteWriter resw(resolution);
    // The resolution is 16.16 fixed point, so 72 ppi is 4718592 and 300 ppi is 19660800.
    const auto fixed = static_cast<std::uint32_t>(std::lround(doc.ppi * 65536.0));
    resw.u32(fixed).u16(1).u16(1).u32(fixed).u16(1).u16(1);
    resource(0x03ED, resolution);
    std::vector<std::uint8_t> version;
    ByteWriter vw(version);
    vw.u32(1).u8(1);
    // Two UTF-16 names, each preceded by its length in characters.
    for (const std::u16string name : {u"Typhalor", u"Typhalor"}) {
        vw.u32(static_cast<std::uint32_t>(name.size()));
        for (char16_t c : name) vw.u16(c);
    }
    vw.u32(1);
    resource(0x0421, version);
    w.u32(static_cast<std::uint32_t>(res.size())).bytes(res);

    // Layer and mask information.
    std::vector<std::uint8_t> info;
    ByteWriter iw(info);
    iw.i16(static_cast<std::int16_t>(flat.size()));
    std::vector<std::uint8_t> channels;
    for (const auto& f : flat) layerRecord(iw, channels, f, doc.ppi);
    iw.bytes(channels);
    // The info section is padded so that its length is a multiple of 4.
    padTo(iw, 0, 4);
    // This counts the info length field, the info itself and the 4-byte global mask written below.
    w.u32(static_cast<std::uint32_t>(4 + info.size() + 4));
    w.u32(static_cast<std::uint32_t>(info.size())).bytes(info);
    w.u32(0);  // no global layer mask

    // The composite: PackBits, all row counts first, then the rows channel by channel.
    w.u16(1);
    // The rows are kept until all counts are written, since every count comes first. An 800 × 600
    // composite has 1800 counts, ordered red rows, then green, then blue.
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<std::uint8_t> row(doc.width);
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t y = 0; y < doc.height; ++y) {
            for (std::size_t x = 0; x < doc.width; ++x)
                row[x] = doc.composite[(y * doc.width + x) * 3 + c];
            rows.push_back(packBits(row.data(), row.size()));
            w.u16(static_cast<std::uint16_t>(rows.back().size()));
        }
    }
    for (const auto& r : rows) w.bytes(r);
    return out;
}

}  // namespace typhalor::psd
