#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace typhalor {

// The writing side of ByteReader: appends big-endian fields to a byte buffer. Every binary
// writer of the program (descriptors, documents, test builders) goes through this one, so the
// byte order and widths are decided in a single place. Works on std::vector<std::uint8_t> and on
// std::string.
template <class Buffer>
class BasicByteWriter {
public:
    explicit BasicByteWriter(Buffer& out) : out_(out) {}

    BasicByteWriter& u8(std::uint8_t v) {
        out_.push_back(static_cast<typename Buffer::value_type>(v));
        return *this;
    }
    BasicByteWriter& u16(std::uint16_t v) { return be(v, 2); }
    BasicByteWriter& i16(std::int16_t v) { return be(static_cast<std::uint16_t>(v), 2); }
    BasicByteWriter& u32(std::uint32_t v) { return be(v, 4); }
    BasicByteWriter& i32(std::int32_t v) { return be(static_cast<std::uint32_t>(v), 4); }
    BasicByteWriter& u64(std::uint64_t v) { return be(v, 8); }
    BasicByteWriter& f64(double v) { return be(std::bit_cast<std::uint64_t>(v), 8); }
    // An unsigned value in `width` bytes (1 to 8), most significant first.
    BasicByteWriter& be(std::uint64_t v, unsigned width) {
        for (unsigned i = width; i-- > 0;) u8(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    BasicByteWriter& bytes(std::string_view raw) {
        out_.insert(out_.end(), raw.begin(), raw.end());
        return *this;
    }
    BasicByteWriter& bytes(std::span<const std::uint8_t> raw) {
        out_.insert(out_.end(), raw.begin(), raw.end());
        return *this;
    }
    BasicByteWriter& zeros(std::size_t n) {
        out_.insert(out_.end(), n, typename Buffer::value_type{});
        return *this;
    }
    // Overwrites `width` bytes at `offset` (already written) with v: a length field filled in
    // once what it measures has been written.
    BasicByteWriter& patch(std::size_t offset, std::uint64_t v, unsigned width) {
        for (unsigned i = 0; i < width; ++i)
            out_[offset + i] = static_cast<typename Buffer::value_type>(v >> (8 * (width - 1 - i)));
        return *this;
    }

    std::size_t size() const { return out_.size(); }
    Buffer& buffer() { return out_; }

private:
    Buffer& out_;
};

using ByteWriter = BasicByteWriter<std::vector<std::uint8_t>>;
using StringByteWriter = BasicByteWriter<std::string>;

}  // namespace typhalor
