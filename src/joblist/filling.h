#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error_report.h"
#include "fs/add_folder.h"
#include "joblist/job_list.h"

// Filling the job list: files chosen in the open-file dialog, whole folder trees, drops.
namespace typhalor::joblist {

inline constexpr const char* AddFilesTag = "Kelvane2021/08/31.Form1.PushButton1_Click";
inline constexpr const char* AddFolderTag = "Kelvane2021/08/31.Form1.PushButton6_Click";
inline constexpr const char* DropTag = "Kelvane2021/08/31.Form1.ListView1_OLEDragDrop";

inline constexpr const char* AddFilesTitle = "Add File(s) - Hold Ctrl to select multiple files";
// Read-only box initially set, multiple selection, Explorer style, long file names.
inline constexpr int AddFilesFlags = 0x280201;
inline constexpr const char* TooManyFilesMessage =
    "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.";
inline constexpr const char* ExtensionPrompt =
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    "files, etc.)";
// Windows attribute value of a file that is hidden and archived and nothing else: such files
// are left out of folder trees.
inline constexpr int HiddenArchive = 34;

// The file-system questions that filling the list asks; tests replace single answers.
class FileQueries {
public:
    virtual ~FileQueries() = default;
    // True when the path exists and is a folder (directory attribute set).
    virtual bool isFolder(const std::string& path);
    virtual fs::FileNameArray listFiles(const std::string& folder, const std::string& pattern);
    virtual bool isExistingFile(const std::string& path);
    // The existing-file test for path, formed from a name of `listing`. A listing that tested
    // every name as it read them (the real one does, moments before) already has the answer;
    // any other asks isExistingFile.
    virtual bool isListedFileExisting(const fs::FileNameArray& listing, const std::string& path);
    // Windows attribute values; raises RuntimeError when they cannot be read.
    virtual int attributes(const std::string& path);
    // False when a file of this name cannot be hidden, so its attributes need no reading (on
    // POSIX only a dot name is hidden; on Windows any file may be).
    virtual bool mayBeHidden(const std::string& name);
};

// The folder of a path as a file dialog names it: the text before the last separator, or the
// root with its separator ("/", "D:\").
std::string dialogFolderOf(const std::string& path);

// The job-list entries for the full paths an open-file dialog returned, in its order: one
// path as returned; several joined from their folder and name, doubled separators collapsed.
std::vector<std::string> entriesFromDialog(const std::vector<std::string>& paths);

// Statement numbers for the steps of appending a scanned tree.
struct TreeLines {
    int dropSeparator, listFiles, tildeTest, formPath, existsTest, attributeTest, append;
};

// Appends the files of every folder in `folders` (each ending with a separator) matching
// `pattern`: names beginning with "~", paths that are no existing file and files whose
// attributes are exactly hidden + archive are left out. A failed test goes on to the next
// step, as every numbered statement does; with `skipFailedFile` a failure leaves that file out
// instead. `stopRequested` ends the work between files (the window was closed).
void appendTree(JobList& jobs, Statements& s, const fs::FolderCollection& folders,
                const std::string& pattern, FileQueries& files,
                const std::function<bool()>& stopRequested, const TreeLines& lines,
                bool skipFailedFile);

}  // namespace typhalor::joblist
