#pragma once

#include <functional>
#include <string_view>

#include "automation/object.h"
#include "core/dialogs.h"

namespace typhalor::automation {

inline constexpr const char* PhotoshopProgId = "Photoshop.Application";
inline constexpr const char* BuiltInEditorNote =
    "Typhalor will use its built-in editor, which changes the text layers inside the files "
    "directly.";

enum class EditorKind { Photoshop, BuiltIn };

struct EditorChoice {
    EditorKind kind = EditorKind::BuiltIn;
    bool askedForBuiltIn = false;  // the setting said so, whatever is installed
};

// The editor a run uses, from the value of the setting "Editor": Photoshop through COM where
// its ProgID is registered (Windows only), the built-in editor otherwise and whenever the
// value is "builtin" (in any case). progId is for tests.
EditorChoice chooseEditor(std::string_view editorSetting,
                          std::string_view progId = PhotoshopProgId);

// Registers the chosen editor under "Photoshop.Application" and "Photoshop.SolidColor": the
// COM bridge for Photoshop, registerBuiltIn (psd::registerBuiltInEditor) otherwise.
EditorChoice installEditor(Registry& registry, std::string_view editorSetting,
                           const std::function<void(Registry&)>& registerBuiltIn);

// The presence check for a chosen editor. With Photoshop: CheckInstalled on the factory. With
// the built-in editor on Windows because Photoshop is missing: the not-installed message and,
// as a new paragraph, BuiltInEditorNote. Otherwise (asked for, or another system) nothing.
void CheckInstalled(const EditorChoice& choice, ObjectFactory& factory, Dialogs& dialogs);

}  // namespace typhalor::automation
