#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// ASCII letter case, the same in every locale: the member names of the automation objects,
// file-name patterns, font keys and extensions are compared this way. Only A to Z change;
// every other byte, those of UTF-8 sequences too, stays as it is.
namespace typhalor {

constexpr bool isAsciiUpper(char c) noexcept {
    return c >= 'A' && c <= 'Z';
}
constexpr bool isAsciiLower(char c) noexcept {
    return c >= 'a' && c <= 'z';
}
constexpr bool isAsciiDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

constexpr char asciiLower(char c) noexcept {
    return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

// True when the texts differ at most in the case of ASCII letters.
inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

}  // namespace typhalor
