#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/runtime_error.h"

// The text of one text layer: the payload of its 'TySh' tagged block (everything after the
// block's length field), read and edited as a whole. The container code finds the blocks;
// this interface knows what is inside them.
namespace typhalor::psd {

enum class ColorMode : std::uint16_t {
    Bitmap = 0,
    Grayscale = 1,
    Indexed = 2,
    RGB = 3,
    CMYK = 4,
    Multichannel = 7,
    Duotone = 8,
    Lab = 9
};

struct Rgb8 {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

// What the document says about how to interpret sizes and colours.
struct DocumentContext {
    double ppi = 72.0;  // resolution resource 0x03ED; 72 when absent
    ColorMode mode = ColorMode::RGB;
};

struct TextRun {
    std::size_t length = 0;          // characters in this style run
    std::string fontPostScriptName;  // resolved through the font set (inherited keys included)
    double fontSizeRaw = 0;          // FontSize as stored
    double fontSizePoints = 0;       // as Photoshop's Character panel shows it
    std::optional<Rgb8> fill;        // FillColor as RGB, when it has one
};

struct TextLayerInfo {
    bool paragraph = false;  // box text (ShapeType 1) rather than point text
    bool vertical = false;
    double scaleY = 1.0;  // vertical scale of the text transform: hypot(yx, yy)
    std::string text;     // UTF-8
    std::vector<TextRun> runs;
};

// The sizes Photoshop accepts, in points as its Character panel shows them (Adobe's scripting
// reference gives 0.01 to 1296 for a 72 ppi document and scales the pixel values with the
// resolution, which leaves the range in points the same). An edit outside them is refused.
inline constexpr double MinSizePoints = 0.01, MaxSizePoints = 1296.0;

// The changes the batch makes; an absent field is left as it is.
struct TextEdit {
    std::optional<std::string> fontPostScriptName;
    std::optional<double> sizePoints;
    std::optional<Rgb8> color;
    // FontType written for a font added to the layer's font sets. The numbers follow the font's
    // outlines as far as files show (1 TrueType, 0 PostScript/CFF, 2 CID-keyed); the batch lists
    // TrueType files, hence 1.
    int newFontType = 1;
    // Instead of one font for the whole layer: each style run (and style sheet) whose font is a
    // key here gets the value, so that a bold run can get the bold face of a new family;
    // fonts not listed are kept.
    std::map<std::string, std::string> fontByRunFont;
    bool empty() const {
        return !fontPostScriptName && fontByRunFont.empty() && !sizePoints && !color;
    }
};

// Raised (as a RuntimeError with this number) for text the engine cannot edit safely: vertical
// text, a legacy or unknown type tool version, text without EngineData or style runs. The
// description names the reason; callers add the layer.
inline constexpr int TextNotEditable = err::InvalidProcedureCall;

// Raise FormatError for malformed data, naming the place; a byte offset counts from the start
// of the last structure named: "TySh: unknown descriptor value kind 'abcd' at byte 312" (within
// the payload), "TySh / EngineData: unterminated string at byte 1234" (within the EngineData).
// Fonts, sizes and colours of runs that lack the key come from the normal style sheet
// (ResourceDict/StyleSheetSet[TheNormalStyleSheet]), else FontSize 12. ppi is taken to the
// nearest thousandth (a 300 ppi set in pixels/cm is stored as 299.99997). `text` separates
// paragraphs with '\n'.
//
// editTypeTool changes every style run, the style-run defaults where they hold the key, and both
// normal style sheets; it adds the font to both font sets when absent (appending, never
// reordering); sizes are stored as points * ppi / 72 / scaleY; leading is scaled with the size
// where AutoLeading is off. An empty edit returns the payload unchanged.
TextLayerInfo readTypeTool(std::span<const std::uint8_t> payload, const DocumentContext& doc);
std::vector<std::uint8_t> editTypeTool(std::span<const std::uint8_t> payload, const TextEdit& edit,
                                       const DocumentContext& doc);

// A payload read once, for reading and editing it several times: a batch sets the font, the
// size and the colour one after another, and each edit starts again from the original text.
// Copying what was read costs a fraction of reading it again. Raises as the functions above do.
class ParsedTypeTool;
std::shared_ptr<ParsedTypeTool> parseTypeTool(std::span<const std::uint8_t> payload);
// Raises as readTypeTool does where the payload's layout or its EngineData do not read, and
// builds nothing: for text data written by the editor, which must read back but is not used.
void checkTypeTool(std::span<const std::uint8_t> payload);
// The same as readTypeTool above given the payload `parsed` was read from.
TextLayerInfo readTypeTool(const ParsedTypeTool& parsed, const DocumentContext& doc);

// An edit of a parsed payload, made and checked at once but held as read and written out only
// when its bytes are wanted: of a batch's font, size and colour only the last state is saved,
// and drawing the text needs no second reading of it. Raises as editTypeTool does, at the
// edit; writeTypeTool gives the bytes editTypeTool gives for the same payload and edit.
class EditedTypeTool;
std::shared_ptr<EditedTypeTool> editTypeToolHeld(const ParsedTypeTool& original,
                                                 const TextEdit& edit, const DocumentContext& doc);
// The same, taking what `original` holds instead of copying it, for a payload read for this
// edit alone; `original` is left empty, and is gone as well when the edit raises.
std::shared_ptr<EditedTypeTool> editTypeToolTaking(ParsedTypeTool&& original, const TextEdit& edit,
                                                   const DocumentContext& doc);
// Adds to a held edit in place what `added` sets, where that gives the same text as the
// merged edit made anew from the original: `added` sets only the size and the colour, and
// only properties that come after every property `held` (the edit `edited` holds) sets, in
// the order font, size, colour. Returns false, with `edited` untouched, otherwise. Raises as
// editTypeToolHeld does, leaving `edited` as it was.
bool extendTypeToolHeld(EditedTypeTool& edited, const TextEdit& held, const TextEdit& added,
                        const DocumentContext& doc);
std::vector<std::uint8_t> writeTypeTool(EditedTypeTool& edited);
TextLayerInfo readTypeTool(const EditedTypeTool& edited, const DocumentContext& doc);
struct TypeData;
TypeData readTypeData(const EditedTypeTool& edited);

}  // namespace typhalor::psd
