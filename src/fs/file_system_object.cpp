#include "fs/file_system_object.h"

#include <cerrno>
#include <cstring>

#include "core/file_identity.h"
#include "core/runtime_error.h"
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

// The path without trailing separators, except that a root stays a root.
std::string trimmed(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == Separator) p.pop_back();
#ifdef _WIN32
    if (p.size() == 2 && p[1] == ':') p += Separator;
#endif
    return p;
}

RuntimeError listingError(int error, const std::string& path) {
#ifdef _WIN32
    if (error == ERROR_ACCESS_DENIED) return RuntimeError(err::PermissionDenied);
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_DIRECTORY)
        return RuntimeError(err::PathNotFound);
    return RuntimeError(err::PathFileAccessError, "Path/File access error: " + path);
#else
    if (error == EACCES || error == EPERM) return RuntimeError(err::PermissionDenied);
    if (error == ENOENT || error == ENOTDIR) return RuntimeError(err::PathNotFound);
    return RuntimeError(err::PathFileAccessError,
                        "Path/File access error: " + path + ": " + std::strerror(error));
#endif
}

#ifdef _WIN32

bool usablePath(const std::string& path) {
    return !path.empty() && path.find('\0') == std::string::npos;
}

DWORD attributesOf(const std::string& path) {
    if (!usablePath(path)) return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesW(utf8ToWide(trimmed(path)).c_str());
}

class WinFolder : public FsFolder {
public:
    explicit WinFolder(std::string path) : path_(std::move(path)) {}
    bool isRootFolder() override {
        const std::string p = trimmed(path_);
        return p.size() == 3 && p[1] == ':' && p[2] == '\\';
    }
    int attributes() override {
        const DWORD a = attributesOf(path_);
        if (a == INVALID_FILE_ATTRIBUTES)
            throw listingError(static_cast<int>(GetLastError()), path_);
        return static_cast<int>(a & 0xFFFF);
    }
    void forEachSubFolder(const std::function<void(const std::string&)>& visit) override {
        std::string pattern = path_;
        if (pattern.empty() || pattern.back() != '\\') pattern += '\\';
        pattern += '*';
        if (!usablePath(pattern)) throw RuntimeError(err::PathNotFound);
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(utf8ToWide(pattern).c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) throw listingError(static_cast<int>(GetLastError()), path_);
        struct Closer {
            HANDLE h;
            ~Closer() { FindClose(h); }
        } closer{h};
        do {
            const std::string name = wideToUtf8(data.cFileName);
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != "." && name != "..")
                visit(name);
        } while (FindNextFileW(h, &data));
        const DWORD error = GetLastError();
        if (error != ERROR_NO_MORE_FILES) throw listingError(static_cast<int>(error), path_);
    }

private:
    std::string path_;
};

class WinFileSystemObject : public FileSystemObject {
public:
    std::unique_ptr<FsFolder> getFolder(const std::string& path) override {
        const DWORD a = attributesOf(path);
        if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
            throw RuntimeError(err::PathNotFound);
        return std::make_unique<WinFolder>(path);
    }
    std::string identity(const std::string& path) override {
        if (!usablePath(path)) return {};
        const auto id = fileIdentity(trimmed(path));
        return id ? id->text() : std::string();
    }
};

#else

bool safePath(const std::string& path) {
    return !path.empty() && path.find('\0') == std::string::npos;
}

// What lstat and stat say about one path, read together: one look-up answers existence,
// folder object, attributes and identity alike.
struct PathFacts {
    std::string path;
    int linkError = 0;  // errno of lstat; 0 when it was read
    struct stat link {};
    int targetError = 0;  // errno of stat (through a link); 0 when it was read
    struct stat target {};
};

void readFacts(const std::string& path, PathFacts& f) {
    f.path = path;
    f.linkError = ::lstat(path.c_str(), &f.link) == 0 ? 0 : errno;
    if (f.linkError != 0) {
        // Only the last part of the path differs between the two: what stops lstat stops
        // stat as well.
        f.targetError = f.linkError;
    } else if (S_ISLNK(f.link.st_mode)) {
        f.targetError = ::stat(path.c_str(), &f.target) == 0 ? 0 : errno;
    } else {
        f.targetError = 0;
        f.target = f.link;
    }
}

bool endsWithSeparator(const std::string& path) {
    return !path.empty() && path.back() == Separator;
}

// stat of the path as it was given: a trailing separator asks for a folder, and a file
// then fails.
const struct stat* statAsGiven(const PathFacts& f, bool trailingSeparator) {
    if (f.targetError != 0) return nullptr;
    if (trailingSeparator && !S_ISDIR(f.target.st_mode)) return nullptr;
    return &f.target;
}

// Windows' attribute values from what POSIX knows: a dot name is hidden, a folder or file
// without write permission is read-only, a symbolic link is an alias (reparse point), a
// regular file is archived (Windows sets the bit on every new or changed file). Nothing is
// ever a system file.
int attributesFrom(const PathFacts& f, bool folderQuery) {
    if (f.linkError != 0) {
        if (folderQuery) throw listingError(f.linkError, f.path);
        throw RuntimeError(err::FileNotFound);
    }
    int a = 0;
    if (S_ISLNK(f.link.st_mode)) a |= attr::Alias;
    // A link whose target cannot be read counts as itself.
    const struct stat& target = f.targetError == 0 ? f.target : f.link;
    if (S_ISDIR(target.st_mode)) {
        a |= attr::Directory;
    } else if (S_ISREG(target.st_mode)) {
        a |= attr::Archive;
    }
    if ((target.st_mode & S_IWUSR) == 0) a |= attr::ReadOnly;
    const std::string name = fileNameOfPath(trimmed(f.path));
    if (!name.empty() && name[0] == '.') a |= attr::Hidden;
    return a;
}

// The facts of the last path asked about, shared by a file system object and the folder
// objects it made, until the scan says other code may have run.
class FactsCache {
public:
    // The facts of a path without trailing separators.
    const PathFacts& of(const std::string& trimmedPath) {
        if (!valid_ || facts_.path != trimmedPath) {
            readFacts(trimmedPath, facts_);
            valid_ = true;
        }
        return facts_;
    }
    void forget() { valid_ = false; }

private:
    PathFacts facts_;
    bool valid_ = false;
};

class PosixFolder : public FsFolder {
public:
    PosixFolder(const std::string& path, std::shared_ptr<FactsCache> facts)
        : path_(trimmed(path)), facts_(std::move(facts)) {}

    bool isRootFolder() override { return path_ == "/"; }

    int attributes() override { return attributesFrom(facts_->of(path_), true); }

    void forEachSubFolder(const std::function<void(const std::string&)>& visit) override {
        DIR* dir = ::opendir(path_.c_str());
        if (!dir) throw listingError(errno, path_);
        struct Closer {
            DIR* d;
            ~Closer() { ::closedir(d); }
        } closer{dir};
        std::string name;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) throw listingError(errno, path_);
                return;
            }
            const char* raw = entry->d_name;
            if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'))) continue;
            bool isFolder = entry->d_type == DT_DIR;
            // Links to folders are sub-folders too, as junctions are on Windows.
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                isFolder = ::fstatat(::dirfd(dir), raw, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            if (!isFolder) continue;
            name.assign(raw);
            visit(name);
        }
    }

private:
    std::string path_;
    std::shared_ptr<FactsCache> facts_;
};

class PosixFileSystemObject : public FileSystemObject {
public:
    std::unique_ptr<FsFolder> getFolder(const std::string& path) override {
        if (!safePath(path) || !isFolder(path)) throw RuntimeError(err::PathNotFound);
        return std::make_unique<PosixFolder>(path, facts_);
    }

    std::string identity(const std::string& path) override {
        if (!safePath(path)) return {};
        const struct stat* st = statAsGiven(facts_->of(trimmed(path)), endsWithSeparator(path));
        if (!st) return {};
        return std::to_string(st->st_dev) + ":" + std::to_string(st->st_ino);
    }

    bool folderExists(const std::string& path) override { return safePath(path) && isFolder(path); }

    void forgetFacts() override { facts_->forget(); }

private:
    bool isFolder(const std::string& path) {
        const struct stat* st = statAsGiven(facts_->of(trimmed(path)), endsWithSeparator(path));
        return st && S_ISDIR(st->st_mode);
    }

    std::shared_ptr<FactsCache> facts_ = std::make_shared<FactsCache>();
};

#endif

}  // namespace

int fileAttributes(const std::string& path) {
#ifdef _WIN32
    const DWORD a = attributesOf(path);
    if (a == INVALID_FILE_ATTRIBUTES) throw RuntimeError(err::FileNotFound);
    return static_cast<int>(a & 0xFFFF);
#else
    if (!safePath(path)) throw RuntimeError(err::FileNotFound);
    PathFacts facts;
    readFacts(path, facts);
    return attributesFrom(facts, false);
#endif
}

bool FileSystemObject::folderExists(const std::string& path) {
    return fs::folderExists(path);
}

std::unique_ptr<FileSystemObject> makeFileSystemObject() {
#ifdef _WIN32
    return std::make_unique<WinFileSystemObject>();
#else
    return std::make_unique<PosixFileSystemObject>();
#endif
}

}  // namespace typhalor::fs
