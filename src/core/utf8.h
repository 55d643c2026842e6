#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 and UTF-16 conversions. Text inside the program is UTF-8; PSD layer names, text data
// and TrueType names arrive as UTF-16. Malformed input becomes U+FFFD, never an error.
namespace typhalor {

// Decodes the next code point of UTF-8 text at `pos` and moves past it. A malformed
// sequence yields U+FFFD and consumes one byte.
char32_t nextCodePoint(std::string_view text, std::size_t& pos);
// Appends a code point; surrogates and values past U+10FFFF become U+FFFD.
void appendUtf8(std::string& out, char32_t c);
// Number of characters (code points) of UTF-8 text.
std::size_t characterCount(std::string_view text);

// Surrogate pairs are joined; a lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);

#ifdef _WIN32
// The wide strings of the Windows API, which are UTF-16. Every file and shell call goes
// through the wide functions with these, so names outside the ANSI code page survive.
std::wstring utf8ToWide(std::string_view text);
std::string wideToUtf8(std::wstring_view text);
#endif

}  // namespace typhalor
