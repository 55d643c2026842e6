#include "fs/folder_picker.h"

#include "fs/path_helpers.h"

namespace typhalor::fs {

std::string chosenFolderPath(std::string path) {
    std::size_t rootLength = 0;
#ifdef _WIN32
    if (path.size() >= 3 && path[1] == ':' && isSeparator(path[2])) rootLength = 3;
#else
    if (!path.empty() && path[0] == '/') rootLength = 1;
#endif
    while (path.size() > rootLength && isSeparator(path.back())) path.pop_back();
    return path;
}

}  // namespace typhalor::fs
