// The shell's folder dialog (Windows only).
// windows.h must come before the shell's header.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <cwchar>

#include "core/utf8.h"
#include "fs/folder_picker.h"

namespace typhalor::fs {
namespace {

// Shared by BrowseForFolder and its callback for the life of one dialog.
struct BrowseState {
    std::wstring initialFolder;
    const BrowseObserver* observer = nullptr;
};

// The path of an item identifier list; empty when the item has no file-system path.
std::wstring pathOf(PCIDLIST_ABSOLUTE item) {
    std::wstring buffer(32768, L'\0');
    if (!item || !SHGetPathFromIDListEx(item, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        GPFIDL_DEFAULT))
        return {};
    buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
    return buffer;
}

// Selects the initial folder once the dialog exists, and shows each new selection's path as
// status text (the dialog has no status area unless asked for one, so nothing is seen). A
// probe: nothing here may fail the dialog, and every message answers 0.
int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM parameter, LPARAM data) {
    const auto* state = reinterpret_cast<const BrowseState*>(data);
    if (!state) return 0;
    try {
        if (message == BFFM_INITIALIZED) {
            SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE,
                         reinterpret_cast<LPARAM>(state->initialFolder.c_str()));
            if (state->observer && state->observer->initialized)
                state->observer->initialized(dialog, wideToUtf8(state->initialFolder));
        } else if (message == BFFM_SELCHANGED) {
            const std::wstring path = pathOf(reinterpret_cast<PCIDLIST_ABSOLUTE>(parameter));
            if (!path.empty())
                SendMessageW(dialog, BFFM_SETSTATUSTEXTW, 0,
                             reinterpret_cast<LPARAM>(path.c_str()));
            if (state->observer && state->observer->selectionChanged)
                state->observer->selectionChanged(dialog, wideToUtf8(path));
        }
    } catch (...) {
    }
    return 0;
}

}  // namespace

std::string BrowseForFolder(void* owner, const std::string& title, const std::string& initialFolder,
                            const BrowseObserver* observer) {
    BrowseState state{utf8ToWide(initialFolder), observer};
    const std::wstring wideTitle = utf8ToWide(title);
    BROWSEINFOW info{};
    info.hwndOwner = static_cast<HWND>(owner);
    info.pidlRoot = nullptr;
    info.pszDisplayName = nullptr;
    info.lpszTitle = wideTitle.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(&state);
    // The dialog needs COM on this thread; the window's thread normally has it already.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
    if (SUCCEEDED(com)) CoUninitialize();
    if (!item) return {};
    const std::wstring path = pathOf(item);
    CoTaskMemFree(item);
    return chosenFolderPath(wideToUtf8(path));
}

}  // namespace typhalor::fs
