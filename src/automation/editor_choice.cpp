#include "automation/editor_choice.h"

#include <memory>
#include <string>

#include "automation/is_installed.h"

#ifdef _WIN32
#include "automation/win/com_bridge.h"
#endif

namespace typhalor::automation {

EditorChoice chooseEditor(std::string_view editorSetting, std::string_view progId) {
    EditorChoice choice;
    choice.askedForBuiltIn = sameMemberName(editorSetting, "builtin");
#ifdef _WIN32
    if (!choice.askedForBuiltIn && win::isProgIdRegistered(progId))
        choice.kind = EditorKind::Photoshop;
#else
    (void)progId;
#endif
    return choice;
}

EditorChoice installEditor(Registry& registry, std::string_view editorSetting,
                           const std::function<void(Registry&)>& registerBuiltIn) {
    const EditorChoice choice = chooseEditor(editorSetting);
#ifdef _WIN32
    if (choice.kind == EditorKind::Photoshop) {
        auto com = std::make_shared<win::ComObjectFactory>();
        for (const char* id : {"Photoshop.Application", "Photoshop.SolidColor"})
            registry.add(id, [com, id] { return com->createObject(id); });
        return choice;
    }
#endif
    registerBuiltIn(registry);
    return choice;
}

void CheckInstalled(const EditorChoice& choice, ObjectFactory& factory, Dialogs& dialogs) {
    if (choice.kind == EditorKind::Photoshop) {
        CheckInstalled(factory, dialogs);
        return;
    }
#ifdef _WIN32
    if (!choice.askedForBuiltIn)
        dialogs.messageBox(std::string(NotInstalledMessage) + "\r\n\r\n" + BuiltInEditorNote);
#else
    (void)dialogs;
#endif
}

}  // namespace typhalor::automation
