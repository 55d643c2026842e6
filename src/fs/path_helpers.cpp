#include "fs/path_helpers.h"

#include <sys/stat.h>

namespace typhalor::fs {

std::string fileNameOfPath(std::string_view path) {
    const auto pos = path.rfind(Separator);
    if (pos == std::string_view::npos) return std::string(path);
    return std::string(path.substr(pos + 1));
}

namespace {

bool statPath(std::string_view path, struct stat& st) {
    if (path.empty()) return false;
    const std::string p(path);
    if (p.find('\0') != std::string::npos) return false;
    return ::stat(p.c_str(), &st) == 0;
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
    struct stat st {};
    return statPath(path, st) && S_ISDIR(st.st_mode);
}

bool fileExists(std::string_view path) {
    struct stat st {};
    return statPath(path, st);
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
