#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_writer.h"

// Test-only: writes big-endian fields one by one, so a test can spell out a small structure
// with one commented line per field. (tests/psd's Bytes builds whole documents.)
namespace typhalor::testing {

class FieldBytes {
public:
    FieldBytes& u8(std::uint8_t v) {
        ByteWriter(data).u8(v);
        return *this;
    }
    FieldBytes& u16(std::uint16_t v) {
        ByteWriter(data).u16(v);
        return *this;
    }
    FieldBytes& u32(std::uint32_t v) {
        ByteWriter(data).u32(v);
        return *this;
    }
    FieldBytes& u64(std::uint64_t v) {
        ByteWriter(data).u64(v);
        return *this;
    }
    FieldBytes& f64(double v) {
        ByteWriter(data).f64(v);
        return *this;
    }
    FieldBytes& raw(std::string_view s) {
        ByteWriter(data).bytes(s);
        return *this;
    }
    FieldBytes& raw(const std::vector<std::uint8_t>& b) {
        ByteWriter(data).bytes(b);
        return *this;
    }
    // An id in its 4-character form (length 0, then the code) or its string form.
    FieldBytes& code(std::string_view c) { return u32(0).raw(c); }
    FieldBytes& string(std::string_view s) {
        return u32(static_cast<std::uint32_t>(s.size())).raw(s);
    }
    // A Unicode string: count of UTF-16 units, then the units.
    FieldBytes& unicode(std::u16string_view s) {
        u32(static_cast<std::uint32_t>(s.size()));
        for (char16_t c : s) u16(static_cast<std::uint16_t>(c));
        return *this;
    }
    std::size_t size() const { return data.size(); }

    std::vector<std::uint8_t> data;
};

}  // namespace typhalor::testing
