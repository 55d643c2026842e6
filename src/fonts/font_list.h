#pragma once

#include <functional>
#include <future>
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

// The standard font locations of this platform, the user's first: on Windows the user's own
// fonts (%LOCALAPPDATA%\Microsoft\Windows\Fonts) and the shell's Fonts folder, which the
// window's font list and the renderer both read; on Linux ~/.local/share/fonts, ~/.fonts,
// /usr/local/share/fonts and /usr/share/fonts (what Qt lists as the fonts locations).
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

// The font list's files with their tables, read ahead: the folder scan and the file reading
// of FillFontList, which need no font system and no window.
struct FontFileRead {
    std::string path;
    FontFileTables tables;
};
struct FontFolderReading {
    std::vector<std::string> fontsFolders;  // as given
    std::vector<FontFileRead> files;        // in the list's order
    // False when the scan met a failure it would report, or the reading itself failed: the
    // list is then made the usual way, which reports it where it belongs.
    bool complete = false;
};

// Scans and reads as FillFontList does, without reports or yields; safe on any thread.
FontFolderReading ReadFontFolders(const std::vector<std::string>& fontsFolders);

// FillFontList over files read ahead: the same entries, names and notifications as reading
// them now, the font system asked about each on the calling thread.
void FillFontList(FontBox& box, FontFolderReading read, const FontListEnvironment& env = {},
                  PostScriptNames* names = nullptr);

// ReadFontFolders on a thread of its own, started at once, so that a program can read its
// fonts while it starts its window. Waits for the thread when destroyed.
class FontListReadAhead {
public:
    explicit FontListReadAhead(std::vector<std::string> fontsFolders);
    ~FontListReadAhead();
    FontListReadAhead(const FontListReadAhead&) = delete;
    FontListReadAhead& operator=(const FontListReadAhead&) = delete;

    // Waits for the reading and hands it over when it is complete and of these folders;
    // nothing otherwise, and on every later call.
    std::optional<FontFolderReading> take(const std::vector<std::string>& fontsFolders);

private:
    std::future<FontFolderReading> reading_;
};

}  // namespace typhalor::fonts
