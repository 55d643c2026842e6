#pragma once

#include <functional>
#include <string>
#include <vector>

// The walk of a folder tree for the command line. Unlike the window's folder scan it leaves
// nothing out for the length of a path or the characters of a name, and it names what it
// could not read instead of passing over it.
namespace typhalor::fs {

// A file the walk found: its path (the root as given, then the names below it) and the part
// of that path below the root.
struct FoundFile {
    std::string path;
    std::string relative;
};

// A folder that could not be listed or an entry that could not be examined, and why.
struct Unreadable {
    std::string path;
    std::string reason;
};

struct TreeWalk {
    std::vector<FoundFile> files;
    std::vector<Unreadable> unreadable;
};

// True for a file or folder that is hidden: on POSIX a name beginning with "."; on Windows
// one with the hidden attribute.
bool isHidden(const std::string& path, const std::string& name);

// Every file below `root` whose name `wanted` accepts, breadth-first, the names of each folder
// in byte order. Hidden files and folders are left out. Links are followed and each real
// folder is listed once, so a link back to an ancestor ends. Whatever cannot be listed or
// examined is named with the reason, except a link to nothing whose name `wanted` does not
// accept; a wanted name that is no regular file (a pipe, a device) is named too. (Windows
// refuses paths of 260 characters and more without a prefix the program does not add: such
// folders and files are named there, not found.)
TreeWalk walkTree(const std::string& root, const std::function<bool(const std::string&)>& wanted);

}  // namespace typhalor::fs
