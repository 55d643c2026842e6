#pragma once

#include <QCursor>
#include <QString>
#include <optional>

namespace typhalor::app {

// A cursor from a .cur file with the hotspot the file gives (Qt's image reader decodes the
// picture but centres the hotspot). nullopt when the file is missing or not a cursor.
std::optional<QCursor> loadCursorFile(const QString& path);

// A pointer from an .ico file, hotspot at its top-left corner (as an icon used for a
// pointer has it). nullopt when the file is missing or unreadable.
std::optional<QCursor> loadIconPointer(const QString& path);

}  // namespace typhalor::app
