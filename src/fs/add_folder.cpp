#include "fs/add_folder.h"

#include <unordered_set>

#include "core/ascii.h"
#include "core/error_report.h"
#include "core/runtime_error.h"
#include "fs/code_page.h"
#include "fs/path_helpers.h"

#ifdef _WIN32
#include <windows.h>

#include "core/utf8.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace typhalor::fs {
namespace {

// Windows paths and names stop at 260 characters; longer ones are left alone.
constexpr std::size_t MaxPath = 260;
constexpr int HiddenSystemFolder = attr::Directory | attr::System | attr::Hidden;  // 22
constexpr int HiddenSystemAliasFolder = HiddenSystemFolder | attr::Alias;          // 1046

// The real folders the scan has listed, by identity, so that a link to one of them (or a
// link back to an ancestor) is not listed a second time.
struct ScanState {
    std::unordered_set<std::string> listed;
};

bool listable(FsFolder& folder) {
    if (folder.isRootFolder()) return true;
    const int a = folder.attributes();
    return a != HiddenSystemAliasFolder && a != HiddenSystemFolder;
}

FsFolder& require(const std::unique_ptr<FsFolder>& folder) {
    if (!folder) throw RuntimeError(err::ObjectVariableNotSet);
    return *folder;
}

FileSystemObject& require(const std::unique_ptr<FileSystemObject>& fso) {
    if (!fso) throw RuntimeError(err::ObjectVariableNotSet);
    return *fso;
}

void scanLevel(FolderCollection& folders, bool& recurse, const ScanEnvironment& env,
               ScanState& state) {
    Statements s =
        env.dialogs ? Statements(*env.dialogs, GetSubDirectoriesTag) : Statements::quiet();
    const auto stopping = [&] { return env.stopRequested && env.stopRequested(); };

    // One folder-query object serves the whole level.
    std::unique_ptr<FileSystemObject> fso;
    s.at(100, [&] {
        fso = env.createFileSystemObject ? env.createFileSystemObject() : makeFileSystemObject();
        if (!fso) throw RuntimeError(err::CannotCreateObject);
    });
    const auto pump = [&] {
        if (!env.processEvents) return;
        env.processEvents();
        // The events may have changed what the object read before them.
        if (fso) fso->forgetFacts();
    };
    const auto isFolder = [&](const std::string& path) {
        return fso ? fso->folderExists(path) : folderExists(path);
    };
    FolderCollection found;

    // Statement 106: the pass over the folders.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string folderPath = folders[i];
        const auto removeThisFolder = [&] {
            for (std::size_t r = 0; r < folders.size(); ++r) {
                if (folders[r] != folderPath) continue;
                folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(r));
                // The item at i moved down when it or one before it went.
                if (r <= i) --i;
                break;
            }
        };
        if (!s.test(108, [&] { return isFolder(folderPath); })) continue;
        if (s.test(110, [&] { return characterCount(folderPath) >= MaxPath; })) continue;
        std::unique_ptr<FsFolder> folder;
        s.at(112, [&] { folder = require(fso).getFolder(folderPath); });
        s.at(114, pump);
        if (stopping()) return;
        if (!s.test(116, [&] { return listable(require(folder)); })) continue;

        // A folder counts as seen only once it is really listed: a link that is left out
        // (hidden, too long, refused) must not hide the folder it points to.
        std::string identity;
        try {
            identity = require(fso).identity(folderPath);
        } catch (...) {
            // Unknown identity: the folder is taken as new.
        }
        if (!identity.empty() && state.listed.count(identity)) {
            removeThisFolder();  // listed already under another path
            continue;
        }

        // Statements 118 to 136 list the sub-folders. A failure ends this folder's listing;
        // the sub-folders found so far stay.
        bool refused = false;
        try {
            require(folder).forEachSubFolder([&](const std::string& name) {
                // Once stopped, the rest of the listing goes by without yielding or adding.
                if (stopping()) return;
                pump();
                if (stopping()) return;
                if (characterCount(name) >= MaxPath || HasBadNameCharacter(name) ||
                    name.find('?') != std::string::npos || name == "." || name == "..")
                    return;
                found.push_back(folderPath + name + Separator);
            });
        } catch (...) {
            const RuntimeError e = toRuntimeError(std::current_exception());
            if (e.number() == err::PermissionDenied || e.number() == err::PathNotFound) {
                refused = true;
                s.at(140, removeThisFolder);
            }
        }
        if (!refused && !identity.empty()) state.listed.insert(identity);
        if (stopping()) return;
    }

    if (recurse && !found.empty()) s.at(150, [&] { scanLevel(found, recurse, env, state); });
    if (stopping()) return;

    // Statements 152 to 160: the found folders that are still there join the collection.
    for (std::size_t g = 0; g < found.size(); ++g) {
        const std::string& sub = found[g];
        if (s.test(154, [&] { return isFolder(sub); })) {
            s.at(156, pump);
            if (stopping()) return;
            if (s.test(158, [&] { return listable(*require(fso).getFolder(sub)); }))
                s.at(160, [&] { folders.push_back(sub); });
        }
    }
}

bool globMatch(std::string_view name, std::string_view pattern) {
    // Iterative * and ? match with backtracking to the last star.
    std::size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || asciiLower(pattern[p]) == asciiLower(name[n]))) {
            if (pattern[p] == '?') {
                // ? stands for one character, not one byte of it.
                std::size_t next = n;
                nextCodePoint(name, next);
                n = next;
            } else {
                ++n;
            }
            ++p;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

void GetSubDirectories2016(FolderCollection& folders, bool& recurse, const ScanEnvironment& env) {
    ScanState state;
    scanLevel(folders, recurse, env, state);
}

const std::string& FileNameArray::operator[](int index) const {
    if (names_.empty() && index == 0) return empty_;
    if (index < 1 || index > upperBound()) throw RuntimeError(err::SubscriptOutOfRange);
    return names_[static_cast<std::size_t>(index - 1)];
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
    if (pattern == "*" || pattern == "*.*") return true;
    return globMatch(name, pattern);
}

bool HasBadNameCharacter(std::string_view name, const AnsiCodePage* page) {
    for (std::size_t pos = 0; pos < name.size();) {
        const char32_t c = nextCodePoint(name, pos);
        // Without a code page the name's own characters count: every one of them reaches the
        // file system through a UTF-8 path, so only controls, "?" and broken UTF-8 are bad.
        const long code = page ? page->codeOf(c) : (c == 0xFFFD ? 63L : static_cast<long>(c));
        if (code < 32 || (code >= 127 && code <= 159) || code == 63) return true;
    }
    return false;
}

bool HasBadNameCharacter(std::string_view name) {
#ifdef _WIN32
    // Tested against the ANSI code page in effect: a name it cannot hold has no 8-bit form,
    // and a folder named so is left out with everything below it.
    return HasBadNameCharacter(name, &systemAnsiCodePage());
#else
    return HasBadNameCharacter(name, nullptr);
#endif
}

#ifdef _WIN32

bool IsExistingFile(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    // No access rights asked for: an existing file opens whatever its permissions, a
    // folder never does. A pipe or a device (CON, NUL, COM1) opens too but is no file.
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    HANDLE h =
        CreateFileW(utf8ToWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                    OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool onDisk = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    return onDisk;
}

FileNameArray ListFiles(std::string folder, std::string_view pattern) {
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    std::vector<std::string> names(100);
    std::size_t count = 0;
    WIN32_FIND_DATAW data;
    HANDLE h = INVALID_HANDLE_VALUE;
    if ((folder + std::string(pattern)).find('\0') == std::string::npos)
        h = FindFirstFileExW(utf8ToWide(folder + std::string(pattern)).c_str(), FindExInfoBasic,
                             &data, FindExSearchNameMatch, nullptr, 0);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            const std::string name = wideToUtf8(data.cFileName);
            // The search also matches through 8.3 short names; check the long name.
            if (!MatchesPattern(name, pattern) || !IsExistingFile(folder + name)) continue;
            if (++count > names.size()) names.resize(names.size() + 50);
            names[count - 1] = name;
        } while (FindNextFileW(h, &data));
        FindClose(h);
    }
    names.resize(count);
    return FileNameArray(std::move(names), true);
}

#else

bool IsExistingFile(const std::string& path) {
    // Opening with no access rights succeeds for any existing file whatever its permissions;
    // the equivalent here is that the path leads to a regular file. Pipes, sockets and
    // devices are not files a document or a font can be read from.
    struct stat st {};
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileNameArray ListFiles(std::string folder, std::string_view pattern) {
    if (folder.empty() || folder.back() != Separator) folder += Separator;
    std::vector<std::string> names(100);
    std::size_t count = 0;
    if (folder.find('\0') == std::string::npos) {
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view name = entry->d_name;
                if (name == "." || name == ".." || !MatchesPattern(name, pattern)) continue;
                // The entry's type spares a lookup; links and unknown types are looked up,
                // which is what the existing-file test does.
                bool isFile = entry->d_type == DT_REG;
                if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    isFile =
                        ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
                }
                if (!isFile) continue;
                if (++count > names.size()) names.resize(names.size() + 50);
                names[count - 1] = name;
            }
            ::closedir(dir);
        }
    }
    names.resize(count);
    return FileNameArray(std::move(names), true);
}

#endif

}  // namespace typhalor::fs
