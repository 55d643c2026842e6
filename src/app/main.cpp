#include <QApplication>
#include <QStandardPaths>

#include "app/form1.h"
#include "app/qt_dialogs.h"
#include "app/qt_font_services.h"
#include "automation/object.h"
#include "psd/editor.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    typhalor::app::QtDialogs dialogs;
    typhalor::automation::Registry editors;
    // Without Photoshop the documents are edited by the built-in editor under the same names.
    typhalor::psd::registerBuiltInEditor(editors);
    typhalor::app::QtFontSystem fontSystem;
    typhalor::app::Form1 window({dialogs, editors, QCoreApplication::applicationDirPath(),
                                 QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), fontSystem,
                                 typhalor::app::qtFontLocations()});
    dialogs.setParent(&window);
    window.Form_Load();
    window.show();
    return QApplication::exec();
}
