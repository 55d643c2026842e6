#include "fonts/font_catalogue.h"

#include <gtest/gtest.h>

namespace typhalor::fonts {
namespace {

TEST(FontCatalogue, StylesFromStyleAndPostScriptNames) {
    struct Case {
        const char* name;
        bool postScript;
        FaceStyle style;
    };
    const Case cases[] = {
        {"Regular", false, {400, false}},
        {"Bold", false, {700, false}},
        {"Bold Italic", false, {700, true}},
        {"Italic", false, {400, true}},
        {"SemiBold", false, {600, false}},
        {"Semi Bold Italic", false, {600, true}},
        {"Light", false, {300, false}},
        {"ExtraLight", false, {200, false}},
        {"Black Oblique", false, {900, true}},
        {"Book", false, {400, false}},
        {"MyriadPro-BoldIt", true, {700, true}},
        {"MyriadPro-It", true, {400, true}},
        {"Arial-BoldItalicMT", true, {700, true}},
        {"ArialMT", true, {400, false}},
        {"CourierNewPSMT", true, {400, false}},
        {"Roboto-Medium", true, {500, false}},
        {"TimesNewRomanPS-BoldMT", true, {700, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FaceStyle got =
            c.postScript ? styleFromPostScriptName(c.name) : styleFromName(c.name);
        EXPECT_EQ(got.weight, c.style.weight);
        EXPECT_EQ(got.italic, c.style.italic);
    }
}

// A style fused onto the family without a hyphen counts only where it starts a word: a
// capital after a lower-case letter or a digit (or after a run of capitals, as the "BT" of
// "AachenBTBold"), and only when everything after it is style words. Names that merely end in
// such letters, or in a word that is not a style, stay regular.
TEST(FontCatalogue, StylesFusedOntoTheFamilyName) {
    struct Case {
        const char* name;
        FaceStyle style;
    };
    const Case cases[] = {
        {"AachenBTBold", {700, false}},
        {"FuturaBdIt", {700, true}},
        {"GillSansBoldItalic", {700, true}},
        {"HelveticaBoldOblique", {700, true}},
        {"ImpactBlk", {900, false}},
        {"FrutigerHvIt", {900, true}},
        {"AvenirLt", {300, false}},
        {"RotisMd", {500, false}},
        {"GaramondIt", {400, true}},
        {"OptimaObl", {400, true}},
        {"NeueHaasSemiBold", {600, false}},
        {"GillSansMTBold", {700, false}},  // a vendor tag between family and style
        {"Type2Black", {900, false}},      // after a digit
        {"UniversBoldCond", {700, false}},
        {"ArialBoldMT", {700, false}},
        {"HelveticaNeueLTStd-BdIt", {700, true}},  // abbreviations after a hyphen too
        {"HelveticaNeueLTStd-Md", {500, false}},
        {"Myriad-SemiBd", {600, false}},
        // Not a style: lower-case endings, capitals alone, words that are not styles.
        {"Benedikt", {400, false}},
        {"Amd", {400, false}},
        {"Summit", {400, false}},
        {"ARIALBOLD", {400, false}},
        {"HeavyMetal", {400, false}},
        {"BlackletterText", {400, false}},
        {"ArialMT", {400, false}},
        {"MyriadPro", {400, false}},
        {"TimesNewRomanPSMT", {400, false}},
        {"Bold", {400, false}},  // a family, with nothing before the word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FaceStyle got = styleFromPostScriptName(c.name);
        EXPECT_EQ(got.weight, c.style.weight);
        EXPECT_EQ(got.italic, c.style.italic);
    }
}

CatalogueFace face(const char* family, const char* style, const char* postScript) {
    return {std::string(family) + " " + style, family, style, postScript, "/fonts/x.ttf"};
}

TEST(FontCatalogue, FaceForAStyleKeepsTheSlantAndTakesTheNearestWeight) {
    const FontCatalogue catalogue({
        face("Sans", "Regular", "Sans"),
        face("Sans", "Bold", "Sans-Bold"),
        face("Sans", "Light", "Sans-Light"),
        face("Sans", "Italic", "Sans-Italic"),
        face("Upright", "Regular", "Upright"),
        face("Upright", "Bold", "Upright-Bold"),
    });
    struct Case {
        const char* family;
        FaceStyle want;
        const char* got;
        bool exact;
    };
    const Case cases[] = {
        {"Sans", {700, false}, "Sans-Bold", true},   {"sans", {400, true}, "Sans-Italic", true},
        {"Sans", {600, false}, "Sans-Bold", false},   // from 500 up, the heavier
        {"Sans", {350, false}, "Sans-Light", false},  // below, the lighter
        {"Sans", {700, true}, "Sans-Italic", false},  // the only italic
        {"Upright", {400, true}, "Upright", false},   // no italic: the regular face
        {"Upright", {900, true}, "Upright", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.want.weight));
        const auto match = catalogue.faceFor(c.family, c.want);
        ASSERT_TRUE(match);
        EXPECT_EQ(match->face.postScriptName, c.got);
        EXPECT_EQ(match->exact, c.exact);
    }
    EXPECT_FALSE(catalogue.faceFor("Nothing", {}));
    // A face the catalogue has speaks by its style name; others by their PostScript name.
    EXPECT_EQ(catalogue.styleOf("Sans-Light").weight, 300);
    EXPECT_EQ(catalogue.styleOf("Other-BoldIt"), (FaceStyle{700, true}));
}

TEST(FontCatalogue, NamesResolveToFaces) {
    const FontCatalogue catalogue({
        face("Liberation Sans", "Bold", "LiberationSans-Bold"),
        face("Liberation Sans", "Regular", "LiberationSans"),
    });
    struct Case {
        const char* name;
        const char* postScript;  // null: no face
    };
    const Case cases[] = {
        {"LiberationSans-Bold", "LiberationSans-Bold"},
        {"Liberation Sans Bold", "LiberationSans-Bold"},
        {"liberation sans bold", "LiberationSans-Bold"},
        {"Liberation Sans", "LiberationSans"},  // a family alone: its regular face
        {"Liberation", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = catalogue.resolve(c.name);
        ASSERT_EQ(got.has_value(), c.postScript != nullptr);
        if (got) {
            EXPECT_EQ(got->postScriptName, c.postScript);
        }
    }
}

}  // namespace
}  // namespace typhalor::fonts

namespace typhalor::fonts {
namespace {

TEST(FontCatalogue, OS2WeightAndSlantSpeakBeforeTheStyleName) {
    CatalogueFace f = face("Sans", "Book", "Sans-Book");
    EXPECT_EQ(styleOfFace(f), (FaceStyle{400, false}));
    f.weight = 350;
    f.italic = true;
    EXPECT_EQ(styleOfFace(f), (FaceStyle{350, true}));
    f.weight = 5000;  // no weight class: the name decides
    EXPECT_EQ(styleOfFace(f), (FaceStyle{400, false}));

    const std::string liberation = "/usr/share/fonts/truetype/liberation";
    const FontCatalogue installed = FontCatalogue::read({liberation});
    const auto bold = installed.resolve("LiberationSans-BoldItalic");
    if (!bold) GTEST_SKIP() << "fonts-liberation is not installed";
    EXPECT_EQ(bold->weight, 700);
    EXPECT_TRUE(bold->italic);
    EXPECT_EQ(installed.styleOf("LiberationSans"), (FaceStyle{400, false}));
}

}  // namespace
}  // namespace typhalor::fonts
