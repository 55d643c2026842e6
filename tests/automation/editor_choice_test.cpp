#include "automation/editor_choice.h"

#include <gtest/gtest.h>

#include "automation/is_installed.h"
#include "support/scripted_dialogs.h"

namespace typhalor::automation {
namespace {

class Stub : public DispatchObject {
public:
    Stub() {
        defineMethod("quit", [](std::span<Arg>) { return Variant(); });
    }
};

TEST(EditorChoice, BuiltinSettingAlwaysGivesTheBuiltInEditorWithoutAMessage) {
    for (const char* value : {"builtin", "BuiltIn"}) {
        const EditorChoice choice = chooseEditor(value, "TyphalorMock.Application");
        EXPECT_EQ(choice.kind, EditorKind::BuiltIn) << value;
        EXPECT_TRUE(choice.askedForBuiltIn);
        Registry registry;
        testing::ScriptedDialogs dialogs;
        CheckInstalled(choice, registry, dialogs);
        EXPECT_TRUE(dialogs.shown.empty());
    }
}

TEST(EditorChoice, InstallsTheBuiltInEditorUnlessPhotoshopIsRegistered) {
    Registry registry;
    int builtIns = 0;
    const EditorChoice choice = installEditor(registry, "", [&](Registry& r) {
        ++builtIns;
        r.add("Photoshop.Application", [] { return std::make_shared<Stub>(); });
    });
    testing::ScriptedDialogs dialogs;
    CheckInstalled(choice, registry, dialogs);
#ifdef _WIN32
    // The Wine prefix of the tests has no Photoshop.
    EXPECT_EQ(choice.kind, EditorKind::BuiltIn);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{std::string(NotInstalledMessage) +
                                                           "\r\n\r\n" + BuiltInEditorNote});
#else
    EXPECT_EQ(choice.kind, EditorKind::BuiltIn);
    EXPECT_TRUE(dialogs.shown.empty());
#endif
    EXPECT_EQ(builtIns, 1);
    EXPECT_TRUE(registry.createObject("Photoshop.Application"));
}

#ifdef _WIN32
TEST(EditorChoice, ARegisteredProgIdIsDrivenThroughCom) {
    // The mock editor's registration stands for Photoshop's.
    EXPECT_EQ(chooseEditor("", "TyphalorMock.Application").kind, EditorKind::Photoshop);
    EXPECT_EQ(chooseEditor("photoshop", "TyphalorMock.Application").kind, EditorKind::Photoshop);
    EXPECT_EQ(chooseEditor("", "TyphalorMock.Missing").kind, EditorKind::BuiltIn);
}
#endif

}  // namespace
}  // namespace typhalor::automation
