#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fonts/font_catalogue.h"
#include "psd/text_raster.h"
#include "psd/type_data.h"
#include "render/font_file.h"

// The text renderer: lays a text layer out from its type data as Photoshop does (point and
// paragraph text, per-run attributes, the layer transform) with HarfBuzz, and draws it with
// FreeType into coverage per fill colour, quantised as the layer's anti-aliasing mode stores it.
//
// Use: a FontSource that finds font files by PostScript name, a TextRenderer over it, then
// rasterize(typeData) for each layer (psd::Document::typeData gives a layer's type data, edits
// included). A layer the renderer cannot draw faithfully (a font that is not installed,
// vertical, warped or path text, characters the font lacks) comes back as a refusal naming the
// reason, never as a different picture.
namespace typhalor::render {

// Finds the file of a font by the PostScript name a document carries.
class FontSource {
public:
    virtual ~FontSource() = default;
    virtual std::optional<FontFile> find(const std::string& postScriptName) const = 0;
};

// The installed fonts of a catalogue, by exact PostScript name. `substitutes` maps a PostScript
// name to another whose face is drawn in its place when the first is not installed; it is empty
// unless asked for, so that production never draws a document in a face it does not name.
class CatalogueFontSource : public FontSource {
public:
    explicit CatalogueFontSource(fonts::FontCatalogue catalogue,
                                 std::map<std::string, std::string> substitutes = {});
    std::optional<FontFile> find(const std::string& postScriptName) const override;
    // The name whose face find() gives for `postScriptName`: itself, or its substitute.
    std::optional<std::string> faceName(const std::string& postScriptName) const;

private:
    std::map<std::string, FontFile> byName_;
    std::map<std::string, std::string> substitutes_;
};

// Faces with the advance widths of common Windows fonts: Arial, Times New Roman and Courier New
// (regular, bold, italic, bold italic) to Liberation Sans, Serif and Mono (fonts-liberation) or
// to Arimo, Tinos and Cousine (fonts-croscore). For comparisons with Photoshop's pixels and as
// an explicit choice; glyph shapes differ a little, advances do not.
enum class SubstituteFaces { Liberation, Croscore };
std::map<std::string, std::string> metricCompatibleSubstitutes(
    SubstituteFaces faces = SubstituteFaces::Liberation);

struct RenderOptions {
    // A layer whose drawing would cover more pixels than this (all colours together) is
    // refused: memory stays bounded whatever the type data says.
    std::uint64_t maxPixels = std::uint64_t{1} << 26;
    // Text longer than this (UTF-16 code units) is refused.
    std::size_t maxCharacters = 1 << 20;
};

class FaceCache;
class FontFiles;

class TextRenderer : public psd::TextRasterizer {
public:
    explicit TextRenderer(std::shared_ptr<const FontSource> fonts, RenderOptions options = {});
    ~TextRenderer() override;
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // Thread-safe: callers draw at once, each with faces of its own over the font files
    // they share.
    psd::TextRasterOutcome rasterize(const psd::TypeData& type) override;
    // For box text whose lines do not all fit: how many show and at what size ("at 30 pt only
    // 2 of 9 lines fit the text box; ..."), from the layout alone (nothing is drawn). Empty
    // when everything fits, for point text, and for text that cannot be laid out.
    std::string boxOverflow(const psd::TypeData& type);

private:
    class Lease;
    std::shared_ptr<const FontSource> fonts_;
    RenderOptions options_;
    std::shared_ptr<FontFiles> files_;
    std::mutex mutex_;                              // guards idle_
    std::vector<std::unique_ptr<FaceCache>> idle_;  // face caches no caller holds now
};

// A renderer over the installed fonts (of the given folders, or the platform's standard
// locations), which reads the font files the first time it draws, so that a program that never
// saves an edited text layer never pays for it. Thread-safe.
std::shared_ptr<psd::TextRasterizer> installedFontsRenderer(
    std::vector<std::string> fontLocations = {});

}  // namespace typhalor::render
