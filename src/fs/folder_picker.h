#pragma once

#include <functional>
#include <string>

// The shell's folder dialog, which lets the user choose one folder.
namespace typhalor::fs {

// A folder as the picker returns it: trailing separators removed, except that a root keeps
// its one separator ("/" on POSIX, "C:\" on Windows).
std::string chosenFolderPath(std::string path);

#ifdef _WIN32
// What the dialog's callback did, for tests that drive the dialog: `initialized` is told the
// dialog window and the path sent as its initial selection, once that has been sent;
// `selectionChanged` the path sent as status text for each new selection (empty when the
// item has no file-system path, in which case nothing is sent).
struct BrowseObserver {
    std::function<void(void* dialog, const std::string& initialFolder)> initialized;
    std::function<void(void* dialog, const std::string& status)> selectionChanged;
};

// Shows the shell's folder dialog, modal to `owner` (a window handle, or none), with `title`
// above the tree and `initialFolder` selected when it opens (an empty one selects nothing).
// Only file-system folders can be chosen. Returns the chosen folder's full path without a
// trailing separator (a drive root keeps its "\"), or empty text when the user cancels or the
// chosen item has no file-system path. The path may be longer than MAX_PATH.
std::string BrowseForFolder(void* owner, const std::string& title, const std::string& initialFolder,
                            const BrowseObserver* observer = nullptr);
#endif

}  // namespace typhalor::fs
