#include "app/skin.h"

#include <QApplication>
#include <QFile>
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
}

void StyleSheetSkin::applyWindow(QWidget* window) {
    if (!enabled_ || !window) return;
    if ((options_ & StyleDialogs) || newWindows_)
        qApp->setStyleSheet(sheet_);
    else
        window->setStyleSheet(sheet_);
}

}  // namespace typhalor::app
