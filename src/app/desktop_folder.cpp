#include "app/desktop_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "fs/special_folder.h"

namespace typhalor::app {
namespace {

#ifndef _WIN32
// A value of user-dirs.dirs: a double-quoted path, absolute or starting with $HOME, in which a
// backslash keeps the next character as it is. Empty when the value has another form.
QString userDirValue(const QByteArray& raw, const QString& home) {
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return {};
    QByteArray path;
    for (qsizetype i = 1; i + 1 < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
        path += raw[i];
    }
    QString value = QFile::decodeName(path);
    if (value == QLatin1String("$HOME") || value.startsWith(QLatin1String("$HOME/")))
        value = home + value.mid(5);
    return QDir::isAbsolutePath(value) ? value : QString();
}
#endif

}  // namespace

QString desktopFolder() {
#ifdef _WIN32
    return QString::fromStdString(fs::GetSpecialFolderPath(fs::CSIDL_DESKTOP));
#else
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty() || !QFileInfo(home).isDir()) return {};
    // As xdg-user-dir answers: user-dirs.dirs is read as the shell reads it (its last setting
    // counts, and replaces one from the environment); when that leaves XDG_DESKTOP_DIR empty,
    // $HOME/Desktop.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(config)) config = home + QLatin1String("/.config");
    QString named = qEnvironmentVariable("XDG_DESKTOP_DIR");
    if (!QDir::isAbsolutePath(named)) named.clear();
    QFile dirs(config + QLatin1String("/user-dirs.dirs"));
    if (dirs.open(QIODevice::ReadOnly)) {
        static const QByteArray key = "XDG_DESKTOP_DIR=";
        while (!dirs.atEnd()) {
            const QByteArray line = dirs.readLine().trimmed();
            if (line.startsWith(key)) named = userDirValue(line.mid(key.size()), home);
        }
    }
    if (named.isEmpty()) named = home + QLatin1String("/Desktop");
    // A named folder that does not exist is no place to offer.
    if (QFileInfo(named).isDir()) return QDir::cleanPath(named);
    return QDir::cleanPath(home);
#endif
}

}  // namespace typhalor::app
