#include "fonts/font_catalogue.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "fonts/font_list.h"
#include "fonts/font_preview.h"
#include "fonts/font_system.h"

namespace typhalor::fonts {
namespace {

class NoBox : public FontBox {
public:
    void AddItem(const std::string&) override {}
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isRegularStyle(const std::string& style) {
    const std::string s = lower(style);
    return s == "regular" || s == "normal" || s == "book" || s == "roman" || s == "plain";
}

}  // namespace

FontCatalogue FontCatalogue::read(const std::vector<std::string>& locations) {
    std::vector<CatalogueFace> faces;
    BasicFontSystem system;
    FontListEnvironment env;
    env.fontSystem = &system;
    env.onListed = [&](const std::string& path, const std::string& fullName,
                       const std::string& postScriptName) {
        CatalogueFace face{fullName, {}, {}, postScriptName, path};
        // The list gives the full and PostScript names; family and style come from the same
        // naming table.
        try {
            CFontPreview preview(system);
            preview.setFontFile(path);
            face.family = preview.FamilyName();
            face.style = preview.SubFamilyName();
        } catch (const RuntimeError&) {
        }
        faces.push_back(std::move(face));
    };
    NoBox box;
    FillFontList(box, GetFontsFolder(locations), env);
    return FontCatalogue(std::move(faces));
}

bool FontCatalogue::hasPostScriptName(const std::string& name) const {
    return std::any_of(faces_.begin(), faces_.end(),
                       [&](const CatalogueFace& f) { return f.postScriptName == name; });
}

std::optional<CatalogueFace> FontCatalogue::resolve(const std::string& name) const {
    if (name.empty()) return std::nullopt;
    for (const bool exact : {true, false}) {
        const auto same = [&](const std::string& a, const std::string& b) {
            return !a.empty() && (exact ? a == b : lower(a) == lower(b));
        };
        const std::vector<std::function<bool(const CatalogueFace&)>> ways = {
            [&](const CatalogueFace& f) { return same(f.postScriptName, name); },
            [&](const CatalogueFace& f) { return same(f.fullName, name); },
            [&](const CatalogueFace& f) { return same(f.family + " " + f.style, name); },
            [&](const CatalogueFace& f) { return same(f.family, name) && isRegularStyle(f.style); },
            [&](const CatalogueFace& f) { return same(f.family, name); },
        };
        for (const auto& fits : ways) {
            const auto it = std::find_if(faces_.begin(), faces_.end(), fits);
            if (it != faces_.end()) return *it;
        }
    }
    return std::nullopt;
}

}  // namespace typhalor::fonts
