#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "psd/type_tool.h"

// Everything a text layer's type tool block says about how its text looks: the text, its style
// and paragraph runs with every key resolved through the normal sheets, the shape (point or
// box), the transform and the anti-aliasing. This is what a renderer lays the text out from;
// keys it does not know are not kept.
namespace typhalor::psd {

// FillColor as stored: Type 0 grey [gray], 1 RGB [r g b], 2 CMYK [c m y k]; components 0..1,
// the alpha that comes first in the file left out.
struct TextColor {
    int type = 1;
    std::vector<double> components;
    friend bool operator==(const TextColor&, const TextColor&) = default;
};

// The text engine's numbers for case, position and alignment (EngineData's FontCaps,
// FontBaseline and Justification); a number the engine may add later keeps its value.
enum class FontCaps { Normal = 0, SmallCaps = 1, AllCaps = 2 };
enum class FontBaseline { Normal = 0, Superscript = 1, Subscript = 2 };
enum class Justification {
    Left = 0,
    Right = 1,
    Centre = 2,
    JustifyLastLeft = 3,  // justified lines, the paragraph's last one aligned left
    JustifyLastRight = 4,
    JustifyLastCentre = 5,
    JustifyAll = 6,
};

struct CharacterStyle {
    std::string font;  // PostScript name from the font set; empty when the index is bad
    double size = 12;  // FontSize: the em in text-space pixels
    bool autoLeading = true;
    double leading = 0;   // text-space pixels, when autoLeading is false
    double tracking = 0;  // 1/1000 em, after every character
    double kerning = 0;   // manual kerning, 1/1000 em, after the character
    bool autoKerning = true;
    double baselineShift = 0;  // text-space pixels, positive up
    double horizontalScale = 1, verticalScale = 1;
    bool fauxBold = false, fauxItalic = false;
    FontCaps fontCaps = FontCaps::Normal;
    FontBaseline fontBaseline = FontBaseline::Normal;
    bool underline = false, strikethrough = false;
    bool ligatures = true, discretionaryLigatures = false;
    std::optional<TextColor> fill;
    bool fillFlag = true, strokeFlag = false;
    int baselineDirection = 2;  // 2: glyphs upright along a horizontal line
};

struct ParagraphStyle {
    Justification justification = Justification::Left;
    double firstLineIndent = 0, startIndent = 0, endIndent = 0;
    double spaceBefore = 0, spaceAfter = 0;
    double autoLeading = 1.2;  // line distance factor for runs with AutoLeading
    int leadingType = 0;
    bool autoHyphenate = false, everyLineComposer = false;
    std::array<double, 3> wordSpacing{0.8, 1.0, 1.33};  // min, desired, max
    std::array<double, 3> letterSpacing{0, 0, 0};
};

template <class Style>
struct StyledRange {
    std::size_t length = 0;  // UTF-16 code units
    Style style;
};

enum class AntiAlias { None, Sharp, Crisp, Strong, Smooth, PlatformGray, PlatformLcd, Unknown };

struct TypeData {
    // EngineData's Editor/Text: paragraphs end with CR (U+000D), the last one included; U+0003
    // is a line break inside a paragraph. Run lengths count these code units.
    std::u16string text;
    std::vector<StyledRange<CharacterStyle>> characterRuns;
    std::vector<StyledRange<ParagraphStyle>> paragraphRuns;
    bool box = false;                                   // paragraph text (ShapeType 1)
    std::array<double, 4> boxBounds{};                  // left, top, right, bottom in text space
    std::array<double, 6> transform{1, 0, 0, 1, 0, 0};  // xx xy yx yy tx ty
    // The document's pixels per inch, for sizes in points as the Character panel shows them
    // (size * vertical scale * 72 / resolution). The type data does not carry it: the document
    // that reads it sets it.
    double resolution = 72;
    AntiAlias antiAlias = AntiAlias::Smooth;
    std::string antiAliasName;  // the AntA value as stored ("AnSm", "antiAliasSharp", ...)
    bool vertical = false;      // Ornt Vrtc
    int writingDirection = 0;   // Rendered/Shapes/WritingDirection
    std::string warpStyle = "warpNone";
    int shapeCount = 1;  // Rendered/Shapes/Children
    double smallCapSize = 0.7;
    double superscriptSize = 0.583, superscriptPosition = 0.333;
    double subscriptSize = 0.583, subscriptPosition = 0.333;
};

// Reads the payload of a TySh block (everything after its length field). Raises FormatError
// for malformed data and RuntimeError(TextNotEditable) for text data of another version, as
// readTypeTool does. Missing keys come from the normal style and paragraph sheets, then from
// the text engine's defaults (FontSize 12, AutoLeading 1.2, ...).
TypeData readTypeData(std::span<const std::uint8_t> payload);

}  // namespace typhalor::psd
