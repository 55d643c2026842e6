#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "psd/type_data.h"

// Text layout as Photoshop's text engine does it, measured on its stored pixels: lines from
// paragraphs and forced breaks (and greedy wrapping in a box), advances from the fonts with
// tracking, alignment and justification, baselines from the leading and the box top. All
// positions are in text space (pixels before the layer transform, y down).
namespace typhalor::render {

class Face;

// Raised for text that cannot be laid out faithfully; `what()` is the reason.
class CannotRender : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PlacedGlyph {
    const Face* face = nullptr;
    unsigned glyph = 0;
    double x = 0, y = 0;            // origin on the baseline, text space
    double scaleX = 0, scaleY = 0;  // text-space pixels per font unit
    double slant = 0;               // x shift per unit of height (faux italic)
    bool fauxBold = false;
    std::size_t color = 0;  // index into TextLayout::colors
};

// A filled rectangle in text space: underline or strikethrough.
struct Rule {
    double x0 = 0, x1 = 0, top = 0, bottom = 0;
    std::size_t color = 0;
};

struct LaidLine {
    std::size_t begin = 0, end = 0;  // code units of the text
    double baseline = 0;
    double x0 = 0;     // where its first character starts
    double width = 0;  // to the end of its last visible character, without trailing tracking
};

struct TextLayout {
    std::vector<PlacedGlyph> glyphs;
    std::vector<Rule> rules;
    std::vector<psd::TextColor> colors;
    std::vector<LaidLine> lines;  // the drawn lines only
    std::vector<std::string> notes;
    // Box text whose lines do not all fit: how many show, at what size (also among the notes);
    // empty when everything fits.
    std::string overflow;
};

struct LayoutOptions {
    std::size_t maxCharacters = 1 << 20;
    // Apply the font's own kerning pairs where AutoKerning ("metrics" kerning) is on.
    bool fontKerning = true;
};

// The face drawn for a PostScript name: the font itself, or a metric-compatible substitute,
// whose kerning pairs are not the named font's and are therefore not applied.
struct FaceChoice {
    const Face* face = nullptr;
    bool substitute = false;
};
// Finds the face for a PostScript name; raises CannotRender when there is none.
using FaceLookup = std::function<FaceChoice(const std::string& postScriptName)>;

// Raises CannotRender naming the reason for text it cannot lay out faithfully.
TextLayout layoutText(const psd::TypeData& type, const FaceLookup& faces,
                      const LayoutOptions& options = {});

// Simple upper-case mapping (one code point to one) for the scripts whose fonts have cases:
// Latin, Greek, Cyrillic, Armenian. Other code points are returned as they are.
char32_t upperCase(char32_t c);

}  // namespace typhalor::render
