#include <QApplication>
#include <QStandardPaths>

#include "app/form1.h"
#include "app/qt_dialogs.h"
#include "app/qt_font_services.h"
#include "app/settings_store.h"
#include "app/shell_dialogs.h"
#include "automation/object.h"
#include "psd/editor.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    typhalor::app::QtDialogs dialogs;
    typhalor::automation::Registry editors;
    // Without Photoshop the documents are edited by the built-in editor under the same names.
    typhalor::psd::registerBuiltInEditor(editors);
    typhalor::app::QtFontSystem fontSystem;
    typhalor::app::QtSettingsStore settings;
    typhalor::app::QtShellDialogs shell;
    typhalor::app::Form1Services services;
    services.dialogs = &dialogs;
    services.shell = &shell;
    services.settings = &settings;
    services.editors = &editors;
    services.fontSystem = &fontSystem;
    services.programFolder = QCoreApplication::applicationDirPath();
    services.desktopFolder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    services.fontLocations = typhalor::app::qtFontLocations();
    services.applicationTitleChanged = [&](const QString& title) {
        dialogs.setApplicationTitle(title);
    };
    typhalor::app::Form1 window(services);
    dialogs.setParent(&window);
    shell.setOwner(&window);
    window.Form_Load();
    window.show();
    return QApplication::exec();
}
