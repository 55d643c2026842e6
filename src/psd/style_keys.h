#pragma once

#include <array>
#include <string_view>

// Keys of the text engine's dictionaries, in the order Photoshop writes them: the editor puts a
// key it adds where Photoshop would, and the writer of new documents writes them in this order.
namespace typhalor::psd {

// A style sheet (StyleSheetData): what one style run or the normal style sheet sets.
inline constexpr std::array<std::string_view, 34> StyleSheetKeys = {"Font",
                                                                    "FontSize",
                                                                    "FauxBold",
                                                                    "FauxItalic",
                                                                    "AutoLeading",
                                                                    "Leading",
                                                                    "HorizontalScale",
                                                                    "VerticalScale",
                                                                    "Tracking",
                                                                    "AutoKerning",
                                                                    "Kerning",
                                                                    "BaselineShift",
                                                                    "FontCaps",
                                                                    "FontBaseline",
                                                                    "Underline",
                                                                    "Strikethrough",
                                                                    "Ligatures",
                                                                    "DLigatures",
                                                                    "BaselineDirection",
                                                                    "Tsume",
                                                                    "StyleRunAlignment",
                                                                    "Language",
                                                                    "NoBreak",
                                                                    "FillColor",
                                                                    "StrokeColor",
                                                                    "FillFlag",
                                                                    "StrokeFlag",
                                                                    "FillFirst",
                                                                    "YUnderline",
                                                                    "OutlineWidth",
                                                                    "CharacterDirection",
                                                                    "HindiNumbers",
                                                                    "Kashida",
                                                                    "DiacriticPos"};

// An entry of a font set (ResourceDict/FontSet, DocumentResources/FontSet).
inline constexpr std::array<std::string_view, 4> FontSetKeys = {"Name", "Script", "FontType",
                                                                "Synthetic"};

// A colour (FillColor, StrokeColor).
inline constexpr std::array<std::string_view, 2> ColorKeys = {"Type", "Values"};

}  // namespace typhalor::psd
