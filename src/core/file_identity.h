#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace typhalor {

// What a path really names: the device and file number on POSIX, the volume serial number
// and file index on Windows. Every spelling of one file gives the same identity: relative
// and absolute paths, paths through symbolic links, and the names of hard links.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
    std::string text() const { return std::to_string(volume) + ":" + std::to_string(file); }
};

// The identity of the file or folder at a UTF-8 path, links followed; nothing when the path
// cannot be read (missing, refused, a dangling link).
std::optional<FileIdentity> fileIdentity(const std::string& path);

}  // namespace typhalor
