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
    int weight = 0;       // OS/2 weight class; 0 when the file has none
    bool italic = false;  // OS/2 italic flag, with a weight
};

class CFontPreview;

// The catalogue's entry for a font file as the font list read it.
CatalogueFace catalogueFace(const std::string& path, const CFontPreview& font);

// Weight (100 thin to 900 black, 400 regular) and slant of a face.
struct FaceStyle {
    int weight = 400;
    bool italic = false;
    friend bool operator==(const FaceStyle&, const FaceStyle&) = default;
};

// The style a style name speaks of ("Bold Italic", "SemiBold", "BoldIt", "BdIt"; a vendor tag
// such as "MT" at the end is passed over). Unknown words give the regular style.
FaceStyle styleFromName(const std::string& style);
// The style of a PostScript name: the part after its last hyphen ("MyriadPro-BoldIt",
// "Arial-BoldItalicMT"); without one, style words fused onto the family where a word starts
// with a capital ("AachenBTBold", "FuturaBdIt"); a regular face otherwise ("ArialMT").
FaceStyle styleFromPostScriptName(const std::string& name);

// The face of a family chosen for a style, and whether it has that style exactly.
struct StyleMatch {
    CatalogueFace face;
    bool exact = false;
};

// A face's style: its OS/2 weight and italic flag where the file has them, otherwise what its
// style name says.
FaceStyle styleOfFace(const CatalogueFace& face);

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

    // The style of a face a document names: the catalogue's when the face is installed, from
    // the PostScript name otherwise.
    FaceStyle styleOf(const std::string& postScriptName) const;
    // The face of `family` for `style`: the same slant and the nearest weight (the heavier of
    // two equally near from 500 up, the lighter below); the family's regular face when it has
    // nothing in that slant. Nothing when the catalogue has no such family.
    std::optional<StyleMatch> faceFor(const std::string& family, FaceStyle style) const;

private:
    std::vector<CatalogueFace> faces_;
};

}  // namespace typhalor::fonts
