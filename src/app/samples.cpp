#include "app/samples.h"

#include <cstdint>

#include "core/runtime_error.h"
#include "core/utf8.h"

namespace typhalor::app {
namespace {

constexpr std::size_t MaxScrambledLength = 32767;

std::string_view usableKey(std::string_view key) {
    // An empty key would leave nothing to add; the built-in value applies then.
    return key.empty() ? std::string_view(DefaultScrambleKey) : key;
}

}  // namespace

std::string Scramble(std::string_view text, std::string_view key,
                     const std::function<void()>& processEvents) {
    if (text.size() > MaxScrambledLength) throw RuntimeError(err::Overflow);
    key = usableKey(key);
    std::string out;
    out.reserve(text.size() * 2);
    std::size_t k = 0;
    for (const char ch : text) {
        if (processEvents) processEvents();
        int v = static_cast<std::uint8_t>(ch) + static_cast<std::uint8_t>(key[k]);
        k = (k + 1) % key.size();
        if (v > 255) v -= 255;
        appendUtf8(out, static_cast<char32_t>(v));
    }
    return out;
}

std::string Unscramble(std::string_view stored, std::string_view key,
                       const std::function<void()>& processEvents) {
    key = usableKey(key);
    std::string out;
    std::size_t k = 0;
    std::size_t pos = 0;
    while (pos < stored.size()) {
        if (out.size() >= MaxScrambledLength) throw RuntimeError(err::Overflow);
        if (processEvents) processEvents();
        char32_t c = nextCodePoint(stored, pos);
        if (c > 255) c = U'?';
        int v = static_cast<int>(c) - static_cast<std::uint8_t>(key[k]);
        k = (k + 1) % key.size();
        if (v < 1) v += 255;
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(v)));
    }
    return out;
}

std::string joinSampleList(const std::vector<std::string>& paths) {
    std::string out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) out += '|';
        out += paths[i];
    }
    return out;
}

std::vector<std::string> splitSampleList(std::string_view list) {
    std::vector<std::string> parts;
    if (list.empty()) return parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = list.find('|', start);
        parts.emplace_back(list.substr(start, bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return parts;
}

}  // namespace typhalor::app
