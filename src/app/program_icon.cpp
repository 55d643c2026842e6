#include "app/program_icon.h"

#include <QImage>
#include <QPixmap>

#ifdef _WIN32
#include <windows.h>
#endif

namespace typhalor::app {

QIcon programIcon(const QString& programFolder) {
#ifdef _WIN32
    // IDI_ICON1 is also what Qt's Windows platform gives each window class.
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        const auto handle = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), L"IDI_ICON1", IMAGE_ICON, size, size, 0));
        if (!handle) continue;
        icon.addPixmap(QPixmap::fromImage(QImage::fromHICON(handle)));
        DestroyIcon(handle);
    }
    if (!icon.isNull()) return icon;
#endif
    return QIcon(programFolder + QStringLiteral("/typhalor.ico"));
}

}  // namespace typhalor::app
