#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The text of one text layer: the payload of its 'TySh' tagged block (everything after the
// block's length field), read and edited as a whole. The container code finds the blocks;
// this interface knows what is inside them.
namespace typhalor::psd {

enum class ColorMode : std::uint16_t {
    Bitmap = 0, Grayscale = 1, Indexed = 2, RGB = 3, CMYK = 4, Multichannel = 7, Duotone = 8, Lab = 9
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
    std::size_t length = 0;            // characters in this style run
    std::string fontPostScriptName;    // resolved through the font set (inherited keys included)
    double fontSizeRaw = 0;            // FontSize as stored
    double fontSizePoints = 0;         // as Photoshop's Character panel shows it
    std::optional<Rgb8> fill;          // FillColor as RGB, when it has one
};

struct TextLayerInfo {
    bool paragraph = false;            // box text (ShapeType 1) rather than point text
    bool vertical = false;
    double scaleY = 1.0;               // vertical scale of the text transform
    std::string text;                  // UTF-8
    std::vector<TextRun> runs;
};

// The changes the batch makes; an absent field is left as it is.
struct TextEdit {
    std::optional<std::string> fontPostScriptName;
    std::optional<double> sizePoints;
    std::optional<Rgb8> color;
    bool empty() const { return !fontPostScriptName && !sizePoints && !color; }
};

// Raise FormatError for malformed data ("TySh / EngineData: unterminated string at byte
// 1234"), and RuntimeError for text the engine cannot edit safely (naming the reason).
TextLayerInfo readTypeTool(std::span<const std::uint8_t> payload, const DocumentContext& doc);
std::vector<std::uint8_t> editTypeTool(std::span<const std::uint8_t> payload, const TextEdit& edit,
                                       const DocumentContext& doc);

}  // namespace typhalor::psd
