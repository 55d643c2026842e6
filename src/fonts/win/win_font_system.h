#pragma once

#include <cstdint>
#include <string>

#include "fonts/font_system.h"

namespace typhalor::fonts {

// The font reader's platform services on Windows, straight from GDI: the system font table
// (AddFontResourceW / RemoveFontResourceW), the WM_FONTCHANGE broadcast, the system default
// locale and the face the font mapper really uses for a name.
class WinFontSystem : public FontSystem {
public:
    WinFontSystem();
    ~WinFontSystem() override;
    WinFontSystem(const WinFontSystem&) = delete;
    WinFontSystem& operator=(const WinFontSystem&) = delete;

    // A face of that family (or full name) in the font table answers with its family's
    // spelling; any other name with the face the mapper substitutes for it.
    std::string resolveFaceName(const std::string& requested) override;
    bool addFontFile(const std::string& path) override;
    void removeFontFile(const std::string& path) override;
    // Waits for no window longer than half a second, so a hung one cannot hang the program.
    void broadcastFontChange() override;
    std::int32_t systemDefaultLocale() override;

private:
    void* dc_ = nullptr;  // a memory device context to select fonts into
};

}  // namespace typhalor::fonts
