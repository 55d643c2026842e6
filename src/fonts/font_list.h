#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fonts/font_preview.h"
#include "fonts/font_system.h"
#include "fs/add_folder.h"
#include "fs/special_folder.h"

// The list of TrueType fonts the program offers, read from the font files themselves.
namespace typhalor::fonts {

// The standard font locations of this platform, the user's first: on Windows the shell's
// Fonts folder; on Linux ~/.local/share/fonts, ~/.fonts, /usr/local/share/fonts and
// /usr/share/fonts (what Qt lists as the fonts locations).
std::vector<std::string> defaultFontLocations();

// The Fonts folders to scan, each ending with one separator: the given locations, or the
// platform's when none are given. Empty locations are dropped.
std::vector<std::string> GetFontsFolder(const std::vector<std::string>& locations = {});

// The font box the list is appended to.
class FontBox {
public:
    virtual ~FontBox() = default;
    virtual void AddItem(const std::string& text) = 0;
};

// The PostScript name of each listed full name. Editors address fonts by PostScript name
// ("Arial-BoldMT"), while the font box shows full names ("Arial Bold").
class PostScriptNames {
public:
    // The first listing of a full name wins; entries without either name are not kept.
    void add(const std::string& fullName, const std::string& postScriptName);
    std::optional<std::string> find(const std::string& fullName) const;
    // What to send to an editor for the font box's text: the PostScript name when the text
    // is a listed full name, otherwise the text as typed.
    std::string nameForEditor(const std::string& text) const;
    std::size_t size() const { return names_.size(); }

private:
    std::map<std::string, std::string> names_;
};

struct FontListEnvironment {
    FontSystem* fontSystem = nullptr;  // BasicFontSystem when none
    fs::ScanEnvironment scan;
    // Told about each ".ttf" file that is skipped because it is no readable TrueType font.
    std::function<void(const std::string& path, const std::string& reason)> onSkipped;
    // Told about each file listed, with its names (the command-line tool prints them).
    std::function<void(const std::string& path, const std::string& fullName,
                       const std::string& postScriptName)>
        onListed;
    // Told about each file listed while its reader still holds everything read from it
    // (family, style, weight), so that callers needing more than the names read it once.
    std::function<void(const std::string& path, const CFontPreview& font)> onRead;
};

// Appends the full name of every ".ttf" file in the Fonts folders and their sub-folders to
// the box, in scan order: each folder's files in the order the directory search returns
// them, folders breadth-first, the Fonts folders one after another. Names beginning with
// "~" are left out. A file that is not valid TrueType is skipped and the list goes on.
// `names`, when given, receives each entry's PostScript name.
void FillFontList(FontBox& box, const std::vector<std::string>& fontsFolders,
                  const FontListEnvironment& env = {}, PostScriptNames* names = nullptr);

}  // namespace typhalor::fonts
