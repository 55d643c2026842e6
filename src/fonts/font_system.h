#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fs/code_page.h"

// The platform services the font reader uses. The window supplies an implementation on top
// of its GUI toolkit; tools without a font system use BasicFontSystem; tests use fakes.
namespace typhalor::fonts {

class FontSystem {
public:
    virtual ~FontSystem() = default;
    // The face name the font system really uses when `requested` is asked for (an unknown
    // name comes back as the fallback face's name). May raise; the reader ignores failures.
    virtual std::string resolveFaceName(const std::string& requested) = 0;
    // Makes a font file available to this process. False when it is not a usable font.
    virtual bool addFontFile(const std::string& path) = 0;
    // Withdraws a file that addFontFile made available.
    virtual void removeFontFile(const std::string& path) = 0;
    // Tells other windows that the font table changed (nothing where no one listens).
    virtual void broadcastFontChange() {}
    // The system default locale as a Windows locale identifier (0x0409 English, US).
    virtual std::int32_t systemDefaultLocale() = 0;
    // The code page of 8-bit name strings.
    virtual const fs::AnsiCodePage& codePage() { return fs::systemAnsiCodePage(); }
};

inline constexpr std::int32_t EnglishUnitedStates = 0x0409;

// The Windows locale identifier of a locale name such as "de_DE", "de_DE.UTF-8@euro",
// "pt-BR" or "fr"; 0x0409 for names the table does not know (and for "C" and "POSIX").
std::int32_t lcidFromLocaleName(std::string_view name);

// The user's locale from the environment (LC_ALL, then LC_MESSAGES, then LANG), as an LCID.
std::int32_t lcidFromEnvironment();

// The system default locale: GetSystemDefaultLCID on Windows, the environment's elsewhere.
std::int32_t systemDefaultLcid();

// No font system at all: no face is ever resolved or added. The locale is the system
// default and 8-bit names are in the system's ANSI code page (Windows-1252 where there is
// none). Enough to read names from font files.
class BasicFontSystem : public FontSystem {
public:
    BasicFontSystem() : locale_(systemDefaultLcid()) {}
    explicit BasicFontSystem(std::int32_t locale) : locale_(locale) {}
    std::string resolveFaceName(const std::string&) override { return {}; }
    bool addFontFile(const std::string&) override { return false; }
    void removeFontFile(const std::string&) override {}
    std::int32_t systemDefaultLocale() override { return locale_; }

private:
    std::int32_t locale_;
};

}  // namespace typhalor::fonts
