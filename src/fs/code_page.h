#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/utf8.h"

// The 8-bit ("ANSI") code page the program assumes for names held as single bytes, and the
// small UTF-8 helpers the file and font code share. Text inside the program is UTF-8.
namespace typhalor::fs {

// An 8-bit code page. This base is Windows-1252: what an English or Western European
// Windows uses, and what the program assumes on platforms without such a setting.
class AnsiCodePage {
public:
    virtual ~AnsiCodePage() = default;
    // The bytes as text (one character per byte in Windows-1252).
    virtual std::string decode(std::span<const std::uint8_t> bytes) const;
    // The code of one character in the code page as a signed 16-bit number: 0..255 for a
    // single byte, negative for a double-byte character, 63 ("?") when the code page cannot
    // represent it.
    virtual std::int16_t codeOf(char32_t c) const;
};

// The code page in effect: on Windows the system's ANSI code page (GetACP), converted by
// the system; elsewhere Windows-1252.
const AnsiCodePage& systemAnsiCodePage();

#ifdef _WIN32
// A Windows code page by number (932, 1251, 1252, 65001 ...). A double-byte character's
// code is its two bytes, lead byte first, as a signed 16-bit number (negative).
std::unique_ptr<AnsiCodePage> windowsCodePage(unsigned id);
#endif

// The UTF-8 helpers live with the core; the file and font code use them from here too.
using typhalor::appendUtf8;
using typhalor::characterCount;
using typhalor::nextCodePoint;

}  // namespace typhalor::fs
