// The program's real dialogs, driven by a timer: what they show and where they open.
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QTimer>
#include <filesystem>

#include "app/qt_dialogs.h"
#include "form_fixture.h"
#include "joblist/filling.h"

namespace typhalor::app {
namespace {

// Runs `look` on the modal dialog once it shows, then cancels it.
template <class D>
void whenShown(std::function<void(D&)> look) {
    QTimer::singleShot(0, [look] {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!d) return;
        look(*d);
        d->reject();
    });
}

// The extension prompt breaks its lines where the text has CR, as the message boxes do.
TEST(QtDialogsTest, AnInputBoxShowsItsLineBreaks) {
    QtDialogs real;
    QString shown;
    whenShown<QInputDialog>([&](QInputDialog& d) { shown = d.labelText(); });
    EXPECT_EQ(real.inputBox(joblist::ExtensionPrompt, "", "psd"), std::nullopt);
    EXPECT_EQ(shown.toStdString(),
              "Enter file extension to load:\n\n(* for all files, txt for all txt files, doc for "
              "all doc files, etc.)");
    whenShown<QInputDialog>([&](QInputDialog& d) { shown = d.labelText(); });
    real.inputBox("one\r\ntwo", "", "");
    EXPECT_EQ(shown.toStdString(), "one\ntwo");
}

// The folder picker opened without a usable start folder (none stored yet, or one since
// removed) starts at the desktop folder, not wherever the program was started from.
TEST(QtShellDialogsTest, TheFolderPickerStartsAtTheDesktopWithoutAStartFolder) {
    testing::TempDir home;
    ScopedEnvironment env;
    env.set("HOME", QByteArray::fromStdString(home.str()));
    env.set("XDG_CONFIG_HOME", QByteArray());
    std::filesystem::create_directories(home.path() / "kept");
    QtShellDialogs real;
    const std::pair<std::string, std::string> cases[] = {
        {"", home.str()},
        {"/nonexistent-typhalor-folder/removed", home.str()},
        {home.str() + "/kept", home.str() + "/kept"},
    };
    for (const auto& [start, opened] : cases) {
        SCOPED_TRACE(start);
        QString seen;
        whenShown<QFileDialog>(
            [&](QFileDialog& d) { seen = QDir::cleanPath(d.directory().absolutePath()); });
        EXPECT_EQ(real.BrowseForFolder("Please select folder:", start), "");
        EXPECT_EQ(seen.toStdString(), opened);
    }
}

}  // namespace
}  // namespace typhalor::app
