#pragma once

#include <functional>
#include <memory>
#include <string>

// The folder queries of the folder scan. On Windows they are the scripting run-time's file
// system object; elsewhere the same facts are read from the file system and mapped onto the
// Windows attribute values, so the scan's rules read the same everywhere.
namespace typhalor::fs {

namespace attr {
inline constexpr int ReadOnly = 1;
inline constexpr int Hidden = 2;
inline constexpr int System = 4;
inline constexpr int Directory = 16;
inline constexpr int Archive = 32;
inline constexpr int Alias = 1024;  // reparse point; a symbolic link on POSIX
}  // namespace attr

class FsFolder {
public:
    virtual ~FsFolder() = default;
    virtual bool isRootFolder() = 0;
    // The folder's attribute bits (values of attr::). Raises RuntimeError on failure.
    virtual int attributes() = 0;
    // Calls visit with the name of each sub-folder, in the order the platform lists them.
    // Raises RuntimeError when the listing fails (70 permission denied, 76 path not found),
    // after the names already visited.
    virtual void forEachSubFolder(const std::function<void(const std::string& name)>& visit) = 0;
};

class FileSystemObject {
public:
    virtual ~FileSystemObject() = default;
    // The folder at path (a trailing separator is allowed). Raises RuntimeError 76 when
    // there is no such folder.
    virtual std::unique_ptr<FsFolder> getFolder(const std::string& path) = 0;
    // What the path really names (device and file number on POSIX), the same for every
    // path that reaches the folder through links; empty when unknown. The scan uses it so
    // that a link back to an ancestor does not make it walk in circles.
    virtual std::string identity(const std::string& path) = 0;
    // True when path names an existing folder, as the path helper folderExists answers.
    virtual bool folderExists(const std::string& path);
    // An implementation may read the facts of a path once and answer the next queries about
    // the same path from them (existence, folder object, attributes, identity); this drops
    // them. The scan calls it whenever other code (the window's events) may have run.
    virtual void forgetFacts() {}
};

// The platform's implementation.
std::unique_ptr<FileSystemObject> makeFileSystemObject();

// The attribute bits (values of attr::) of a file or folder, read the way the folder scan
// reads a folder's. Raises RuntimeError 53 (file not found) when the path cannot be read.
int fileAttributes(const std::string& path);

}  // namespace typhalor::fs
