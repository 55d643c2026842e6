#include "app/shell_dialogs.h"

#include <QColor>
#include <QColorDialog>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>

#include "app/desktop_folder.h"
#include "fs/folder_picker.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <commdlg.h>
// clang-format on
#endif

namespace typhalor::app {
namespace {

#ifndef _WIN32
QColor fromColorValue(std::int32_t value) {
    const auto c = static_cast<std::uint32_t>(value);
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

std::int32_t toColorValue(const QColor& c) {
    return static_cast<std::int32_t>(c.red() + 256 * c.green() + 65536 * c.blue());
}
#endif

}  // namespace

std::int32_t QtShellDialogs::colorDialog(std::int32_t initial) {
#ifdef _WIN32
    // The system's own colour dialog, opened in full (the red, green and blue boxes shown). A
    // COLORREF packs red, green and blue as a colour value does. The custom colours last while
    // the program runs, as in any Windows program.
    static COLORREF customColors[16] = {};
    CHOOSECOLORW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner_ ? reinterpret_cast<HWND>(owner_->winId()) : nullptr;
    dialog.rgbResult = static_cast<COLORREF>(initial) & 0xFFFFFF;
    dialog.lpCustColors = customColors;
    dialog.Flags = CC_RGBINIT | CC_FULLOPEN;
    if (!ChooseColorW(&dialog)) return initial;
    return static_cast<std::int32_t>(dialog.rgbResult & 0xFFFFFF);
#else
    const QColor chosen = QColorDialog::getColor(fromColorValue(initial), owner_);
    return chosen.isValid() ? toColorValue(chosen) : initial;
#endif
}

std::string QtShellDialogs::BrowseForFolder(const std::string& title,
                                            const std::string& initialFolder) {
#ifdef _WIN32
    // The shell's own dialog, as the program has always shown.
    return fs::BrowseForFolder(owner_ ? reinterpret_cast<void*>(owner_->winId()) : nullptr, title,
                               initialFolder);
#else
    // Without a folder to start at, Qt's dialog would open in the working folder, which
    // means nothing to the user.
    QString start = QString::fromStdString(initialFolder);
    if (start.isEmpty() || !QFileInfo(start).isDir()) start = desktopFolder();
    const QString chosen = QFileDialog::getExistingDirectory(owner_, QString::fromStdString(title),
                                                             start, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return {};
    return fs::chosenFolderPath(chosen.toStdString());
#endif
}

std::vector<std::string> QtShellDialogs::openFiles(const OpenFilesRequest& request) {
    QStringList filters;
    for (const auto& f : request.filters) {
        const QString description = QString::fromStdString(f.description);
        const QString pattern = QString::fromStdString(f.pattern);
        // Qt reads the patterns from the parentheses of the description.
        filters << (description.endsWith(QStringLiteral("(") + pattern + QStringLiteral(")"))
                        ? description
                        : description + QStringLiteral(" (") + pattern + QStringLiteral(")"));
    }
    QFileDialog dialog(owner_, QString::fromStdString(request.title),
                       QString::fromStdString(lastOpenFolder_));
    dialog.setObjectName(QStringLiteral("OpenFilesDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode((request.flags & 0x200) ? QFileDialog::ExistingFiles
                                               : QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) dialog.selectNameFilter(filters.front());
    if (!request.fileName.empty()) dialog.selectFile(QString::fromStdString(request.fileName));
    const bool accepted = dialog.exec() == QDialog::Accepted;
    lastOpenFolder_ = dialog.directory().absolutePath().toStdString();
    std::vector<std::string> paths;
    if (!accepted) return paths;
    for (const QString& file : dialog.selectedFiles())
        paths.push_back(QDir::toNativeSeparators(file).toStdString());
    return paths;
}

void QtShellDialogs::openFolder(const std::string& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

}  // namespace typhalor::app
