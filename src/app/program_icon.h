#pragma once

#include <QIcon>
#include <QString>

namespace typhalor::app {

// The program icon for the window: on Windows the icon resource of the running executable
// (the one Explorer shows for typhalor.exe), elsewhere and failing that the file typhalor.ico
// in the program folder.
QIcon programIcon(const QString& programFolder);

}  // namespace typhalor::app
