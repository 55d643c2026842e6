/*
 * Builds JSON string literals byte by byte. ASCII is escaped or copied, bytes from 0x80 up go
 * through nextCodePoint and are copied whole when they decode, and jsonStrings joins such literals
 * into an array.
 */
#include "cli/json.h"

#include <cstdio>

#include "core/utf8.h"

namespace typhalor::cli {

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    const auto escape = [&](unsigned value) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", value);
        out += buf;
    };
    for (std::size_t pos = 0; pos < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[pos]);
        if (c >= 0x80) {
            std::size_t next = pos;
            const char32_t code = nextCodePoint(s, next);
            // A rejected byte is taken to be U+FFFD after one byte. A real U+FFFD in the text
            // spans three bytes, so it fails the length test and is copied as it stands.
            if (code == 0xFFFD && next == pos + 1) {
                escape(0xDC00 + c);  // a byte that is not UTF-8
            } else {
                out.append(s, pos, next - pos);
            }
            pos = next;
            continue;
        }
        ++pos;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20)
                    escape(c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string jsonStrings(const std::vector<std::string>& items) {
    std::string out = "[";
    // Items are separated by ", ", so an empty vector gives "[]".
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + jsonString(items[i]);
    return out + "]";
}

}  // namespace typhalor::cli
