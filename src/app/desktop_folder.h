#pragma once

#include <QString>

namespace typhalor::app {

// The user's desktop folder: the output folder offered until the user chooses one, and where
// the folder picker opens when it has no folder to start at. On Windows the shell's; elsewhere
// the folder that `xdg-user-dir DESKTOP` names (XDG_DESKTOP_DIR in user-dirs.dirs or the
// environment, else $HOME/Desktop) when it exists, else the home folder, since some desktops
// have none.
// Empty when not even the home folder is known.
QString desktopFolder();

}  // namespace typhalor::app
