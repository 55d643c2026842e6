#include "fs/path_helpers.h"

#ifdef _WIN32
#include <windows.h>

#include "core/utf8.h"
#else
#include <sys/stat.h>
#endif

namespace typhalor::fs {

std::string fileNameOfPath(std::string_view path) {
    const auto pos = path.rfind(Separator);
    if (pos == std::string_view::npos) return std::string(path);
    return std::string(path.substr(pos + 1));
}

namespace {

// Reads the attributes of a path; false when they cannot be read. `isFolder` tells whether
// it is a folder.
bool statPath(std::string_view path, bool& isFolder) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
#ifdef _WIN32
    const DWORD a = GetFileAttributesW(utf8ToWide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    isFolder = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
#else
    struct stat st {};
    if (::stat(std::string(path).c_str(), &st) != 0) return false;
    isFolder = S_ISDIR(st.st_mode);
    return true;
#endif
}

void collapsePairs(std::string_view rest, char sep, std::string& out) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == sep && i + 1 < rest.size() && rest[i + 1] == sep) {
            out.push_back(sep);
            ++i;
        } else {
            out.push_back(rest[i]);
        }
    }
}

}  // namespace

bool folderExists(std::string_view path) {
    bool isFolder = false;
    return statPath(path, isFolder) && isFolder;
}

bool fileExists(std::string_view path) {
    bool isFolder = false;
    return statPath(path, isFolder);
}

std::string collapseDoubledSeparators(std::string_view path, char separator, int leadingRun) {
    std::string out;
    out.reserve(path.size());
    if (!path.empty() && path.front() == separator) {
        std::size_t first = path.find_first_not_of(separator);
        if (first == std::string_view::npos) first = path.size();
        out.append(static_cast<std::size_t>(leadingRun), separator);
        path.remove_prefix(first);
    }
    collapsePairs(path, separator, out);
    return out;
}

std::string collapseDoubledSeparators(std::string_view path) {
#ifdef _WIN32
    return collapseDoubledSeparators(path, '\\', 2);
#else
    return collapseDoubledSeparators(path, '/', 1);
#endif
}

}  // namespace typhalor::fs
