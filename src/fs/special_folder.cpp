#include "fs/special_folder.h"

#include <cstdlib>

#include "fs/path_helpers.h"

#ifdef _WIN32
// windows.h must come before the shell's header.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <cwchar>

#include "core/utf8.h"
#endif

namespace typhalor::fs {

std::string GetSpecialFolderPath(int csidl, void* ownerWindow) {
#ifdef _WIN32
    PIDLIST_ABSOLUTE list = nullptr;
    if (SHGetSpecialFolderLocation(static_cast<HWND>(ownerWindow), csidl, &list) != S_OK || !list)
        return {};
    // Long enough for any path the file system takes, not only MAX_PATH.
    std::wstring buffer(32768, L'\0');
    const BOOL ok = SHGetPathFromIDListEx(list, buffer.data(), static_cast<DWORD>(buffer.size()),
                                          GPFIDL_DEFAULT);
    CoTaskMemFree(list);
    if (!ok) return {};
    buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
    if (buffer.empty()) return {};
    std::string path = wideToUtf8(buffer);
    if (!isSeparator(path.back())) path += Separator;
    return path;
#else
    (void)ownerWindow;
    if (csidl == CSIDL_FONTS) return "/usr/share/fonts/";
    if (csidl == CSIDL_DESKTOP) {
        const char* home = std::getenv("HOME");
        if (home && *home && folderExists(std::string(home) + "/Desktop"))
            return std::string(home) + "/Desktop/";
    }
    return {};
#endif
}

}  // namespace typhalor::fs
