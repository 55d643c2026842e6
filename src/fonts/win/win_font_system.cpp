#include "fonts/win/win_font_system.h"

#include <windows.h>

#include <cwchar>

#include "core/utf8.h"

namespace typhalor::fonts {
namespace {

// A face name as LOGFONT holds it: at most LF_FACESIZE - 1 characters.
void setFaceName(LOGFONTW& font, const std::wstring& name) {
    std::size_t i = 0;
    for (; i < name.size() && i < LF_FACESIZE - 1; ++i) font.lfFaceName[i] = name[i];
    font.lfFaceName[i] = L'\0';
}

int CALLBACK firstFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<std::wstring*>(found) = font->lfFaceName;
    return 0;  // one is enough
}

}  // namespace

WinFontSystem::WinFontSystem() : dc_(CreateCompatibleDC(nullptr)) {}

WinFontSystem::~WinFontSystem() {
    if (dc_) DeleteDC(static_cast<HDC>(dc_));
}

std::string WinFontSystem::resolveFaceName(const std::string& requested) {
    HDC dc = static_cast<HDC>(dc_);
    if (!dc) return {};
    const std::wstring name = utf8ToWide(requested);
    LOGFONTW font{};
    font.lfCharSet = DEFAULT_CHARSET;
    setFaceName(font, name);
    // The font table itself first. The mapper alone would do on Windows, but Wine keeps the
    // fonts it realised for a LOGFONT and answers the same LOGFONT with them later, also
    // after a font of that name was added or removed. An empty name would enumerate every
    // family.
    if (!name.empty()) {
        std::wstring family;
        EnumFontFamiliesExW(dc, &font, firstFamily, reinterpret_cast<LPARAM>(&family), 0);
        if (!family.empty()) return wideToUtf8(family);
    }
    // No face by that name: the one the mapper substitutes for it.
    HFONT handle = CreateFontIndirectW(&font);
    if (!handle) return {};
    const HGDIOBJ previous = SelectObject(dc, handle);
    wchar_t face[LF_FACESIZE] = {};
    const int length = GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, previous);
    DeleteObject(handle);
    if (length <= 0) return {};
    return wideToUtf8(std::wstring_view(face, wcsnlen(face, LF_FACESIZE)));
}

bool WinFontSystem::addFontFile(const std::string& path) {
    return AddFontResourceW(utf8ToWide(path).c_str()) != 0;
}

void WinFontSystem::removeFontFile(const std::string& path) {
    RemoveFontResourceW(utf8ToWide(path).c_str());
}

void WinFontSystem::broadcastFontChange() {
    SendMessageTimeoutW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 500, nullptr);
}

std::int32_t WinFontSystem::systemDefaultLocale() {
    return systemDefaultLcid();
}

}  // namespace typhalor::fonts
