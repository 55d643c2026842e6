#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/font_file.h"

// FreeType and HarfBuzz faces of font files, opened once per renderer and kept. Metrics are in
// font units; outlines are loaded unscaled and unhinted, because the layer transform and
// fractional positions are applied to them afterwards.
typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;
typedef struct FT_Outline_ FT_Outline;
struct hb_font_t;

namespace typhalor::render {

class Face {
public:
    // `data`, the font file, is only read: faces of several libraries may share it.
    Face(FT_Library library, std::shared_ptr<const std::vector<std::uint8_t>> data, int index,
         const std::string& path);
    ~Face();
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    FT_Face ft() const { return ft_; }
    hb_font_t* hb() const { return hb_; }
    const std::string& postScriptName() const { return postScriptName_; }
    double unitsPerEm() const { return unitsPerEm_; }
    // Metrics in font units, y up.
    double capHeight() const { return capHeight_; }
    double ascender() const { return ascender_; }
    double descender() const { return descender_; }  // negative below the baseline
    double underlinePosition() const { return underlinePosition_; }
    double underlineThickness() const { return underlineThickness_; }
    double strikeoutPosition() const { return strikeoutPosition_; }
    double strikeoutThickness() const { return strikeoutThickness_; }
    bool hasGlyph(char32_t c) const;
    // The glyph's outline in font units, or nullptr for a glyph without one (a space).
    // Valid until the next call.
    const FT_Outline* outline(unsigned glyph) const;

    // The glyph's outline at `ppem` pixels to the em with its horizontal edges fitted to the
    // pixel rows by the font's own hinting, in 26.6 pixels about its origin (y up); x is left
    // as the outline has it, at exactly `ppem` even where the font rounds its sizes to whole
    // pixels. nullptr for a glyph without one. Valid until the next call.
    const FT_Outline* rowFittedOutline(unsigned glyph, double ppem) const;

private:
    struct StoredOutline;
    const FT_Outline* load(unsigned glyph) const;

    // Outlines loaded before: a layer asks for each glyph twice (its box, then its drawing),
    // and text repeats its letters. Up to MaxStoredOutlines glyphs a face.
    mutable std::unordered_map<unsigned, std::unique_ptr<StoredOutline>> outlines_;
    std::shared_ptr<const std::vector<std::uint8_t>> data_;
    FT_Face ft_ = nullptr;
    hb_font_t* hb_ = nullptr;
    std::string postScriptName_;
    double unitsPerEm_ = 1000, capHeight_ = 700, ascender_ = 800, descender_ = -200;
    double underlinePosition_ = -100, underlineThickness_ = 50;
    double strikeoutPosition_ = 250, strikeoutThickness_ = 50;
};

// Font files read once and shared by the face caches of one renderer. Thread-safe.
class FontFiles {
public:
    // Raises RuntimeError naming the file when it cannot be read or is too large for a font.
    std::shared_ptr<const std::vector<std::uint8_t>> read(const std::string& path);

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>> files_;
};

// Faces by file, for one thread at a time: a renderer keeps one for each of its callers that
// draw at once (FreeType's faces are not to be shared between threads), over the font files
// they share.
class FaceCache {
public:
    explicit FaceCache(std::shared_ptr<FontFiles> files = nullptr);
    ~FaceCache();
    FaceCache(const FaceCache&) = delete;
    FaceCache& operator=(const FaceCache&) = delete;

    // Raises RuntimeError naming the file when it cannot be read or is no font FreeType knows.
    Face& open(const FontFile& file);
    FT_Library library() const { return library_; }

private:
    std::shared_ptr<FontFiles> files_;
    FT_Library library_ = nullptr;
    std::map<std::pair<std::string, int>, std::unique_ptr<Face>> faces_;
};

}  // namespace typhalor::render
