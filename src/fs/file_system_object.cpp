#include "fs/file_system_object.h"

#include <cerrno>
#include <cstring>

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
        HANDLE h = CreateFileW(utf8ToWide(trimmed(path)).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return {};
        BY_HANDLE_FILE_INFORMATION info{};
        const bool ok = GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        if (!ok) return {};
        return std::to_string(info.dwVolumeSerialNumber) + ":" +
               std::to_string(info.nFileIndexHigh) + ":" + std::to_string(info.nFileIndexLow);
    }
};

#else

bool safePath(const std::string& path) {
    return !path.empty() && path.find('\0') == std::string::npos;
}

// Windows' attribute values from what POSIX knows: a dot name is hidden, a folder or file
// without write permission is read-only, a symbolic link is an alias (reparse point), a
// regular file is archived (Windows sets the bit on every new or changed file). Nothing is
// ever a system file.
int posixAttributes(const std::string& path, bool folderQuery) {
    struct stat link {};
    if (!safePath(path) || ::lstat(path.c_str(), &link) != 0) {
        if (folderQuery) throw listingError(errno, path);
        throw RuntimeError(err::FileNotFound);
    }
    struct stat target = link;
    int a = 0;
    if (S_ISLNK(link.st_mode)) {
        a |= attr::Alias;
        if (::stat(path.c_str(), &target) != 0) target = link;
    }
    if (S_ISDIR(target.st_mode)) {
        a |= attr::Directory;
    } else if (S_ISREG(target.st_mode)) {
        a |= attr::Archive;
    }
    if ((target.st_mode & S_IWUSR) == 0) a |= attr::ReadOnly;
    const std::string name = fileNameOfPath(trimmed(path));
    if (!name.empty() && name[0] == '.') a |= attr::Hidden;
    return a;
}

class PosixFolder : public FsFolder {
public:
    explicit PosixFolder(std::string path) : path_(trimmed(path)) {}

    bool isRootFolder() override { return path_ == "/"; }

    int attributes() override { return posixAttributes(path_, true); }

    void forEachSubFolder(const std::function<void(const std::string&)>& visit) override {
        DIR* dir = ::opendir(path_.c_str());
        if (!dir) throw listingError(errno, path_);
        struct Closer {
            DIR* d;
            ~Closer() { ::closedir(d); }
        } closer{dir};
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) throw listingError(errno, path_);
                return;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            bool isFolder = entry->d_type == DT_DIR;
            // Links to folders are sub-folders too, as junctions are on Windows.
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                isFolder =
                    ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            if (isFolder) visit(std::string(name));
        }
    }

private:
    std::string path_;
};

class PosixFileSystemObject : public FileSystemObject {
public:
    std::unique_ptr<FsFolder> getFolder(const std::string& path) override {
        struct stat st {};
        if (!safePath(path) || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw RuntimeError(err::PathNotFound);
        return std::make_unique<PosixFolder>(path);
    }

    std::string identity(const std::string& path) override {
        struct stat st {};
        if (!safePath(path) || ::stat(path.c_str(), &st) != 0) return {};
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
};

#endif

}  // namespace

int fileAttributes(const std::string& path) {
#ifdef _WIN32
    const DWORD a = attributesOf(path);
    if (a == INVALID_FILE_ATTRIBUTES) throw RuntimeError(err::FileNotFound);
    return static_cast<int>(a & 0xFFFF);
#else
    return posixAttributes(path, false);
#endif
}

std::unique_ptr<FileSystemObject> makeFileSystemObject() {
#ifdef _WIN32
    return std::make_unique<WinFileSystemObject>();
#else
    return std::make_unique<PosixFileSystemObject>();
#endif
}

}  // namespace typhalor::fs
