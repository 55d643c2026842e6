// typhalor.exe carries the program icon and its version information as resources: Explorer
// shows the exe's first icon group, and Qt's Windows platform gives IDI_ICON1 to the program's
// windows. The icon resource must be the shipped icon file, image for image.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/utf8.h"

namespace typhalor {
namespace {

const std::string program = TYPHALOR_PROGRAM_DIR "/typhalor.exe";

using Bytes = std::vector<std::uint8_t>;

// Little-endian reads, as icon files and resources store them; at() throws on a short buffer
// instead of reading past it.
std::uint16_t u16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
std::uint32_t u32(const Bytes& b, std::size_t at) {
    return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

// A missing resource or a failed lock gives an empty vector, which the callers' size checks then
// catch.
Bytes resource(HMODULE module, LPCWSTR name, LPCWSTR type) {
    const HRSRC found = FindResourceW(module, name, type);
    if (!found) return {};
    const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
    return data ? Bytes(data, data + SizeofResource(module, found)) : Bytes{};
}

TEST(ProgramResources, TheIconResourceIsTheShippedIcon) {
    std::ifstream in(TYPHALOR_SOURCE_DIR "/resources/typhalor.ico", std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), {}};
    // 22 bytes is the 6-byte icon header plus one 16-byte directory entry.
    ASSERT_GE(file.size(), 22u);
    // Loaded as data only, so its resources are readable without running any of its code.
    const HMODULE exe = LoadLibraryExW(utf8ToWide(program).c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(exe, nullptr) << program;
    // The group: the icon file's directory with resource ids in place of file offsets.
    const Bytes group = resource(exe, L"IDI_ICON1", MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_GE(group.size(), 6u) << "no icon group IDI_ICON1";
    ASSERT_EQ(u16(group, 4), u16(file, 4)) << "number of images";
    for (std::size_t i = 0; i < u16(file, 4); ++i) {
        // Group entries are 14 bytes and file entries 16, both after a 6-byte header: for image 1,
        // g is 20 and f is 22.
        const std::size_t g = 6 + 14 * i, f = 6 + 16 * i;
        // The first 12 bytes (size, colours, planes, bit count, byte count) must agree; only the
        // last field differs, a resource id in the group and a file offset in the file.
        EXPECT_EQ(0, std::memcmp(&group.at(g), &file.at(f), 12)) << "directory entry " << i;
        const Bytes image =
            resource(exe, MAKEINTRESOURCEW(u16(group, g + 12)), MAKEINTRESOURCEW(3));
        // The file's image is the byte count at offset 8 of its entry, starting at the offset
        // stored at 12.
        const Bytes expected(file.begin() + u32(file, f + 12),
                             file.begin() + u32(file, f + 12) + u32(file, f + 8));
        EXPECT_EQ(image, expected) << "image " << i;
    }
    FreeLibrary(exe);
}

TEST(ProgramResources, VersionInformationNamesTheProduct) {
    const std::wstring path = utf8ToWide(program);
    DWORD handle = 0;
    std::vector<std::uint8_t> info(GetFileVersionInfoSizeW(path.c_str(), &handle));
    ASSERT_FALSE(info.empty()) << "no version information";
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    const auto text = [&](const wchar_t* name) {
        void* value = nullptr;
        UINT length = 0;
        // Strings are read from the 040904B0 block only; a missing or empty value gives empty
        // text, so a failed expectation shows a readable value.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0)
            return std::string();
        return wideToUtf8(static_cast<const wchar_t*>(value));
    };
    EXPECT_EQ(text(L"ProductName"), "Typhalor");
    EXPECT_EQ(text(L"CompanyName"), "Merrowtek");
    EXPECT_EQ(text(L"ProductVersion"), TYPHALOR_VERSION);
}

}  // namespace
}  // namespace typhalor
