// The Windows font table and font mapper, with a real TrueType file whose family no system
// knows: DejaVu Sans with a naming table of its own, written at test time.
#include "fonts/win/win_font_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "core/byte_writer.h"
#include "core/utf8.h"
#include "fonts/font_list.h"
#include "fonts/font_preview.h"
#include "support/temp_dir.h"

namespace typhalor::fonts {
namespace {

using typhalor::testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Debian's DejaVu Sans, reached through Wine's drive Z: (or a copy on Windows).
const char* const SourceFont = "Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf";

std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The font with a new naming table (Windows records in English, US: family, style "Regular",
// unique name, full name "<family> Regular", PostScript name) appended and pointed at, the
// table checksums left alone (Wine does not check them).
Bytes renamed(Bytes font, const std::u16string& family) {
    const std::u16string names[][2] = {{u"1", family},
                                       {u"2", u"Regular"},
                                       {u"3", family + u" Regular"},
                                       {u"4", family + u" Regular"},
                                       {u"6", u"TyphalorProbe-Regular"}};
    Bytes table, strings;
    ByteWriter w(table);
    w.u16(0).u16(std::size(names)).u16(static_cast<std::uint16_t>(6 + 12 * std::size(names)));
    for (const auto& [id, text] : names) {
        w.u16(3).u16(1).u16(0x0409).u16(static_cast<std::uint16_t>(id[0] - u'0'));
        w.u16(static_cast<std::uint16_t>(2 * text.size()))
            .u16(static_cast<std::uint16_t>(strings.size()));
        ByteWriter s(strings);
        for (const char16_t c : text) s.u16(c);
    }
    table.insert(table.end(), strings.begin(), strings.end());
    while (font.size() % 4) font.push_back(0);
    const auto offset = static_cast<std::uint32_t>(font.size());
    font.insert(font.end(), table.begin(), table.end());
    const std::size_t count = std::size_t{font[4]} << 8 | font[5];
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 12 + 16 * i;
        if (std::string(font.begin() + entry, font.begin() + entry + 4) != "name") continue;
        for (int k = 0; k < 4; ++k) {
            font[entry + 8 + k] = static_cast<std::uint8_t>(offset >> (24 - 8 * k));
            font[entry + 12 + k] = static_cast<std::uint8_t>(table.size() >> (24 - 8 * k));
        }
    }
    return font;
}

class WinFonts : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(SourceFont, std::ios::binary);
        if (!in) GTEST_SKIP() << "needs " << SourceFont;
        const Bytes source((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(source.size(), 12u);
        ASSERT_EQ(be32(source, 0), 0x00010000u);
        // A family of this run's own, outside the ANSI code page like the file's name.
        family = u"Typhalor Probe " + utf8ToUtf16(std::to_string(std::random_device{}())) +
                 u" \u03a9mega";
        const Bytes bytes = renamed(source, family);
        fontsFolder = dir.path() / L"Fonts \u03a9";
        std::filesystem::create_directories(fontsFolder / L"sub");
        const std::filesystem::path file = fontsFolder / L"sub" / L"probe \u03a9.ttf";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        path = wideToUtf8(file.wstring());
        std::ofstream(dir.path() / L"not a font.ttf") << "no TrueType here";
        fallback = system.resolveFaceName("Typhalor No Such Family");
        ASSERT_FALSE(fallback.empty());
    }
    void TearDown() override {
        // Never leave the file in the session's font table.
        if (!path.empty())
            while (RemoveFontResourceW(utf8ToWide(path).c_str())) {
            }
    }
    std::string familyName() const { return utf16ToUtf8(family); }

    TempDir dir;
    WinFontSystem system;
    std::u16string family;
    std::filesystem::path fontsFolder;
    std::string path;
    std::string fallback;
};

TEST_F(WinFonts, AFileIsAddedAndWithdrawnAndTheMapperFollows) {
    const std::string name = familyName();
    EXPECT_EQ(system.resolveFaceName(name), fallback);
    ASSERT_TRUE(system.addFontFile(path));
    EXPECT_EQ(system.resolveFaceName(name), name);
    EXPECT_EQ(system.resolveFaceName(name + " Regular"), name);  // by full name too
    system.removeFontFile(path);
    EXPECT_EQ(system.resolveFaceName(name), fallback);
}

TEST_F(WinFonts, WhatIsNoFontIsNotAdded) {
    EXPECT_FALSE(system.addFontFile(wideToUtf8((dir.path() / L"not a font.ttf").wstring())));
    EXPECT_FALSE(system.addFontFile(wideToUtf8((dir.path() / L"missing.ttf").wstring())));
    EXPECT_FALSE(system.addFontFile(wideToUtf8(dir.path().wstring())));
}

TEST_F(WinFonts, KnownFamiliesAnswerWithTheirOwnSpelling) {
    EXPECT_EQ(system.resolveFaceName("DejaVu Sans"), "DejaVu Sans");
    EXPECT_EQ(system.resolveFaceName("dejavu sans"), "DejaVu Sans");
    EXPECT_EQ(system.resolveFaceName(""), fallback);
    // Longer than a LOGFONT's face name: never the name itself.
    EXPECT_NE(system.resolveFaceName(std::string(40, 'x')), std::string(40, 'x'));
}

TEST_F(WinFonts, TheReaderHoldsAnUnknownFaceOnlyWhileItLives) {
    const std::string name = familyName();
    {
        CFontPreview preview(system);
        preview.setFontFile(path);
        EXPECT_EQ(preview.FullName(), name + " Regular");
        EXPECT_FALSE(preview.Installed());
        EXPECT_EQ(preview.FaceName(), name);
        EXPECT_EQ(system.resolveFaceName(name), name);
    }
    EXPECT_EQ(system.resolveFaceName(name), fallback);
}

// A top-level window of this thread, counting the font-change notes it is sent.
int fontChanges = 0;
LRESULT CALLBACK countingWindow(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_FONTCHANGE) ++fontChanges;
    return DefWindowProcW(window, message, w, l);
}

TEST_F(WinFonts, TheBroadcastReachesTopLevelWindows) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = countingWindow;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TyphalorFontChangeProbe";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"probe", WS_OVERLAPPED, 0, 0, 10,
                                  10, nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    fontChanges = 0;
    system.broadcastFontChange();
    EXPECT_EQ(fontChanges, 1);

    // The reader announces the addition and the withdrawal when asked to.
    fontChanges = 0;
    {
        CFontPreview preview(system);
        preview.setBroadcast(true);
        preview.setFontFile(path);
    }
    EXPECT_EQ(fontChanges, 2);
    DestroyWindow(window);
}

class Box : public FontBox {
public:
    void AddItem(const std::string& text) override { items.push_back(text); }
    std::vector<std::string> items;
};

TEST_F(WinFonts, TheFontListReadsTheFileThroughTheWindowsFontSystem) {
    std::filesystem::remove(dir.path() / L"not a font.ttf");
    Box box;
    FontListEnvironment env;
    env.fontSystem = &system;
    FillFontList(box, {wideToUtf8(fontsFolder.wstring())}, env);
    EXPECT_EQ(box.items, std::vector<std::string>{familyName() + " Regular"});
    EXPECT_EQ(system.resolveFaceName(familyName()), fallback);  // withdrawn again
}

}  // namespace
}  // namespace typhalor::fonts
