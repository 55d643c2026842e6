#include "app/skin.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QWidget>

#include "core/runtime_error.h"

namespace typhalor::app {

void StyleSheetSkin::loadSkin(const QString& path, const QString&) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw RuntimeError(err::PathFileAccessError, "Cannot read the skin file " +
                                                         path.toStdString() + ": " +
                                                         file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw RuntimeError(err::PathFileAccessError, "Cannot read the skin file " +
                                                         path.toStdString() + ": " +
                                                         file.errorString().toStdString());
    sheet_ = QString::fromUtf8(bytes);
    // Images next to the skin are named relative to it; Qt would take them from the working
    // folder.
    const QString folder = QFileInfo(path).absolutePath() + QLatin1Char('/');
    static const QRegularExpression relativeUrl(
        QStringLiteral(R"(url\(\s*["']?(?![a-zA-Z]+:|/)([^"')]+)["']?\s*\))"));
    sheet_.replace(relativeUrl, QStringLiteral("url(\"") + folder + QStringLiteral("\\1\")"));
}

void StyleSheetSkin::applyWindow(QWidget* window) {
    if (!enabled_ || !window) return;
    if ((options_ & StyleDialogs) || newWindows_)
        qApp->setStyleSheet(sheet_);
    else
        window->setStyleSheet(sheet_);
}

}  // namespace typhalor::app
