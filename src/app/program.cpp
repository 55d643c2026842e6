#include "app/program.h"

#include <QApplication>
#include <QEvent>
#include <QStandardPaths>

#include "app/form1.h"
#include "app/qt_dialogs.h"
#include "app/qt_font_services.h"
#include "app/settings_store.h"
#include "app/shell_dialogs.h"
#include "automation/editor_choice.h"
#include "automation/folder_queries.h"
#include "automation/object.h"
#include "psd/editor.h"

namespace typhalor::app {
namespace {

// Calls back once, at the first paint of the watched window.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget& window, std::function<void(QWidget&)> shown)
        : window_(window), shown_(std::move(shown)) {
        window.installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Paint && shown_) {
            window_.removeEventFilter(this);
            // After this paint has been delivered.
            QMetaObject::invokeMethod(
                this, [this] { std::exchange(shown_, {})(window_); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget& window_;
    std::function<void(QWidget&)> shown_;
};

}  // namespace

int runProgram(const std::function<void(QWidget&)>& shown) {
    QtDialogs dialogs;
    QtSettingsStore settings;
    automation::Registry editors;
    // Photoshop where it is installed (Windows), else the built-in editor under the same
    // names; the setting "Editor" = "builtin" asks for the built-in one anyway.
    const automation::EditorChoice choice =
        automation::installEditor(editors, settings.read("Editor", ""), psd::registerBuiltInEditor);
    QtFontSystem fontSystem(qtFontLocations());
    QtShellDialogs shell;
    Form1Services services;
    services.dialogs = &dialogs;
    services.shell = &shell;
    services.settings = &settings;
    services.editors = &editors;
    services.editorChoice = choice;
    services.fontSystem = &fontSystem;
    services.programFolder = QCoreApplication::applicationDirPath();
    services.desktopFolder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    services.fontLocations = qtFontLocations();
    services.createFileSystemObject = automation::makeFolderQueries;
    services.applicationTitleChanged = [&](const QString& title) {
        dialogs.setApplicationTitle(title);
    };
    services.windowClosed = [&] { dialogs.setWindowClosed(true); };
    Form1 window(services);
    dialogs.setParent(&window);
    shell.setOwner(&window);
    std::optional<FirstPaint> watch;
    if (shown) watch.emplace(window, shown);
    window.Form_Load();
    // Closing the window ends the program, also from inside a run that is yielding: the run
    // sees closed() and stops, and the event loop then returns.
    window.show();
    return QApplication::exec();
}

}  // namespace typhalor::app
