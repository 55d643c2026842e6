#include "batch/mod_rgb.h"

#include <cstdio>
#include <vector>

#include "core/error_report.h"
#include "core/runtime_error.h"

namespace typhalor::batch {
namespace {

// The characters of UTF-8 text, each as its own piece (a stray continuation byte stays with
// the character before it), so "last six characters" counts what the user sees, not bytes.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    for (const char c : text) {
        const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
        if (continuation && !out.empty())
            out.back().push_back(c);
        else
            out.emplace_back(1, c);
    }
    return out;
}

int hexDigit(const std::string& ch) {
    if (ch.size() != 1) return -1;
    const char c = ch[0];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "&H" followed by two characters, converted to a byte.
std::uint8_t hexByte(const std::string& high, const std::string& low) {
    const int h = hexDigit(high);
    const int l = hexDigit(low);
    if (h < 0 || l < 0) throw RuntimeError(err::TypeMismatch);
    return static_cast<std::uint8_t>(h * 16 + l);
}

}  // namespace

void HexToRGB(std::string& text, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
    auto quiet = Statements::quiet();
    std::vector<std::string> chars = characters(text);
    if (chars.size() > 6) chars.erase(chars.begin(), chars.end() - 6);
    while (chars.size() < 6) chars.insert(chars.begin(), "0");
    text.clear();
    for (const auto& c : chars) text += c;
    quiet.at(0, [&] { red = hexByte(chars[4], chars[5]); });
    quiet.at(0, [&] { green = hexByte(chars[2], chars[3]); });
    quiet.at(0, [&] { blue = hexByte(chars[0], chars[1]); });
}

void ColorToRGB(std::int32_t colour, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(static_cast<std::uint32_t>(colour)));
    std::string text = buf;
    HexToRGB(text, red, green, blue);
}

}  // namespace typhalor::batch
