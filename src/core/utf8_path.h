#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace typhalor {

// Paths are UTF-8 text throughout the program. std::filesystem reads a narrow string in the
// system's ANSI code page on Windows, so conversions go through these two.
inline std::filesystem::path utf8Path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8String(const std::filesystem::path& path) {
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

}  // namespace typhalor
