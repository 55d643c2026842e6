#include "app/program.h"

#include <QApplication>
#include <QEvent>

#include "app/desktop_folder.h"
#include "app/form1.h"
#include "app/preview_window.h"
#include "app/qt_dialogs.h"
#include "app/qt_font_services.h"
#include "app/qt_settings_store.h"
#include "app/settings_table.h"
#include "app/shell_dialogs.h"
#include "automation/editor_choice.h"
#include "automation/folder_queries.h"
#include "automation/object.h"
#include "composite/merged_update.h"
#include "core/runtime_error.h"
#include "preview/preview.h"
#include "psd_editor/editor.h"
#ifdef TYPHALOR_WITH_RENDER
#include "render/text_renderer.h"
#endif

#ifdef _WIN32
#include "core/win/registry_settings_store.h"
#include "fonts/win/win_font_system.h"
#endif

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

int runProgram(int& argc, char** argv, const std::function<void(QWidget&)>& shown) {
    // The font list's files are read while Qt starts and the window is built: reading them is
    // a good part of the start, and only the start-up sequence needs them.
#ifdef _WIN32
    const std::vector<std::string> fontLocations;  // the shell's Fonts folder
#else
    const std::vector<std::string> fontLocations = qtFontLocations();
#endif
    fonts::FontListReadAhead fontFiles(fonts::GetFontsFolder(fontLocations));
    QApplication application(argc, argv);
    QtDialogs dialogs;
#ifdef _WIN32
    // The registry key this application name and section have always used.
    RegistrySettingsStore settings;
#else
    QtSettingsStore settings;
#endif
    automation::Registry editors;
    // Photoshop where it is installed (Windows), else the built-in editor under the same
    // names; the setting "Editor" = "builtin" asks for the built-in one anyway.
    std::string editorSetting;
    try {
        editorSetting = readSetting(settings, setting::Editor);
    } catch (const RuntimeError&) {
        // A store that cannot be read leaves the usual choice; the window reports such a store
        // at its first read.
    }
    // The built-in editor draws the changed text layers anew with the installed fonts (read
    // the first time a layer is drawn, not at start-up).
    std::shared_ptr<psd::TextRasterizer> renderer;
#ifdef TYPHALOR_WITH_RENDER
    renderer = render::installedFontsRenderer(fontLocations);
#endif
    // The merged image and the thumbnail follow the layers drawn anew.
    const auto rewriter = std::make_shared<composite::CompositeMergedRewriter>();
    const automation::EditorChoice choice = automation::installEditor(
        editors, editorSetting, [renderer, rewriter](automation::Registry& r) {
            psd::registerBuiltInEditor(r, renderer, rewriter);
        });
#ifdef _WIN32
    // The font reader adds and withdraws fonts in the system font table and must ask that same
    // table which faces it has: QtFontSystem answers from the family list it read once, would
    // not see a file added there, and the reader withdraws only a face it saw arrive.
    fonts::WinFontSystem fontSystem;
#else
    QtFontSystem fontSystem(fontLocations);
#endif
    QtShellDialogs shell;
    Form1Services services;
    services.dialogs = &dialogs;
    services.shell = &shell;
    services.settings = &settings;
    services.editors = &editors;
    services.editorChoice = choice;
    services.fontSystem = &fontSystem;
    services.programFolder = QCoreApplication::applicationDirPath();
    services.desktopFolder = desktopFolder();
    services.fontLocations = fontLocations;
    services.fontListReadAhead = &fontFiles;
    services.createFileSystemObject = automation::makeFolderQueries;
    // The preview draws the changed text with the same renderer as the built-in editor.
    std::optional<preview::RasterizerRedrawer> redrawer;
    if (renderer) {
        redrawer.emplace(renderer);
        services.textRedrawer = &*redrawer;
    }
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
