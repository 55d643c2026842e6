#pragma once

#include <string>
#include <string_view>

// The path helpers every part of the program shares. Paths are UTF-8 text; comparisons are
// exact.
namespace typhalor::fs {

#ifdef _WIN32
inline constexpr char Separator = '\\';
#else
inline constexpr char Separator = '/';
#endif

// True for a character that separates folders in a path here ("\\" and "/" on Windows).
constexpr bool isSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// The text after the last separator; the whole path when it has none; empty when the path
// ends with a separator.
std::string fileNameOfPath(std::string_view path);

// True when the path names an existing folder. Never fails.
bool folderExists(std::string_view path);

// True when the path's last-change time can be read (files and folders). Never fails.
bool fileExists(std::string_view path);

// Replaces doubled separators in one left-to-right pass over non-overlapping pairs. A path
// that begins with the separator keeps a leading run of exactly two on Windows (network
// paths); on POSIX a leading run becomes exactly one, since "//" means nothing there.
std::string collapseDoubledSeparators(std::string_view path);

// Same as above with an explicit separator and leading-run length, for testing both rules.
std::string collapseDoubledSeparators(std::string_view path, char separator, int leadingRun);

}  // namespace typhalor::fs
