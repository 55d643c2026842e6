#include "core/ascii.h"

#include <gtest/gtest.h>

#include <clocale>

namespace typhalor {
namespace {

// Only A to Z change, whatever the locale: bytes of UTF-8 sequences and of other code pages
// stay, so that a name never turns into another one.
TEST(Ascii, OnlyTheAsciiLettersChangeCase) {
    const char* const previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string restore = previous ? previous : "C";
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const std::pair<std::string, std::string> lowered[] = {
        {"Photoshop.Application", "photoshop.application"},
        {"A-Z_[@`{]", "a-z_[@`{]"},
        {"\xC3\x84RGER.PSD", "\xC3\x84rger.psd"},  // Ä stays Ä
        {"\xC4\xB0stanbul", "\xC4\xB0stanbul"},    // İ stays İ
        {"\xC0\xC9", "\xC0\xC9"},                  // Latin-1 À É stay
        {"", ""},
    };
    for (const auto& [in, out] : lowered) EXPECT_EQ(asciiLower(in), out) << in;
    EXPECT_TRUE(equalsIgnoringAsciiCase("saveAs", "SAVEas"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("\xC3\x84", "\xC3\xA4"));  // Ä and ä differ
    EXPECT_FALSE(equalsIgnoringAsciiCase("layer", "layers"));
    std::setlocale(LC_CTYPE, restore.c_str());
}

}  // namespace
}  // namespace typhalor
