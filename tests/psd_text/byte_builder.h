#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Test-only: writes big-endian fields one by one, so a test can spell out a small structure
// with one commented line per field.
namespace typhalor::testing {

class Bytes {
public:
    Bytes& u8(std::uint8_t v) {
        data.push_back(v);
        return *this;
    }
    Bytes& u16(std::uint16_t v) {
        return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v));
    }
    Bytes& u32(std::uint32_t v) {
        return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v));
    }
    Bytes& u64(std::uint64_t v) {
        return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v));
    }
    Bytes& f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
    Bytes& raw(std::string_view s) {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& raw(const std::vector<std::uint8_t>& b) {
        data.insert(data.end(), b.begin(), b.end());
        return *this;
    }
    // An id in its 4-character form (length 0, then the code) or its string form.
    Bytes& code(std::string_view c) { return u32(0).raw(c); }
    Bytes& string(std::string_view s) { return u32(static_cast<std::uint32_t>(s.size())).raw(s); }
    // A Unicode string: count of UTF-16 units, then the units.
    Bytes& unicode(std::u16string_view s) {
        u32(static_cast<std::uint32_t>(s.size()));
        for (char16_t c : s) u16(static_cast<std::uint16_t>(c));
        return *this;
    }
    std::size_t size() const { return data.size(); }

    std::vector<std::uint8_t> data;
};

}  // namespace typhalor::testing
