/*
 * Converts between the bytes of an 8-bit code page and UTF-8 text: decode turns bytes into text,
 * and codeOf gives one character's code. The base class does Windows-1252, using a 32-entry table
 * for bytes 0x80..0x9F and mapping every other byte to the same code point. On Windows a subclass
 * hands both jobs to the system's conversion functions and falls back to the base decode when
 * sizing fails.
 */
#include "fs/code_page.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace typhalor::fs {
namespace {

// Bytes 0x80..0x9F of Windows-1252. The five bytes the code page leaves undefined map to the
// C1 control of the same value, as Windows converts them.
constexpr char16_t High1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

std::string AnsiCodePage::decode(std::span<const std::uint8_t> bytes) const {
    std::string out;
    // Each input byte gives at least one output byte; bytes from 0x80 up take more in UTF-8.
    out.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else if (b < 0xA0) {
            appendUtf8(out, High1252[b - 0x80]);
        } else {
            appendUtf8(out, b);
        }
    }
    return out;
}

std::int16_t AnsiCodePage::codeOf(char32_t c) const {
    // Inverse of decode: ASCII and 0xA0..0xFF are their own code, anything else is looked up in
    // the table, and a character the table lacks gives 63.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::int16_t>(c);
    for (int i = 0; i < 32; ++i)
        if (High1252[i] == c) return static_cast<std::int16_t>(0x80 + i);
    return 63;
}

#ifdef _WIN32

namespace {

class WindowsCodePage : public AnsiCodePage {
public:
    explicit WindowsCodePage(unsigned id) : id_(id) {}

    std::string decode(std::span<const std::uint8_t> bytes) const override {
        if (bytes.empty()) return {};
        const auto* in = reinterpret_cast<const char*>(bytes.data());
        const int inLength = static_cast<int>(bytes.size());
        // A sizing call first, then the filling call; a failed size falls back to the Windows-1252
        // decode.
        const int length = MultiByteToWideChar(id_, 0, in, inLength, nullptr, 0);
        if (length <= 0) return AnsiCodePage::decode(bytes);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(id_, 0, in, inLength, wide.data(), length);
        return wideToUtf8(wide);
    }

    std::int16_t codeOf(char32_t c) const override {
        std::string one;
        appendUtf8(one, c);
        const std::wstring wide = utf8ToWide(one);
        char bytes[8] = {};
        BOOL usedDefault = FALSE;
        // UTF-8 holds every character and takes no default-character flag; a lone surrogate
        // (U+FFFD here) is what it cannot hold.
        const bool utf8 = id_ == CP_UTF8;
        // With no best-fit, a character the page lacks sets usedDefault and yields 63 instead of a
        // lookalike byte.
        const int n = WideCharToMultiByte(id_, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide.data(),
                                          static_cast<int>(wide.size()), bytes, sizeof bytes,
                                          nullptr, utf8 ? nullptr : &usedDefault);
        if (n <= 0 || usedDefault || (utf8 && c == 0xFFFD)) return 63;
        const auto b0 = static_cast<std::uint8_t>(bytes[0]);
        if (n == 1) return static_cast<std::int16_t>(b0);
        const auto b1 = static_cast<std::uint8_t>(bytes[1]);
        // A double-byte result packs the lead and trail bytes: 0x82 then 0xA0 give 0x82A0, which
        // reads as -32096 in int16.
        return static_cast<std::int16_t>(static_cast<std::uint16_t>((b0 << 8) | b1));
    }

private:
    unsigned id_;
};

}  // namespace

std::unique_ptr<AnsiCodePage> windowsCodePage(unsigned id) {
    return std::make_unique<WindowsCodePage>(id);
}

const AnsiCodePage& systemAnsiCodePage() {
    // Built once, on the first call, from the code page GetACP reports at that moment.
    static const WindowsCodePage page(GetACP());
    return page;
}

#else

const AnsiCodePage& systemAnsiCodePage() {
    static const AnsiCodePage page;
    return page;
}

#endif

}  // namespace typhalor::fs
