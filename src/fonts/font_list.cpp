#include "fonts/font_list.h"

#include <cstdlib>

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
    return {fs::GetSpecialFolderPath(fs::CSIDL_FONTS)};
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

void FillFontList(FontBox& box, const std::vector<std::string>& fontsFolders,
                  const FontListEnvironment& env, PostScriptNames* names) {
    BasicFontSystem basic;
    FontSystem& system = env.fontSystem ? *env.fontSystem : basic;
    for (const auto& fontsFolder : fontsFolders) {
        if (fontsFolder.empty()) continue;
        fs::FolderCollection folders{withOneSeparator(fontsFolder)};
        bool recurse = true;
        fs::GetSubDirectories2016(folders, recurse, env.scan);
        for (std::string item : folders) {
            item.pop_back();
            const fs::FileNameArray files = fs::ListFiles(item, "*.ttf");
            for (int i = 1; i <= files.upperBound(); ++i) {
                const std::string& name = files[i];
                if (!name.empty() && name[0] == '~') continue;
                const std::string path = item + fs::Separator + name;
                std::string fullName, postScriptName;
                {
                    CFontPreview preview(system);
                    try {
                        preview.setFontFile(path);
                        fullName = preview.FullName();
                        postScriptName = preview.PostscriptName();
                        if (env.onRead) env.onRead(path, preview);
                    } catch (const RuntimeError& e) {
                        // Not a readable TrueType file: leave it out and go on.
                        if (env.onSkipped)
                            env.onSkipped(path, preview.ReadFailure().empty()
                                                    ? e.description()
                                                    : preview.ReadFailure());
                        continue;
                    }
                }
                box.AddItem(fullName);
                if (names) names->add(fullName, postScriptName);
                if (env.onListed) env.onListed(path, fullName, postScriptName);
            }
        }
    }
}

}  // namespace typhalor::fonts
