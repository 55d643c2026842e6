#include "core/file_identity.h"

#ifdef _WIN32
#include <windows.h>

#include "core/utf8.h"
#else
#include <sys/stat.h>
#endif

namespace typhalor {

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
#ifdef _WIN32
    // No access rights asked for: any file or folder opens whatever its permissions, and
    // links are followed to what they name.
    HANDLE h = CreateFileW(utf8ToWide(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return FileIdentity{
        info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
#endif
}

}  // namespace typhalor
