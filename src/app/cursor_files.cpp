#include "app/cursor_files.h"

#include <QFile>
#include <QImage>
#include <QPixmap>

#include "core/byte_reader.h"

namespace typhalor::app {
namespace {

struct Hotspot {
    int x = 0, y = 0;
};

// Reads the header of an ICO/CUR file: type 2 (cursor) entries carry the hotspot where an
// icon's entry carries planes and bit count.
std::optional<Hotspot> readHotspot(const QByteArray& bytes, int expectedType) {
    try {
        MemorySource source({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                             static_cast<std::size_t>(bytes.size())});
        ByteReader r(source);
        if (r.u16le() != 0) return std::nullopt;             // reserved
        if (r.u16le() != expectedType) return std::nullopt;  // 1 icon, 2 cursor
        if (r.u16le() == 0) return std::nullopt;             // image count
        r.skip(4);                                           // width, height, colours, reserved
        Hotspot h;
        h.x = r.u16le();
        h.y = r.u16le();
        return h;
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

std::optional<QCursor> load(const QString& path, int type) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    const auto hotspot = readHotspot(bytes, type);
    if (!hotspot) return std::nullopt;
    QImage image;
    if (!image.loadFromData(bytes, "ICO") || image.isNull()) return std::nullopt;
    const QPixmap pixmap = QPixmap::fromImage(image);
    if (type == 1) return QCursor(pixmap, 0, 0);
    return QCursor(pixmap, std::min(hotspot->x, pixmap.width() - 1),
                   std::min(hotspot->y, pixmap.height() - 1));
}

}  // namespace

std::optional<QCursor> loadCursorFile(const QString& path) {
    return load(path, 2);
}

std::optional<QCursor> loadIconPointer(const QString& path) {
    return load(path, 1);
}

}  // namespace typhalor::app
