#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dialogs.h"
#include "fs/code_page.h"
#include "fs/file_system_object.h"

// The breadth-first sub-folder scan, the file listing by pattern and the existing-file test.
namespace typhalor::fs {

inline constexpr const char* GetSubDirectoriesTag =
    "Orvandel2021/08/31.AddFolder.GetSubDirectories2016";

// What the scan needs from its surroundings.
struct ScanEnvironment {
    Dialogs* dialogs = nullptr;  // error reports; none means failures are skipped silently
    // Makes the folder-query object; the platform's when empty.
    std::function<std::unique_ptr<FileSystemObject>()> createFileSystemObject;
    // Lets the window run its pending events; nothing when empty.
    std::function<void()> processEvents;
    // Asked after every yield: true ends the scan where it is (the window was closed). The
    // collection then holds what was found so far.
    std::function<bool()> stopRequested;
};

// A collection of folder paths, each ending with one separator.
using FolderCollection = std::vector<std::string>;

// Extends `folders` with every sub-folder below its items, breadth-first. Folders whose
// sub-folders cannot be listed (permission denied, path not found) are removed. Every real
// folder is listed once, under the first path by which it is really listed: a second path to
// it (a link, a link back to an ancestor) is dropped, so the scan ends instead of looping.
void GetSubDirectories2016(FolderCollection& folders, bool& recurse, const ScanEnvironment& env);

// The bare file names of one folder that match a pattern, in the order the directory search
// returns them: indices 1..n, or the single index 0 holding empty text when none matched.
class FileNameArray {
public:
    FileNameArray() = default;
    // filesTested: every name passed IsExistingFile when it was listed.
    explicit FileNameArray(std::vector<std::string> names, bool filesTested = false)
        : names_(std::move(names)), filesTested_(filesTested) {}

    int lowerBound() const { return names_.empty() ? 0 : 1; }
    int upperBound() const { return static_cast<int>(names_.size()); }
    // Raises RuntimeError 9 outside the bounds.
    const std::string& operator[](int index) const;
    const std::vector<std::string>& names() const { return names_; }
    bool filesTested() const { return filesTested_; }

private:
    std::vector<std::string> names_;
    bool filesTested_ = false;
    std::string empty_;
};

// Files (hidden ones included, folders never) of `folder` matching `pattern`, which has the
// wildcards * and ? and matches case-insensitively. Only names that pass IsExistingFile (the
// result says so with filesTested).
FileNameArray ListFiles(std::string folder, std::string_view pattern);

// True when path names an existing regular file, through links: not a folder, a named pipe,
// a socket or a device, which cannot be read as a document or a font.
bool IsExistingFile(const std::string& path);

// True when a folder name has a character that is a control code or a "?" in the 8-bit code
// page, or that the code page cannot represent.
bool HasBadNameCharacter(std::string_view name);
// The same test against a given code page; with none, against the name's own characters
// (what a POSIX system uses, where names are UTF-8 and the ANSI code page plays no part).
bool HasBadNameCharacter(std::string_view name, const AnsiCodePage* page);

// Wildcard match as the platform's directory search does it, without its short-name quirks:
// "*.ttf" matches only names that really end in ".ttf" (in any case), "*.*" matches all.
bool MatchesPattern(std::string_view name, std::string_view pattern);

}  // namespace typhalor::fs
