#include "fs/special_folder.h"

// windows.h must come before the shell's header.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <cwchar>

#include "core/utf8.h"
#include "fs/path_helpers.h"

namespace typhalor::fs {

std::string GetSpecialFolderPath(int csidl, void* ownerWindow) {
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
}

}  // namespace typhalor::fs
