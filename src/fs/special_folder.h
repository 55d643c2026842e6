#pragma once

#include <string>

// The shell's special folders.
namespace typhalor::fs {

inline constexpr int CSIDL_DESKTOP = 0;
inline constexpr int CSIDL_FONTS = 20;
inline constexpr int CSIDL_LOCAL_APPDATA = 28;

// A special folder of the shell (a CSIDL number), ending with one separator; empty text when
// the shell cannot tell it. `ownerWindow` is the window the shell may show messages over.
// Windows only: elsewhere the desktop and the font folders come from the GUI toolkit and the
// XDG locations.
std::string GetSpecialFolderPath(int csidl, void* ownerWindow = nullptr);

}  // namespace typhalor::fs
