#include "fonts/font_catalogue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>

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

// Whether a word of a mixed-case name starts at `i`: a capital after a lower-case letter or a
// digit, or the last capital of a run when lower case follows ("BT" + "Bold").
bool startsWord(const std::string& s, std::size_t i) {
    if (i == 0 || i >= s.size() || !isAsciiUpper(s[i])) return false;
    const char before = s[i - 1];
    if (isAsciiLower(before) || isAsciiDigit(before)) return true;
    return isAsciiUpper(before) && i + 1 < s.size() && isAsciiLower(s[i + 1]);
}

// The words of a style name in lower case, split at spaces, hyphens, underscores and where a
// word starts in mixed case: "SemiBd It" gives semi, bd, it.
std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::string word;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool separator = c == ' ' || c == '-' || c == '_';
        if ((separator || startsWord(s, i)) && !word.empty()) {
            out.push_back(word);
            word.clear();
        }
        if (!separator) word += asciiLower(c);
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

bool oneOf(const std::string& word, std::initializer_list<const char*> list) {
    return std::any_of(list.begin(), list.end(), [&](const char* w) { return word == w; });
}

// The weight an abbreviated word gives ("Bd", "Blk", "Lt"), after the word before it ("Semi",
// "Extra"); 0 for any other word.
int abbreviatedWeight(const std::string& word, const std::string& before) {
    const bool semi = oneOf(before, {"semi", "demi"});
    const bool extra = oneOf(before, {"extra", "ultra"});
    if (word == "bd") return semi ? 600 : extra ? 800 : 700;
    if (oneOf(word, {"blk", "hv", "hvy"})) return extra ? 950 : 900;
    if (word == "lt") return semi ? 350 : extra ? 200 : 300;
    if (oneOf(word, {"md", "med"})) return 500;
    return 0;
}

// The words a style fused onto a family may be made of. Widths are passed over; a modifier
// must come before a weight, and vendor tags only at the end.
enum class StyleWord { Weight, Slant, Modifier, Width, Tag, Other };

StyleWord kindOf(const std::string& w) {
    if (oneOf(w, {"bold", "bd", "black", "blk", "heavy", "hv", "hvy", "light", "lt", "medium", "md",
                  "med", "thin", "hairline"}))
        return StyleWord::Weight;
    if (oneOf(w, {"italic", "it", "ital", "oblique", "obl"})) return StyleWord::Slant;
    if (oneOf(w, {"semi", "demi", "extra", "ultra"})) return StyleWord::Modifier;
    if (oneOf(w, {"condensed", "cond", "cn", "narrow", "compressed", "extended", "expanded"}))
        return StyleWord::Width;
    if (oneOf(w, {"mt", "ps", "psmt", "std", "pro"})) return StyleWord::Tag;
    return StyleWord::Other;
}

bool isFusedStyle(const std::vector<std::string>& ws) {
    bool style = false, tags = false;
    for (std::size_t i = 0; i < ws.size(); ++i) {
        const StyleWord k = kindOf(ws[i]);
        if (k == StyleWord::Other || (tags && k != StyleWord::Tag)) return false;
        if (k == StyleWord::Modifier &&
            (i + 1 >= ws.size() || kindOf(ws[i + 1]) != StyleWord::Weight))
            return false;
        style = style || k == StyleWord::Weight || k == StyleWord::Slant;
        tags = tags || k == StyleWord::Tag;
    }
    return style;
}

}  // namespace

FaceStyle styleFromPostScriptName(const std::string& name) {
    // The style follows the last hyphen. Without one it may be fused onto the family
    // ("AachenBTBold", "FuturaBdIt"): the longest tail that starts a word and is made of style
    // words alone. A name without such a tail ("ArialMT") is a family's regular face.
    const auto dash = name.rfind('-');
    if (dash != std::string::npos) return styleFromName(name.substr(dash + 1));
    for (std::size_t i = 1; i < name.size(); ++i)
        if (startsWord(name, i) && isFusedStyle(words(name.substr(i))))
            return styleFromName(name.substr(i));
    return FaceStyle{};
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
    static const Word names[] = {
        {"extrablack", 950}, {"ultrablack", 950}, {"extrabold", 800},  {"ultrabold", 800},
        {"semibold", 600},   {"demibold", 600},   {"extralight", 200}, {"ultralight", 200},
        {"black", 900},      {"heavy", 900},      {"bold", 700},       {"medium", 500},
        {"semilight", 350},  {"light", 300},      {"thin", 100},       {"hairline", 100},
        {"book", 400},
    };
    bool found = false;
    for (const Word& w : names) {
        if (contains(s, w.text)) {
            f.weight = w.weight;
            found = true;
            break;
        }
    }
    // Abbreviations ("Bd", "SemiBd", "Blk") only as whole words: as letters inside a word
    // they are too common.
    if (!found) {
        const std::vector<std::string> ws = words(style);
        for (std::size_t i = 0; i < ws.size(); ++i)
            if (const int weight = abbreviatedWeight(ws[i], i ? ws[i - 1] : std::string())) {
                f.weight = weight;
                break;
            }
    }
    return f;
}

CatalogueFace catalogueFace(const std::string& path, const CFontPreview& font) {
    CatalogueFace face{font.FullName(), font.FamilyName(), font.SubFamilyName(),
                       font.PostscriptName(), path};
    face.weight = font.WeightClass();
    face.italic = font.Italic();
    return face;
}

FontCatalogue FontCatalogue::read(const std::vector<std::string>& locations) {
    std::vector<CatalogueFace> faces;
    BasicFontSystem system;
    FontListEnvironment env;
    env.fontSystem = &system;
    env.onRead = [&](const std::string& path, const CFontPreview& font) {
        faces.push_back(catalogueFace(path, font));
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
