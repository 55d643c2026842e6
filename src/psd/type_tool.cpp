/*
 * Reads and rewrites the payload of a TySh block: version checks, a six-number transform, the text
 * descriptor (holding the EngineData text-engine tree), the warp descriptor and 16 bytes of
 * bounds. readText locates these parts and parses EngineData. infoOf turns the parsed tree into
 * per-run reports of font, size in points and colour. applyEdit changes font, size and colour in
 * every run sheet, the run defaults and the normal sheets. written then serialises the tree and
 * splices the new text descriptor between the untouched bytes around it. typeDataOf gathers the
 * full style for a renderer. Text.engineData points into its own layout.text, so each copy or move
 * of a Text is followed by looking that pointer up again.
 */
#include "psd/type_tool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <sstream>

#include "core/byte_reader.h"
#include "core/runtime_error.h"
#include "core/utf8.h"
#include "psd/colour_math.h"
#include "psd/descriptor.h"
#include "psd/engine_data.h"
#include "psd/style_keys.h"
#include "psd/type_data.h"

namespace typhalor::psd {

namespace {

using engine::Value;

// Used when FontSize resolves nowhere, both when reporting sizes and as the old size when leading
// is scaled.
constexpr double DefaultFontSize = 12.0;  // what the text engine assumes when nothing says

// Default stream formatting, six significant digits: 0.01 gives "0.01" and 1296 gives "1296", so
// error messages show sizes without trailing zeros.
std::string shortNumber(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Every refusal of text this code cannot edit uses the single TextNotEditable code, with the
// reason as its message.
[[noreturn]] void notEditable(const std::string& why) {
    throw RuntimeError(TextNotEditable, why);
}

// Where the parts of a TySh payload lie. Offsets are within the payload.
struct Layout {
    // Read from the payload just after the version field; readLayout rejects it if any value is
    // not finite.
    std::array<double, 6> transform{};  // xx xy yx yy tx ty
    // Byte offset of the text descriptor, recorded so written can copy everything before it
    // verbatim.
    std::size_t textStart = 0;          // the text descriptor body
    // Just after the text descriptor; written copies from here on (warp version, warp descriptor,
    // bounds) unchanged.
    std::size_t textEnd = 0;
    std::size_t warpEnd = 0;  // just after the warp descriptor; the bounds follow
    Descriptor text;
    Descriptor warp;
};

// Reads in this order: u16 version (must be 1), six f64 transform values, u16 text version (50),
// u32 descriptor version (16), the text descriptor, u16 warp version, u32 warp descriptor version
// (16), the warp descriptor, then 16 bytes of bounds. Format errors from the reader gain the
// "TySh: " prefix. The refusals are RuntimeErrors, which the FormatError handler lets through
// unchanged.
Layout readLayout(std::span<const std::uint8_t> payload) {
    MemorySource source(payload);
    ByteReader in(source);
    Layout l;
    try {
        const auto version = in.u16();
        if (version != 1)
            notEditable("unsupported type tool version " + std::to_string(version) +
                        " (a legacy text layer?)");
        for (auto& t : l.transform) t = in.f64();
        const auto textVersion = in.u16();
        const auto descriptorVersion = in.u32();
        if (textVersion != 50 || descriptorVersion != 16)
            notEditable("unsupported text data version " + std::to_string(textVersion) + "/" +
                        std::to_string(descriptorVersion) + " (a legacy text layer?)");
        l.textStart = static_cast<std::size_t>(in.position());
        l.text = readDescriptor(in);
        l.textEnd = static_cast<std::size_t>(in.position());
        // The warp version is read only to move past it; no value is refused.
        in.u16();  // warp version
        const auto warpDescriptorVersion = in.u32();
        if (warpDescriptorVersion != 16)
            notEditable("unsupported warp data version " + std::to_string(warpDescriptorVersion));
        l.warp = readDescriptor(in);
        l.warpEnd = static_cast<std::size_t>(in.position());
        // The bounds are not decoded, only required: written copies warpEnd to warpEnd + 16, and
        // this check makes sure those bytes exist.
        in.require(16, "bounds missing");
    } catch (const FormatError& e) {
        throw FormatError("TySh: " + e.description());
    }
    // Checked after reading because verticalScale and the size conversion divide by the
    // transform's lengths; a NaN or infinity would reach stored font sizes.
    for (double t : l.transform)
        if (!std::isfinite(t)) throw FormatError("TySh: transform is not a finite number");
    return l;
}

// A payload's layout plus its parsed EngineData. engineData points into layout.text, and written
// stores the serialised doc through it.
struct Text {
    Layout layout;
    DescriptorValue* engineData = nullptr;
    engine::EngineData doc;
};

// The text descriptor's EngineData; a text layer without one is refused.
DescriptorValue& engineDataOf(Layout& layout) {
    DescriptorValue* data = layout.text.find("EngineData");
    // It must be raw bytes, because engine::parse and engine::check read its data field.
    if (!data || data->kind != value_kind::RawData) notEditable("the text layer has no EngineData");
    return *data;
}

// Runs a reader of EngineData, naming the place in its format errors.
template <class Read>
auto inEngineData(Read read) {
    try {
        // Returns whatever the reader returns, which is void for engine::check.
        return read();
    } catch (const FormatError& e) {
        throw FormatError("TySh / EngineData: " + e.description());
    }
}

// Order matters: the layout must be read before the EngineData value can be found, and that value
// must be found before it can be parsed.
Text readText(std::span<const std::uint8_t> payload) {
    Text t;
    t.layout = readLayout(payload);
    t.engineData = &engineDataOf(t.layout);
    t.doc = inEngineData([&] { return engine::parse(t.engineData->data); });
    return t;
}

// Only an enumerated Ornt whose value is Vrtc counts as vertical; a missing key or any other type
// means horizontal.
bool isVertical(const Descriptor& text) {
    const auto* ornt = text.find("Ornt");
    return ornt && ornt->kind == value_kind::Enumerated && ornt->enumValue.text == "Vrtc";
}

// Example: a transform scaled by 1.5 and rotated gives (yx, yy) = (-1.5 sin a, 1.5 cos a), whose
// length is 1.5 for every angle, so rotation leaves the point size unchanged.
double verticalScale(const std::array<double, 6>& t) {
    // The text-space y axis maps to (yx, yy) in document pixels; its length is the scale that
    // turns the stored em size into pixels.
    return std::hypot(t[2], t[3]);
}

// A resolution set in pixels per centimetre is stored as 16.16 fixed pixels per inch with
// noise in the last bits (300 ppi as 299.99997); thousandths keep every real setting.
double effectivePpi(const DocumentContext& doc) {
    // A missing, zero, negative, NaN or infinite resolution falls back to 72, where a text-space
    // pixel is one point. Example of the rounding: 299.99997 * 1000 = 299999.97, which rounds to
    // 300000, giving 300.
    if (!(doc.ppi > 0) || !std::isfinite(doc.ppi)) return 72.0;
    return std::round(doc.ppi * 1000.0) / 1000.0;
}

// The style sheet data a resource set's normal style sheet holds, if any.
Value* normalSheet(Value* resources) {
    if (!resources) return nullptr;
    const Value* which = resources->find("TheNormalStyleSheet");
    const auto index = which ? which->number() : std::optional<double>(0.0);
    Value* set = resources->find("StyleSheetSet");
    if (!index || !set || !set->isArray() || *index < 0 ||
        *index >= static_cast<double>(set->items.size()))
        return nullptr;
    Value* data = set->items[static_cast<std::size_t>(*index)].find("StyleSheetData");
    return data && data->isDict() ? data : nullptr;
}

// One sheet per RunArray entry, in order, so sheet i pairs with RunLengthArray entry i. A missing
// RunArray gives an empty list, but a single entry without a dict sheet refuses the whole text.
std::vector<Value*> runSheets(engine::EngineData& doc) {
    std::vector<Value*> sheets;
    Value* runs = doc.root.path("EngineDict/StyleRun/RunArray");
    if (!runs || !runs->isArray()) return sheets;
    for (auto& run : runs->items) {
        Value* data = run.path("StyleSheet/StyleSheetData");
        if (!data || !data->isDict()) notEditable("a style run has no style sheet");
        sheets.push_back(data);
    }
    return sheets;
}

// Shares the mutable overload; the const_cast only reuses its code, and nothing is written through
// the pointers.
std::vector<const Value*> runSheets(const engine::EngineData& doc) {
    const std::vector<Value*> sheets = runSheets(const_cast<engine::EngineData&>(doc));
    return {sheets.begin(), sheets.end()};
}

// A key of a run, else of the normal style sheet.
const Value* resolved(const Value* run, const Value* normal, std::string_view key) {
    if (run)
        if (const Value* v = run->find(key)) return v;
    return normal ? normal->find(key) : nullptr;
}

// Values[0] is the alpha, so callers pass indices from 1. An index past the end or a non-number
// reads as 0; results are clamped to 0..1.
double component(const Value& values, std::size_t i) {
    const auto v = i < values.items.size() ? values.items[i].number() : std::nullopt;
    return std::clamp(v.value_or(0.0), 0.0, 1.0);
}

// Clamped, then rounded to nearest: 0.5 gives lround(127.5) = 128, and 1.2 gives 255.
std::uint8_t to8(double v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// Converts a FillColor dict to 8-bit RGB for reporting. The item counts 4, 2 and 5 include the
// leading alpha. Example: Type 1 with Values [1 1 0 0] gives (255, 0, 0). Type 2 goes through
// rgbOfCmykInk. Other types or too few items give nullopt.
std::optional<Rgb8> readColor(const Value* color) {
    if (!color || !color->isDict()) return std::nullopt;
    const Value* type = color->find("Type");
    const Value* values = color->find("Values");
    if (!type || !values || !values->isArray()) return std::nullopt;
    const auto t = type->number();
    if (t == 1.0 && values->items.size() >= 4)
        return Rgb8{to8(component(*values, 1)), to8(component(*values, 2)),
                    to8(component(*values, 3))};
    if (t == 0.0 && values->items.size() >= 2) {
        const auto g = to8(component(*values, 1));
        return Rgb8{g, g, g};
    }
    if (t == 2.0 && values->items.size() >= 5) {
        const auto rgb = rgbOfCmykInk(component(*values, 1), component(*values, 2),
                                      component(*values, 3), component(*values, 4));
        return Rgb8{to8(rgb[0]), to8(rgb[1]), to8(rgb[2])};
    }
    return std::nullopt;
}

// FillColor Type and components (alpha excluded) for a colour in the document's mode.
std::pair<int, std::vector<double>> colorFor(Rgb8 c, ColorMode mode) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    switch (mode) {
        case ColorMode::RGB:
            return {1, {r, g, b}};
        case ColorMode::Grayscale:
            return {0, {greyOf(r, g, b)}};
        case ColorMode::CMYK: {
            const auto ink = cmykInkOf(r, g, b);
            return {2, {ink[0], ink[1], ink[2], ink[3]}};
        }
        // Modes other than RGB, greyscale and CMYK refuse the colour. extendTypeToolHeld calls
        // this alone to make that check before anything changes.
        default:
            notEditable("text colour cannot be set in this document's colour mode (" +
                        std::to_string(static_cast<int>(mode)) + ")");
    }
}

// Keeps the old FillColor's alpha (Values[0], default 1, clamped to 0..1). It creates FillColor at
// the sheet's key depth when the key is missing or not a dict, then sets Type and replaces Values
// wholesale. Example: old Values [0.5 1 0 0] in an RGB document, new colour (0, 0, 255), gives
// Type 1 and Values [0.5 0 0 1].
void setColor(Value& sheet, Rgb8 c, ColorMode mode) {
    const auto [type, comps] = colorFor(c, mode);
    double alpha = 1.0;
    if (const Value* old = sheet.find("FillColor"))
        if (const Value* values = old->find("Values");
            values && values->isArray() && !values->items.empty())
            alpha = std::clamp(values->items[0].number().value_or(1.0), 0.0, 1.0);
    Value* color = sheet.find("FillColor");
    if (!color || !color->isDict())
        color = &engine::setKey(sheet, "FillColor", engine::makeDict(engine::keyDepth(sheet)),
                                StyleSheetKeys);
    engine::setKey(*color, "Type", engine::makeInteger(type), ColorKeys);
    Value values;
    values.kind = Value::Kind::Array;
    // The array is built by hand rather than by a make helper, so its spacing strings are set
    // here.
    values.before = " ";
    values.beforeClose = " ";
    values.items.push_back(engine::makeReal(alpha));
    for (double v : comps) values.items.push_back(engine::makeReal(v));
    engine::setKey(*color, "Values", std::move(values), ColorKeys);
}

// The index of a font in a FontSet, appending an entry when the set lacks it.
std::size_t ensureFont(Value& fontSet, const std::u16string& name, int fontType) {
    if (!fontSet.isArray()) notEditable("the font set is not a list");
    for (std::size_t i = 0; i < fontSet.items.size(); ++i) {
        const Value& f = fontSet.items[i];
        const Value* n = f.find("Name");
        const Value* synthetic = f.find("Synthetic");
        if (n && n->text() == name && (!synthetic || synthetic->number() == 0.0)) return i;
    }
    Value entry;
    if (!fontSet.items.empty() && fontSet.items.back().isDict()) {
        // Copying the last entry keeps its keys and whitespace. Name, Script, FontType and
        // Synthetic are then overwritten, and any other keys stay as copied.
        entry = fontSet.items.back();  // same layout as its neighbours
    } else {
        // With no dict to copy, the depth is the count of tabs after the last newline before the
        // closing bracket, or -1 when there is no newline.
        const auto nl = fontSet.beforeClose.rfind('\n');
        int depth = -1;
        if (nl != std::string::npos)
            depth = static_cast<int>(
                std::count(fontSet.beforeClose.begin() + static_cast<std::ptrdiff_t>(nl),
                           fontSet.beforeClose.end(), '\t'));
        entry = engine::makeDict(depth);
    }
    Value nameValue;
    nameValue.before = " ";
    nameValue.setText(name);
    engine::setKey(entry, "Name", std::move(nameValue), FontSetKeys);
    engine::setKey(entry, "Script", engine::makeInteger(0), FontSetKeys);
    engine::setKey(entry, "FontType", engine::makeInteger(fontType), FontSetKeys);
    engine::setKey(entry, "Synthetic", engine::makeInteger(0), FontSetKeys);
    fontSet.items.push_back(std::move(entry));
    return fontSet.items.size() - 1;
}

// One sheet to change. normal is null for the normal sheets themselves, so they resolve only
// against their own keys; a nullopt fontIndex leaves Font untouched.
struct SheetPlan {
    Value* sheet;
    Value* normal;  // where its missing keys come from
    std::optional<std::size_t> fontIndex;
    bool onlyExisting = false;  // the style run defaults: change what is there, add nothing
};

// Applies font, then size with leading, then colour, each reading the sheet as it stands at that
// moment; extendTypeToolHeld relies on this order. With onlyExisting, each property changes only
// if the sheet already holds its key.
void applyToSheet(const SheetPlan& p, const TextEdit& edit, double newSize,
                  const DocumentContext& doc) {
    Value& sheet = *p.sheet;
    if (p.fontIndex && (!p.onlyExisting || sheet.find("Font"))) {
        if (Value* f = sheet.find("Font"))
            f->setInteger(static_cast<std::int64_t>(*p.fontIndex));
        else
            engine::setKey(sheet, "Font",
                           engine::makeInteger(static_cast<std::int64_t>(*p.fontIndex)),
                           StyleSheetKeys);
    }
    if (edit.sizePoints && (!p.onlyExisting || sheet.find("FontSize"))) {
        // The old size resolves through the normal sheet and falls back to 12, so a run with no
        // FontSize of its own is still scaled from the size it displayed.
        const Value* oldSizeValue = resolved(&sheet, p.normal, "FontSize");
        const double oldSize =
            oldSizeValue && oldSizeValue->number() ? *oldSizeValue->number() : DefaultFontSize;
        const Value* autoLeading = resolved(&sheet, p.normal, "AutoLeading");
        const Value* leading = resolved(&sheet, p.normal, "Leading");
        // Fixed leading is kept proportional to the size: old size 12, leading 14.4, new size 24
        // gives 14.4 * 24 / 12 = 28.8. The result is written into this sheet even when Leading was
        // inherited, because the normal sheet is changed later. A non-positive old size leaves
        // leading alone.
        if (autoLeading && autoLeading->boolean() == false && leading && leading->number() &&
            oldSize > 0) {
            const double scaled = *leading->number() * newSize / oldSize;
            if (Value* l = sheet.find("Leading"))
                l->setReal(scaled);
            else
                engine::setKey(sheet, "Leading", engine::makeReal(scaled), StyleSheetKeys);
        }
        if (Value* s = sheet.find("FontSize"))
            s->setReal(newSize);
        else
            engine::setKey(sheet, "FontSize", engine::makeReal(newSize), StyleSheetKeys);
    }
    if (edit.color && (!p.onlyExisting || sheet.find("FillColor")))
        setColor(sheet, *edit.color, doc.mode);
}

// A copy of text read before, whose pointer into its own descriptor is found again.
Text copyOf(const Text& read) {
    Text t = read;
    t.engineData = t.layout.text.find("EngineData");
    return t;
}

TextLayerInfo infoOf(const Text& t, const DocumentContext& doc);
double checkedSize(const Text& t, const TextEdit& edit, const DocumentContext& doc);
void applyEdit(Text& t, const TextEdit& edit, const DocumentContext& doc);
std::vector<std::uint8_t> written(Text& t, std::span<const std::uint8_t> payload);
TypeData typeDataOf(const Text& t);

}  // namespace

// The payload, and the text read from it once.
class ParsedTypeTool {
public:
    std::vector<std::uint8_t> payload;
    Text text;
};

// readText parses from the stored copy of the payload, not from the caller's span. Assigning the
// result into parsed->text moves the descriptor, which is why the pointer is looked up again
// below.
std::shared_ptr<ParsedTypeTool> parseTypeTool(std::span<const std::uint8_t> payload) {
    auto parsed = std::make_shared<ParsedTypeTool>();
    parsed->payload.assign(payload.begin(), payload.end());
    parsed->text = readText(parsed->payload);
    // The pointer into the descriptor is found again in the stored copy.
    parsed->text.engineData = parsed->text.layout.text.find("EngineData");
    return parsed;
}

// Parses from scratch on each call; parseTypeTool and the ParsedTypeTool overload avoid
// re-parsing.
TextLayerInfo readTypeTool(std::span<const std::uint8_t> payload, const DocumentContext& doc) {
    Text t = readText(payload);
    return infoOf(t, doc);
}

// Runs the same layout checks and EngineData refusals as reading, but engine::check only validates
// the EngineData syntax, without building the tree or a report.
void checkTypeTool(std::span<const std::uint8_t> payload) {
    Layout layout = readLayout(payload);
    const DescriptorValue& engineData = engineDataOf(layout);
    inEngineData([&] { engine::check(engineData.data); });
}

TextLayerInfo readTypeTool(const ParsedTypeTool& parsed, const DocumentContext& doc) {
    return infoOf(parsed.text, doc);
}

std::vector<std::uint8_t> editTypeTool(std::span<const std::uint8_t> payload, const TextEdit& edit,
                                       const DocumentContext& doc) {
    // An empty edit returns the bytes exactly as given, without re-serialising, so even trailing
    // padding stays.
    if (edit.empty()) return std::vector<std::uint8_t>(payload.begin(), payload.end());
    Text t = readText(payload);
    applyEdit(t, edit, doc);
    return written(t, payload);
}

// An edit applied once and written on demand. When empty is set, writeTypeTool returns the payload
// untouched.
class EditedTypeTool {
public:
    std::vector<std::uint8_t> payload;  // the original, for what lies around the text
    Text text;  // edited; its EngineData is written into the descriptor by writeTypeTool
    bool empty = false;
};

namespace {

// The edit is applied here, so a bad size, vertical text or an unsupported colour mode raises when
// the edit is held, not when it is written.
std::shared_ptr<EditedTypeTool> makeHeld(std::vector<std::uint8_t> payload, Text text,
                                         const TextEdit& edit, const DocumentContext& doc) {
    auto out = std::make_shared<EditedTypeTool>();
    out->payload = std::move(payload);
    out->text = std::move(text);
    // The tree moved into its place: the pointer into the descriptor is found again.
    out->text.engineData = out->text.layout.text.find("EngineData");
    out->empty = edit.empty();
    if (!out->empty) applyEdit(out->text, edit, doc);
    return out;
}

}  // namespace

// Works on a copy, so the parsed original stays usable for other edits.
std::shared_ptr<EditedTypeTool> editTypeToolHeld(const ParsedTypeTool& original,
                                                 const TextEdit& edit, const DocumentContext& doc) {
    return makeHeld(original.payload, copyOf(original.text), edit, doc);
}

// Takes the payload and tree without copying; original is left moved-from.
std::shared_ptr<EditedTypeTool> editTypeToolTaking(ParsedTypeTool&& original, const TextEdit& edit,
                                                   const DocumentContext& doc) {
    return makeHeld(std::move(original.payload), std::move(original.text), edit, doc);
}

bool extendTypeToolHeld(EditedTypeTool& edited, const TextEdit& held, const TextEdit& added,
                        const DocumentContext& doc) {
    // Within one sheet the edit sets the font, then the size (and leading), then the colour,
    // each from what the sheet holds then; and the font sets change only with the font. So
    // properties that come after every held one, applied over the held edit, leave what the
    // merged edit applied to the original leaves. Any other order starts again.
    if (edited.empty || added.empty() || added.fontPostScriptName || !added.fontByRunFont.empty() ||
        held.color || (added.sizePoints && held.sizePoints))
        return false;
    // These calls raise for a bad size, vertical text or an unsupported colour mode before edited
    // is touched.
    checkedSize(edited.text, added, doc);
    if (added.color) colorFor(*added.color, doc.mode);
    try {
        applyEdit(edited.text, added, doc);
    } catch (...) {
        // Nothing should raise once the checks pass, but a half-applied edit must not stay.
        edited.text = readText(edited.payload);
        edited.text.engineData = edited.text.layout.text.find("EngineData");
        applyEdit(edited.text, held, doc);
        throw;
    }
    return true;
}

// Serialises again on each call, so several writes of the same edited object give the same bytes.
std::vector<std::uint8_t> writeTypeTool(EditedTypeTool& edited) {
    if (edited.empty) return edited.payload;
    return written(edited.text, edited.payload);
}

TextLayerInfo readTypeTool(const EditedTypeTool& edited, const DocumentContext& doc) {
    return infoOf(edited.text, doc);
}

TypeData readTypeData(const EditedTypeTool& edited) {
    return typeDataOf(edited.text);
}

namespace {

// Reports one run per run sheet. The text comes from the descriptor's "Txt " with trailing NULs
// stripped, or else from EngineData's Editor/Text with its final CR dropped. Every CR becomes a
// newline. Paragraph text is ShapeType 1, read under Cookie/Photoshop first and then directly on
// the shape.
TextLayerInfo infoOf(const Text& t, const DocumentContext& doc) {
    TextLayerInfo info;
    info.vertical = isVertical(t.layout.text);
    info.scaleY = verticalScale(t.layout.transform);

    const Value& root = t.doc.root;
    const Value* shapeType =
        root.path("EngineDict/Rendered/Shapes/Children/0/Cookie/Photoshop/ShapeType");
    if (!shapeType) shapeType = root.path("EngineDict/Rendered/Shapes/Children/0/ShapeType");
    info.paragraph = shapeType && shapeType->number() == 1.0;

    if (const auto* txt = t.layout.text.find("Txt "); txt && txt->kind == value_kind::Text) {
        std::u16string s = txt->text;
        while (!s.empty() && s.back() == u'\0') s.pop_back();
        info.text = utf16ToUtf8(s);
    } else if (const Value* editorText = root.path("EngineDict/Editor/Text")) {
        std::u16string s = editorText->text();
        if (!s.empty() && s.back() == u'\r') s.pop_back();
        info.text = utf16ToUtf8(s);
    }
    std::replace(info.text.begin(), info.text.end(), '\r', '\n');

    // normalSheet takes a mutable tree; nothing is written through it here.
    const Value* normal = normalSheet(const_cast<Value*>(root.find("ResourceDict")));
    const Value* fontSet = root.path("ResourceDict/FontSet");
    const Value* lengths = root.path("EngineDict/StyleRun/RunLengthArray");
    const double ppi = effectivePpi(doc);
    const auto sheets = runSheets(t.doc);
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        TextRun run;
        // A missing or non-numeric length gives 0; the clamp keeps negatives and huge numbers in
        // range before the cast to size_t.
        if (lengths && lengths->isArray() && i < lengths->items.size())
            run.length = static_cast<std::size_t>(
                std::clamp(lengths->items[i].number().value_or(0.0), 0.0, 1e15));
        if (const Value* font = resolved(sheets[i], normal, "Font");
            font && font->number() && fontSet) {
            const double index = *font->number();
            if (fontSet->isArray() && index >= 0 &&
                index < static_cast<double>(fontSet->items.size()))
                if (const Value* name =
                        fontSet->items[static_cast<std::size_t>(index)].find("Name"))
                    run.fontPostScriptName = utf16ToUtf8(name->text());
        }
        const Value* size = resolved(sheets[i], normal, "FontSize");
        run.fontSizeRaw = size && size->number() ? *size->number() : DefaultFontSize;
        // Example: a stored size of 24, a vertical scale of 1.5 and 300 ppi give 24 * 1.5 * 72 /
        // 300 = 8.64 pt.
        run.fontSizePoints = run.fontSizeRaw * info.scaleY * 72.0 / ppi;
        run.fill = readColor(resolved(sheets[i], normal, "FillColor"));
        info.runs.push_back(std::move(run));
    }
    return info;
}

// What an edit must pass before it changes anything; the size to store when it sets one.
double checkedSize(const Text& t, const TextEdit& edit, const DocumentContext& doc) {
    if (isVertical(t.layout.text)) notEditable("vertical text is not supported");
    const double sy = verticalScale(t.layout.transform);
    double newSize = 0;
    if (edit.sizePoints) {
        if (!std::isfinite(*edit.sizePoints) || *edit.sizePoints <= 0)
            throw RuntimeError(err::InvalidProcedureCall, "font size must be a positive number");
        const double points = *edit.sizePoints;
        if (points < MinSizePoints || points > MaxSizePoints)
            throw RuntimeError(err::InvalidProcedureCall,
                               "font size " + shortNumber(points) +
                                   " pt is outside the range Photoshop accepts (" +
                                   shortNumber(MinSizePoints) + " to " +
                                   shortNumber(MaxSizePoints) + " pt)");
        // Written as a negated comparison so that a NaN scale is refused too.
        if (!(sy > 1e-9)) notEditable("the text transform has no vertical extent");
        // Rounded as it will be written, so that leading scaled by new/old size stays put when
        // the same size is set again.
        newSize = std::round(points * effectivePpi(doc) / 72.0 / sy * 1e5) / 1e5;
        // A positive size so small that rounding to five decimals gives 0 is refused rather than
        // stored.
        if (!(newSize > 0))
            throw RuntimeError(err::InvalidProcedureCall,
                               "font size " + shortNumber(points) +
                                   " pt is too small to be stored at this text's scale");
    }
    if (edit.fontPostScriptName && edit.fontPostScriptName->empty())
        throw RuntimeError(err::InvalidProcedureCall, "font name is empty");
    for (const auto& [from, to] : edit.fontByRunFont)
        if (to.empty()) throw RuntimeError(err::InvalidProcedureCall, "font name is empty");
    return newSize;
}

// checkedSize raises before the tree is touched. A new font is ensured in ResourceDict's FontSet,
// which is required. It is also ensured in DocumentResources' FontSet when that exists; the two
// indices can differ, so the document normal sheet gets its own index.
void applyEdit(Text& t, const TextEdit& edit, const DocumentContext& doc) {
    const double newSize = checkedSize(t, edit, doc);
    Value& root = t.doc.root;
    Value* resources = root.find("ResourceDict");
    Value* documentResources = root.find("DocumentResources");
    std::vector<SheetPlan> plans;
    std::optional<std::size_t> fontIndex, documentFontIndex;
    if (edit.fontPostScriptName) {
        const std::u16string name = utf8ToUtf16(*edit.fontPostScriptName);
        Value* fontSet = resources ? resources->find("FontSet") : nullptr;
        if (!fontSet) notEditable("the text has no font set");
        fontIndex = ensureFont(*fontSet, name, edit.newFontType);
        if (Value* docFontSet = documentResources ? documentResources->find("FontSet") : nullptr)
            documentFontIndex = ensureFont(*docFontSet, name, edit.newFontType);
    }
    Value* normal = normalSheet(resources);
    const auto sheets = runSheets(t.doc);
    if (sheets.empty()) notEditable("the text has no style runs");
    // Plan order: run sheets, then the run defaults (onlyExisting), then ResourceDict's normal
    // sheet, then DocumentResources' normal sheet.
    for (Value* s : sheets) plans.push_back({s, normal, fontIndex});
    if (Value* defaults = root.path("EngineDict/StyleRun/DefaultRunData/StyleSheet/StyleSheetData");
        defaults && defaults->isDict())
        plans.push_back({defaults, normal, fontIndex, true});
    // The normal sheets last: the runs above resolve inherited values against their old state.
    if (normal) plans.push_back({normal, nullptr, fontIndex});
    if (Value* docNormal = normalSheet(documentResources))
        plans.push_back({docNormal, nullptr, documentFontIndex ? documentFontIndex : fontIndex});
    // A per-font map replaces each plan's index. Example: with {"Arial-BoldMT": "Helvetica-Bold"},
    // a sheet whose Font resolves to an entry named Arial-BoldMT gets Helvetica-Bold's index,
    // which is appended if absent. A sheet whose font is not in the map keeps its Font, even when
    // fontPostScriptName was given.
    if (!edit.fontByRunFont.empty()) {
        // Each sheet's font as it resolves now, mapped; the font sets only grow, so the
        // indices read before an append stay right.
        Value* fontSet = resources ? resources->find("FontSet") : nullptr;
        Value* docFontSet = documentResources ? documentResources->find("FontSet") : nullptr;
        for (SheetPlan& p : plans) {
            // Only the document normal sheet resolves indices against DocumentResources' FontSet;
            // all other sheets use ResourceDict's.
            const bool documentSheet = docFontSet && p.sheet == normalSheet(documentResources);
            Value* set = documentSheet ? docFontSet : fontSet;
            p.fontIndex.reset();
            const Value* font = resolved(p.sheet, p.normal, "Font");
            if (!set || !set->isArray() || !font || !font->number()) continue;
            const double index = *font->number();
            if (index < 0 || index >= static_cast<double>(set->items.size())) continue;
            const Value* name = set->items[static_cast<std::size_t>(index)].find("Name");
            if (!name) continue;
            const auto to = edit.fontByRunFont.find(utf16ToUtf8(name->text()));
            if (to == edit.fontByRunFont.end()) continue;
            p.fontIndex = ensureFont(*set, utf8ToUtf16(to->second), edit.newFontType);
        }
    }
    for (const auto& p : plans) applyToSheet(p, edit, newSize, doc);
}

// Stores the serialised tree in the EngineData value first, so writeDescriptor emits the new
// bytes. It then copies the bytes before textStart and from textEnd to the end of the bounds
// verbatim. Example of the padding: a 1022-byte result gets 2 zero bytes, making 1024.
std::vector<std::uint8_t> written(Text& t, std::span<const std::uint8_t> payload) {
    t.engineData->data = engine::write(t.doc);
    std::vector<std::uint8_t> out(
        payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(t.layout.textStart));
    writeDescriptor(out, t.layout.text);
    // Warp descriptor and bounds as they were; then only non-zero bytes that followed the
    // bounds (the old padding goes), padded to 4 as Photoshop pads TySh.
    const std::size_t boundsEnd = t.layout.warpEnd + 16;
    out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(t.layout.textEnd),
               payload.begin() + static_cast<std::ptrdiff_t>(boundsEnd));
    std::size_t extraEnd = payload.size();
    while (extraEnd > boundsEnd && payload[extraEnd - 1] == 0) --extraEnd;
    out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(boundsEnd),
               payload.begin() + static_cast<std::ptrdiff_t>(extraEnd));
    while (out.size() % 4) out.push_back(0);
    return out;
}

// The normal paragraph sheet's properties (ResourceDict/ParagraphSheetSet[
// TheNormalParagraphSheet]/Properties), if any.
const Value* normalParagraphProperties(const Value* resources) {
    if (!resources) return nullptr;
    const Value* which = resources->find("TheNormalParagraphSheet");
    const auto index = which ? which->number() : std::optional<double>(0.0);
    const Value* set = resources->find("ParagraphSheetSet");
    if (!index || !set || !set->isArray() || *index < 0 ||
        *index >= static_cast<double>(set->items.size()))
        return nullptr;
    const Value* props = set->items[static_cast<std::size_t>(*index)].find("Properties");
    return props && props->isDict() ? props : nullptr;
}

// Numbers of any size become finite doubles; a hostile file may hold 1e400.
std::optional<double> finiteNumber(const Value* v) {
    if (!v) return std::nullopt;
    const auto n = v->number();
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return n;
}

// Leaves out, and so the TypeData default, in place when the key resolves nowhere or is not a
// finite number.
void readNumber(const Value* run, const Value* normal, std::string_view key, double& out) {
    if (const auto n = finiteNumber(resolved(run, normal, key))) out = *n;
}

// Clamped to ±1e9 first so the cast to int stays in range.
void readInteger(const Value* run, const Value* normal, std::string_view key, int& out) {
    if (const auto n = finiteNumber(resolved(run, normal, key)))
        out = static_cast<int>(std::clamp(*n, -1e9, 1e9));
}

// Numbers outside the listed enumerators are kept as they are, since the enum class can hold them;
// a missing key keeps the current value.
template <class Enum>
void readEnum(const Value* run, const Value* normal, std::string_view key, Enum& out) {
    int n = static_cast<int>(out);
    readInteger(run, normal, key, n);
    out = static_cast<Enum>(n);
}

// A key whose value is not a boolean leaves the default.
void readFlag(const Value* run, const Value* normal, std::string_view key, bool& out) {
    const Value* v = resolved(run, normal, key);
    if (!v) return;
    if (const auto b = v->boolean()) out = *b;
}

// Fewer than three items ignores the key entirely; a single non-finite item leaves only that slot
// at its default.
void readTriple(const Value* props, const Value* normal, std::string_view key,
                std::array<double, 3>& out) {
    const Value* v = resolved(props, normal, key);
    if (!v || !v->isArray() || v->items.size() < 3) return;
    for (std::size_t i = 0; i < 3; ++i)
        if (const auto n = finiteNumber(&v->items[i])) out[i] = *n;
}

// Unlike readColor, this keeps the components in the stored colour model. Example: Type 1 with
// Values [1 0.2 0.4 0.6] gives type 1 and {0.2, 0.4, 0.6}. Types other than 0, 1 and 2, or too few
// items after the alpha, give nullopt.
std::optional<TextColor> readTextColor(const Value* color) {
    if (!color || !color->isDict()) return std::nullopt;
    const auto type = finiteNumber(color->find("Type"));
    const Value* values = color->find("Values");
    if (!type || !values || !values->isArray()) return std::nullopt;
    TextColor c;
    c.type = static_cast<int>(*type);
    const std::size_t wanted = c.type == 0 ? 1 : c.type == 1 ? 3 : c.type == 2 ? 4 : 0;
    if (wanted == 0 || values->items.size() < wanted + 1) return std::nullopt;
    for (std::size_t i = 1; i <= wanted; ++i) c.components.push_back(component(*values, i));
    return c;
}

// Each key resolves from the run, then from the normal sheet, then falls back to the
// CharacterStyle default. A Font index outside the set leaves the name empty.
CharacterStyle readCharacterStyle(const Value* run, const Value* normal, const Value* fontSet) {
    CharacterStyle s;
    if (const auto font = finiteNumber(resolved(run, normal, "Font"));
        font && fontSet && fontSet->isArray() && *font >= 0 &&
        *font < static_cast<double>(fontSet->items.size()))
        if (const Value* name = fontSet->items[static_cast<std::size_t>(*font)].find("Name"))
            s.font = utf16ToUtf8(name->text());
    readNumber(run, normal, "FontSize", s.size);
    readFlag(run, normal, "AutoLeading", s.autoLeading);
    readNumber(run, normal, "Leading", s.leading);
    readNumber(run, normal, "Tracking", s.tracking);
    readNumber(run, normal, "Kerning", s.kerning);
    readFlag(run, normal, "AutoKerning", s.autoKerning);
    readNumber(run, normal, "BaselineShift", s.baselineShift);
    readNumber(run, normal, "HorizontalScale", s.horizontalScale);
    readNumber(run, normal, "VerticalScale", s.verticalScale);
    readFlag(run, normal, "FauxBold", s.fauxBold);
    readFlag(run, normal, "FauxItalic", s.fauxItalic);
    readEnum(run, normal, "FontCaps", s.fontCaps);
    readEnum(run, normal, "FontBaseline", s.fontBaseline);
    readFlag(run, normal, "Underline", s.underline);
    readFlag(run, normal, "Strikethrough", s.strikethrough);
    readFlag(run, normal, "Ligatures", s.ligatures);
    readFlag(run, normal, "DLigatures", s.discretionaryLigatures);
    s.fill = readTextColor(resolved(run, normal, "FillColor"));
    readFlag(run, normal, "FillFlag", s.fillFlag);
    readFlag(run, normal, "StrokeFlag", s.strokeFlag);
    readInteger(run, normal, "BaselineDirection", s.baselineDirection);
    return s;
}

// Same resolution against the normal paragraph sheet's properties.
ParagraphStyle readParagraphStyle(const Value* props, const Value* normal) {
    ParagraphStyle p;
    readEnum(props, normal, "Justification", p.justification);
    readNumber(props, normal, "FirstLineIndent", p.firstLineIndent);
    readNumber(props, normal, "StartIndent", p.startIndent);
    readNumber(props, normal, "EndIndent", p.endIndent);
    readNumber(props, normal, "SpaceBefore", p.spaceBefore);
    readNumber(props, normal, "SpaceAfter", p.spaceAfter);
    readNumber(props, normal, "AutoLeading", p.autoLeading);
    readInteger(props, normal, "LeadingType", p.leadingType);
    readFlag(props, normal, "AutoHyphenate", p.autoHyphenate);
    readFlag(props, normal, "EveryLineComposer", p.everyLineComposer);
    readTriple(props, normal, "WordSpacing", p.wordSpacing);
    readTriple(props, normal, "LetterSpacing", p.letterSpacing);
    return p;
}

// A missing, non-numeric or non-finite length gives 0; larger values are clamped to 1e12.
std::size_t runLength(const Value* lengths, std::size_t i) {
    if (!lengths || !lengths->isArray() || i >= lengths->items.size()) return 0;
    const auto n = finiteNumber(&lengths->items[i]);
    return n ? static_cast<std::size_t>(std::clamp(*n, 0.0, 1e12)) : 0;
}

// Maps the AntA enumeration value as stored. Names not listed give Unknown, while typeDataOf keeps
// the raw name in antiAliasName.
AntiAlias antiAliasOf(const std::string& name) {
    static const std::map<std::string, AntiAlias> byName{
        {"Anno", AntiAlias::None},
        {"antiAliasSharp", AntiAlias::Sharp},
        {"AnCr", AntiAlias::Crisp},
        {"AnSt", AntiAlias::Strong},
        {"AnSm", AntiAlias::Smooth},
        {"antiAliasPlatformGray", AntiAlias::PlatformGray},
        {"antiAliasPlatformLCD", AntiAlias::PlatformLcd}};
    const auto it = byName.find(name);
    return it == byName.end() ? AntiAlias::Unknown : it->second;
}

}  // namespace

// Parses afresh on each call.
TypeData readTypeData(std::span<const std::uint8_t> payload) {
    return typeDataOf(readText(payload));
}

namespace {

// Unlike infoOf, the text is kept with its CRs and U+0003 line breaks so run lengths still match
// it. Box bounds are read only from the Cookie/Photoshop shape. The shape count is capped at 1000,
// and the resolution is left for the caller to set.
TypeData typeDataOf(const Text& t) {
    TypeData d;
    d.transform = t.layout.transform;
    d.vertical = isVertical(t.layout.text);
    if (const auto* aa = t.layout.text.find("AntA"); aa && aa->kind == "enum") {
        d.antiAliasName = aa->enumValue.text;
        d.antiAlias = antiAliasOf(d.antiAliasName);
    }
    if (const auto* warp = t.layout.warp.find("warpStyle"); warp && warp->kind == "enum")
        d.warpStyle = warp->enumValue.text;

    const Value& root = t.doc.root;
    if (const Value* text = root.path("EngineDict/Editor/Text")) d.text = text->text();
    const Value* shapes = root.path("EngineDict/Rendered/Shapes");
    if (shapes) {
        if (const auto dir = finiteNumber(shapes->find("WritingDirection")))
            d.writingDirection = static_cast<int>(std::clamp(*dir, -1e9, 1e9));
        if (const Value* children = shapes->find("Children"); children && children->isArray())
            d.shapeCount = static_cast<int>(std::min<std::size_t>(children->items.size(), 1000));
    }
    const Value* shape = root.path("EngineDict/Rendered/Shapes/Children/0/Cookie/Photoshop");
    const Value* shapeType = shape ? shape->find("ShapeType") : nullptr;
    if (!shapeType) shapeType = root.path("EngineDict/Rendered/Shapes/Children/0/ShapeType");
    d.box = shapeType && shapeType->number() == 1.0;
    if (d.box && shape)
        if (const Value* bounds = shape->find("BoxBounds");
            bounds && bounds->isArray() && bounds->items.size() >= 4)
            for (std::size_t i = 0; i < 4; ++i)
                d.boxBounds[i] = finiteNumber(&bounds->items[i]).value_or(0.0);

    const Value* resources = root.find("ResourceDict");
    const Value* normal = normalSheet(const_cast<Value*>(resources));
    const Value* normalParagraph = normalParagraphProperties(resources);
    const Value* fontSet = resources ? resources->find("FontSet") : nullptr;
    if (resources) {
        const auto set = [&](const char* key, double& out) {
            if (const auto n = finiteNumber(resources->find(key))) out = *n;
        };
        set("SmallCapSize", d.smallCapSize);
        set("SuperscriptSize", d.superscriptSize);
        set("SuperscriptPosition", d.superscriptPosition);
        set("SubscriptSize", d.subscriptSize);
        set("SubscriptPosition", d.subscriptPosition);
    }

    const Value* styleRuns = root.path("EngineDict/StyleRun/RunArray");
    const Value* styleLengths = root.path("EngineDict/StyleRun/RunLengthArray");
    // A run without StyleSheetData still yields a run styled from the normal sheet and defaults
    // here, whereas runSheets refuses such text for reports and edits.
    if (styleRuns && styleRuns->isArray())
        for (std::size_t i = 0; i < styleRuns->items.size(); ++i) {
            const Value* data = styleRuns->items[i].path("StyleSheet/StyleSheetData");
            d.characterRuns.push_back(
                {runLength(styleLengths, i), readCharacterStyle(data, normal, fontSet)});
        }
    const Value* paragraphRuns = root.path("EngineDict/ParagraphRun/RunArray");
    const Value* paragraphLengths = root.path("EngineDict/ParagraphRun/RunLengthArray");
    if (paragraphRuns && paragraphRuns->isArray())
        for (std::size_t i = 0; i < paragraphRuns->items.size(); ++i) {
            const Value* props = paragraphRuns->items[i].path("ParagraphSheet/Properties");
            d.paragraphRuns.push_back(
                {runLength(paragraphLengths, i), readParagraphStyle(props, normalParagraph)});
        }
    return d;
}

}  // namespace

}  // namespace typhalor::psd
