#pragma once

#include <optional>
#include <string>
#include <vector>

namespace typhalor::fonts {

// One face of the catalogue, with the names a user or a document may use for it.
struct CatalogueFace {
    std::string fullName;        // "Liberation Sans Bold"
    std::string family;          // "Liberation Sans"
    std::string style;           // "Bold"
    std::string postScriptName;  // "LiberationSans-Bold": what documents carry
    std::string path;
};

// The TrueType faces of the given font folders (and their sub-folders), or of the platform's
// standard font locations when none are given, read with the same rules as the window's font
// list.
class FontCatalogue {
public:
    static FontCatalogue read(const std::vector<std::string>& locations = {});
    explicit FontCatalogue(std::vector<CatalogueFace> faces) : faces_(std::move(faces)) {}

    const std::vector<CatalogueFace>& faces() const { return faces_; }
    bool hasPostScriptName(const std::string& name) const;

    // The face a user means by `name`: a PostScript name, a full name, "family style", or a
    // family alone (its regular face, else its first). Exact spellings win over spellings that
    // differ only in case. Nothing when no face fits.
    std::optional<CatalogueFace> resolve(const std::string& name) const;

private:
    std::vector<CatalogueFace> faces_;
};

}  // namespace typhalor::fonts
