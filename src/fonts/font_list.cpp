#include "fonts/font_list.h"

#include <cstdlib>
#include <utility>

#include "core/runtime_error.h"
#include "fonts/font_preview.h"
#include "fs/path_helpers.h"

namespace typhalor::fonts {
namespace {

std::string withOneSeparator(std::string path) {
    while (path.size() > 1 && path.back() == fs::Separator) path.pop_back();
    if (path.empty() || path.back() != fs::Separator) path += fs::Separator;
    return path;
}

#ifndef _WIN32
std::string home() {
    const char* h = std::getenv("HOME");
    return h ? std::string(h) : std::string();
}
#endif

}  // namespace

std::vector<std::string> defaultFontLocations() {
#ifdef _WIN32
    // Fonts installed "for me only" (Windows 10 1809 on) live in the user's local application
    // data, not in the shell's Fonts folder.
    const std::string local = fs::GetSpecialFolderPath(fs::CSIDL_LOCAL_APPDATA);
    std::vector<std::string> out;
    if (!local.empty()) out.push_back(local + "Microsoft\\Windows\\Fonts");
    out.push_back(fs::GetSpecialFolderPath(fs::CSIDL_FONTS));
    return out;
#else
    std::vector<std::string> out;
    const std::string h = home();
    if (!h.empty()) {
        const char* dataHome = std::getenv("XDG_DATA_HOME");
        out.push_back(dataHome && *dataHome ? std::string(dataHome) + "/fonts"
                                            : h + "/.local/share/fonts");
        out.push_back(h + "/.fonts");
    }
    out.push_back("/usr/local/share/fonts");
    out.push_back("/usr/share/fonts");
    return out;
#endif
}

std::vector<std::string> GetFontsFolder(const std::vector<std::string>& locations) {
    std::vector<std::string> out;
    for (const auto& l : locations.empty() ? defaultFontLocations() : locations)
        if (!l.empty()) out.push_back(withOneSeparator(l));
    return out;
}

void PostScriptNames::add(const std::string& fullName, const std::string& postScriptName) {
    if (fullName.empty() || postScriptName.empty()) return;
    names_.emplace(fullName, postScriptName);
}

std::optional<std::string> PostScriptNames::find(const std::string& fullName) const {
    const auto it = names_.find(fullName);
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

std::string PostScriptNames::nameForEditor(const std::string& text) const {
    return find(text).value_or(text);
}

namespace {

// Tells whether a scan reported anything, without showing it.
class NotingDialogs : public Dialogs {
public:
    bool reported = false;
    MsgResult messageBox(const std::string&, MsgButtons, MsgIcon, const std::string&) override {
        reported = true;
        return MsgResult::Ok;
    }
    std::optional<std::string> inputBox(const std::string&, const std::string&,
                                        const std::string&) override {
        reported = true;
        return std::nullopt;
    }
};

// The font list's files, in the list's order: each Fonts folder's tree breadth-first, each
// folder's ".ttf" files in the directory's order, names beginning with "~" left out.
void forEachFontFile(const std::vector<std::string>& fontsFolders, const fs::ScanEnvironment& scan,
                     const std::function<void(const std::string& path)>& visit) {
    for (const auto& fontsFolder : fontsFolders) {
        if (fontsFolder.empty()) continue;
        fs::FolderCollection folders{withOneSeparator(fontsFolder)};
        bool recurse = true;
        fs::GetSubDirectories2016(folders, recurse, scan);
        for (std::string item : folders) {
            item.pop_back();
            const fs::FileNameArray files = fs::ListFiles(item, "*.ttf");
            for (int i = 1; i <= files.upperBound(); ++i) {
                const std::string& name = files[i];
                if (!name.empty() && name[0] == '~') continue;
                visit(item + fs::Separator + name);
            }
        }
    }
}

// One file's entry; `tables` are the file's when it was read already.
void listFile(FontBox& box, FontSystem& system, const FontListEnvironment& env,
              PostScriptNames* names, const std::string& path, FontFileTables* tables) {
    std::string fullName, postScriptName;
    {
        CFontPreview preview(system);
        try {
            if (tables)
                preview.setFontFile(path, std::move(*tables));
            else
                preview.setFontFile(path);
            fullName = preview.FullName();
            postScriptName = preview.PostscriptName();
            if (env.onRead) env.onRead(path, preview);
        } catch (const RuntimeError& e) {
            // Not a readable TrueType file: leave it out and go on.
            if (env.onSkipped)
                env.onSkipped(
                    path, preview.ReadFailure().empty() ? e.description() : preview.ReadFailure());
            return;
        }
    }
    box.AddItem(fullName);
    if (names) names->add(fullName, postScriptName);
    if (env.onListed) env.onListed(path, fullName, postScriptName);
}

}  // namespace

void FillFontList(FontBox& box, const std::vector<std::string>& fontsFolders,
                  const FontListEnvironment& env, PostScriptNames* names) {
    BasicFontSystem basic;
    FontSystem& system = env.fontSystem ? *env.fontSystem : basic;
    forEachFontFile(fontsFolders, env.scan, [&](const std::string& path) {
        listFile(box, system, env, names, path, nullptr);
    });
}

FontFolderReading ReadFontFolders(const std::vector<std::string>& fontsFolders) {
    FontFolderReading read;
    read.fontsFolders = fontsFolders;
    try {
        NotingDialogs reports;
        fs::ScanEnvironment scan;
        scan.dialogs = &reports;
        forEachFontFile(fontsFolders, scan, [&](const std::string& path) {
            read.files.push_back({path, CFontPreview::ReadTables(path)});
        });
        read.complete = !reports.reported;
    } catch (...) {
        read.complete = false;
    }
    return read;
}

void FillFontList(FontBox& box, FontFolderReading read, const FontListEnvironment& env,
                  PostScriptNames* names) {
    BasicFontSystem basic;
    FontSystem& system = env.fontSystem ? *env.fontSystem : basic;
    for (FontFileRead& file : read.files)
        listFile(box, system, env, names, file.path, &file.tables);
}

FontListReadAhead::FontListReadAhead(std::vector<std::string> fontsFolders) {
    try {
        reading_ = std::async(std::launch::async, [folders = std::move(fontsFolders)] {
            return ReadFontFolders(folders);
        });
    } catch (...) {
        // No thread to be had: take() then finds nothing and the list is read when needed.
    }
}

FontListReadAhead::~FontListReadAhead() {
    if (reading_.valid()) reading_.wait();
}

std::optional<FontFolderReading> FontListReadAhead::take(
    const std::vector<std::string>& fontsFolders) {
    if (!reading_.valid()) return std::nullopt;
    try {
        FontFolderReading read = reading_.get();
        if (read.complete && read.fontsFolders == fontsFolders) return read;
    } catch (...) {
        // The thread could not run or failed: the caller reads the fonts itself.
    }
    return std::nullopt;
}

}  // namespace typhalor::fonts
