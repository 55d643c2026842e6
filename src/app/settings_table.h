#pragma once

#include <optional>
#include <string>

#include "core/settings_store.h"

namespace typhalor::app {

// One setting as the program reads it: the key, and the default a read passes (what it gives
// while the key is absent).
struct SettingKey {
    const char* name;
    const char* defaultValue;
};

// Every setting the window and the program keep, in one table so that each key is spelled in
// one place. The option boxes' keys are named after the control whose text they hold.
namespace setting {
inline constexpr SettingKey FontName{"Combo1", "Arial"};
inline constexpr SettingKey FontSize{"Combo2", "12"};
// Decimal text of a colour value: black while absent.
inline constexpr SettingKey FontColor{"Color", "0"};
// The output folder box. While absent the desktop folder is offered, which start-up works
// out: that default is not a fixed text.
inline constexpr SettingKey OutputFolder{"Text2", ""};
// The start folders of the pickers of "Add All PSD File(s) In Folder" and of the output
// folder's "...".
inline constexpr SettingKey LastFolder{"LastFolder", ""};
inline constexpr SettingKey LastFolderDot{"LastFolderDot", ""};
// The extension prompt's answer, without a dot.
inline constexpr SettingKey Extension{"Extension", "psd"};
// The recorded sample list, scrambled. Start-up reads it to test it for emptiness; "Load
// Sample/Example Files" reads it with the truth value false, which an absent key gives as the
// text "False".
inline constexpr SettingKey Snapshot{"Snapshot", ""};
inline constexpr SettingKey SnapshotToLoad{"Snapshot", "False"};
// Never written by the program: the key the sample list is scrambled with, and "builtin" to
// use the built-in editor where Photoshop is installed.
inline constexpr SettingKey SnapshotKey{"SnapshotKey", "quillfen"};
inline constexpr SettingKey Editor{"Editor", ""};
// The window's size as "width x height" in pixels, once the user has resized it; absent, the
// window opens at its first size.
inline constexpr SettingKey WindowSize{"WindowSize", ""};
}  // namespace setting

inline std::string readSetting(SettingsStore& store, const SettingKey& key) {
    return store.read(key.name, key.defaultValue);
}

// The stored text, or nothing while the key is absent.
std::optional<std::string> readStoredSetting(SettingsStore& store, const SettingKey& key);

inline void saveSetting(SettingsStore& store, const SettingKey& key, const std::string& value) {
    store.save(key.name, value);
}

}  // namespace typhalor::app
