#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "psd/type_tool.h"

// Writes new 8-bit RGB Photoshop documents (PSD version 1) from scratch: layers with pixels,
// groups, and text layers whose type tool data (descriptor and EngineData) Photoshop and other
// readers take as live, editable text. Pixel data is PackBits-compressed. It makes the sample
// documents (tools/make_samples.cpp) and documents for the tests; the program itself only
// edits documents, through the PSD library.
namespace typhalor::psd {

// One style run of a text layer: `length` characters (UTF-16 code units) in one font, size and
// colour. The size is in points; the writer stores it for the document's resolution.
struct NewTextRun {
    std::size_t length = 0;
    std::string fontPostScriptName;
    double sizePoints = 12;
    Rgb8 color;
};

struct NewText {
    std::string text;              // UTF-8; '\n' separates paragraphs
    std::vector<NewTextRun> runs;  // their lengths add up to the text's UTF-16 length
    // Point text starts its first baseline at (x, y); paragraph text fills the box whose top
    // left corner is (x, y), in document pixels.
    bool paragraph = false;
    double x = 0, y = 0;
    double boxWidth = 0, boxHeight = 0;  // paragraph text only
};

// A layer, or a group (`children` top-most first, no pixels of its own).
struct NewLayer {
    std::string name;  // UTF-8
    bool group = false;
    std::vector<NewLayer> children;
    // Pixels: the rectangle they cover and its RGBA bytes, row by row (width * height * 4,
    // straight alpha). An empty rectangle is allowed (a layer without pixels).
    std::int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::vector<std::uint8_t> rgba;
    std::optional<NewText> text;
    std::uint8_t opacity = 255;
    bool hidden = false;
};

struct NewDocument {
    std::uint32_t width = 0, height = 0;
    double ppi = 72;
    std::vector<NewLayer> layers;         // top-most first, as a layers panel lists them
    std::vector<std::uint8_t> composite;  // the flattened image, RGB, width * height * 3
};

// The document's bytes. Raises RuntimeError (Invalid procedure call, 5) naming what is wrong:
// sizes outside PSD's limits, pixel buffers of the wrong size, run lengths that do not add
// up to the text, groups nested deeper than MaxGroupDepth.
std::vector<std::uint8_t> writeDocument(const NewDocument& document);

// PackBits, as PSD compresses each row of pixel data.
std::vector<std::uint8_t> packBits(const std::uint8_t* row, std::size_t length);

}  // namespace typhalor::psd
