#include "fonts/font_catalogue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "core/ascii.h"
#include "fonts/font_list.h"
#include "fonts/font_preview.h"
#include "fonts/font_system.h"

namespace typhalor::fonts {
namespace {

class NoBox : public FontBox {
public:
    void AddItem(const std::string&) override {}
};

bool isRegularStyle(const std::string& style) {
    const std::string s = asciiLower(style);
    return s == "regular" || s == "normal" || s == "book" || s == "roman" || s == "plain";
}

// Lower case without spaces, hyphens and underscores: "Semi Bold" and "semibold" alike.
std::string squeezed(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '-' && c != '_') out += asciiLower(c);
    return out;
}

bool contains(const std::string& s, const char* word) {
    return s.find(word) != std::string::npos;
}

}  // namespace

FaceStyle styleFromPostScriptName(const std::string& name) {
    // The style follows the last hyphen; without one ("ArialMT") the name is a family's
    // regular face.
    const auto dash = name.rfind('-');
    return dash == std::string::npos ? FaceStyle{} : styleFromName(name.substr(dash + 1));
}

FaceStyle styleFromName(const std::string& style) {
    std::string s = squeezed(style);
    for (const char* tag : {"psmt", "mt", "ps", "std", "pro"})
        if (s.size() > std::strlen(tag) && s.ends_with(tag)) s.resize(s.size() - std::strlen(tag));
    FaceStyle f;
    f.italic = contains(s, "italic") || contains(s, "oblique") || s.ends_with("it") ||
               s.ends_with("ital") || s.ends_with("obl");
    struct Word {
        const char* text;
        int weight;
    };
    // Compound words before the words they contain.
    static const Word words[] = {
        {"extrablack", 950}, {"ultrablack", 950}, {"extrabold", 800},  {"ultrabold", 800},
        {"semibold", 600},   {"demibold", 600},   {"extralight", 200}, {"ultralight", 200},
        {"black", 900},      {"heavy", 900},      {"bold", 700},       {"medium", 500},
        {"semilight", 350},  {"light", 300},      {"thin", 100},       {"hairline", 100},
        {"book", 400},
    };
    for (const Word& w : words) {
        if (contains(s, w.text)) {
            f.weight = w.weight;
            break;
        }
    }
    return f;
}

FontCatalogue FontCatalogue::read(const std::vector<std::string>& locations) {
    std::vector<CatalogueFace> faces;
    BasicFontSystem system;
    FontListEnvironment env;
    env.fontSystem = &system;
    env.onRead = [&](const std::string& path, const CFontPreview& font) {
        CatalogueFace face{font.FullName(), font.FamilyName(), font.SubFamilyName(),
                           font.PostscriptName(), path};
        face.weight = font.WeightClass();
        face.italic = font.Italic();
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
            return !a.empty() && (exact ? a == b : equalsIgnoringAsciiCase(a, b));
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

FaceStyle styleOfFace(const CatalogueFace& face) {
    // Weight classes outside 1-1000 are damaged tables; the name is the better witness then.
    if (face.weight >= 1 && face.weight <= 1000) return FaceStyle{face.weight, face.italic};
    return styleFromName(face.style);
}

FaceStyle FontCatalogue::styleOf(const std::string& postScriptName) const {
    for (const CatalogueFace& f : faces_)
        if (f.postScriptName == postScriptName) return styleOfFace(f);
    return styleFromPostScriptName(postScriptName);
}

std::optional<StyleMatch> FontCatalogue::faceFor(const std::string& family, FaceStyle style) const {
    std::vector<const CatalogueFace*> members;
    for (const CatalogueFace& f : faces_)
        if (equalsIgnoringAsciiCase(f.family, family)) members.push_back(&f);
    if (members.empty()) return std::nullopt;
    const CatalogueFace* best = nullptr;
    FaceStyle bestStyle;
    for (const CatalogueFace* f : members) {
        const FaceStyle s = styleOfFace(*f);
        if (s.italic != style.italic) continue;
        const int distance = std::abs(s.weight - style.weight);
        const int bestDistance = best ? std::abs(bestStyle.weight - style.weight) : 0;
        const bool heavierWanted = style.weight >= 500;
        if (!best || distance < bestDistance ||
            (distance == bestDistance && (s.weight > bestStyle.weight) == heavierWanted)) {
            best = f;
            bestStyle = s;
        }
    }
    if (best) return StyleMatch{*best, bestStyle == style};
    // Nothing in that slant: the regular face, else the first.
    for (const CatalogueFace* f : members)
        if (styleOfFace(*f) == FaceStyle{}) return StyleMatch{*f, false};
    return StyleMatch{*members.front(), false};
}

}  // namespace typhalor::fonts
