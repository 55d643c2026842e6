#include "app/shell_dialogs.h"

#include <QColor>
#include <QColorDialog>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QUrl>
#include <QWidget>

#include "fs/path_helpers.h"

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
#endif

namespace typhalor::app {
namespace {

QColor fromColorValue(std::int32_t value) {
    const auto c = static_cast<std::uint32_t>(value);
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

std::int32_t toColorValue(const QColor& c) {
    return static_cast<std::int32_t>(c.red() + 256 * c.green() + 65536 * c.blue());
}

#ifdef _WIN32
// The shell's folder dialog opens at the root of the namespace; this selects the initial
// folder once the dialog exists. Failures are ignored: the dialog then opens unselected.
int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED && data != 0)
        SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}
#endif

}  // namespace

std::string chosenFolderPath(std::string path) {
    std::size_t rootLength = 0;
#ifdef _WIN32
    if (path.size() >= 3 && path[1] == ':' && fs::isSeparator(path[2])) rootLength = 3;
#else
    if (!path.empty() && path[0] == '/') rootLength = 1;
#endif
    while (path.size() > rootLength && fs::isSeparator(path.back())) path.pop_back();
    return path;
}

std::int32_t QtShellDialogs::colorDialog(std::int32_t initial) {
    const QColor chosen = QColorDialog::getColor(fromColorValue(initial), owner_);
    return chosen.isValid() ? toColorValue(chosen) : initial;
}

std::string QtShellDialogs::BrowseForFolder(const std::string& title,
                                            const std::string& initialFolder) {
#ifdef _WIN32
    const std::wstring wideTitle = QString::fromStdString(title).toStdWString();
    const std::wstring initial = QString::fromStdString(initialFolder).toStdWString();
    BROWSEINFOW info{};
    info.hwndOwner = owner_ ? reinterpret_cast<HWND>(owner_->winId()) : nullptr;
    info.lpszTitle = wideTitle.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(initial.c_str());
    PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
    if (!item) return {};
    std::wstring buffer(32768, L'\0');
    const bool ok = SHGetPathFromIDListEx(item, buffer.data(), static_cast<DWORD>(buffer.size()),
                                          GPFIDL_DEFAULT);
    CoTaskMemFree(item);
    if (!ok) return {};
    buffer.resize(wcslen(buffer.c_str()));
    return chosenFolderPath(QString::fromStdWString(buffer).toStdString());
#else
    const QString chosen = QFileDialog::getExistingDirectory(owner_, QString::fromStdString(title),
                                                             QString::fromStdString(initialFolder),
                                                             QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return {};
    return chosenFolderPath(chosen.toStdString());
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
