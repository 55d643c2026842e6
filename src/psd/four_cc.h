#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "core/byte_reader.h"

// Four-character codes as Photoshop documents store them: signatures, tagged block keys,
// descriptor value kinds. Each is four bytes kept as one big-endian number, so codes compare as
// integers; a code written in the source must have exactly four characters or it does not
// compile.
namespace typhalor::psd {

class FourCC {
public:
    constexpr FourCC() = default;
    // From a literal: FourCC("TySh"), or "TySh" where a FourCC is expected.
    constexpr FourCC(const char (&code)[5]) : value_(pack(code[0], code[1], code[2], code[3])) {}
    static constexpr FourCC fromValue(std::uint32_t value) {
        FourCC c;
        c.value_ = value;
        return c;
    }
    constexpr std::uint32_t value() const { return value_; }
    // The four bytes as they are, for messages and for writing.
    std::string str() const {
        return {static_cast<char>(value_ >> 24), static_cast<char>(value_ >> 16),
                static_cast<char>(value_ >> 8), static_cast<char>(value_)};
    }
    // For messages: "block '" + key + "'".
    friend std::string operator+(std::string text, FourCC code) { return text += code.str(); }
    friend std::string operator+(FourCC code, const std::string& text) { return code.str() + text; }
    friend constexpr bool operator==(FourCC, FourCC) = default;
    friend constexpr auto operator<=>(FourCC, FourCC) = default;

private:
    static constexpr std::uint32_t pack(char a, char b, char c, char d) {
        return std::uint32_t{static_cast<unsigned char>(a)} << 24 |
               std::uint32_t{static_cast<unsigned char>(b)} << 16 |
               std::uint32_t{static_cast<unsigned char>(c)} << 8 | static_cast<unsigned char>(d);
    }
    std::uint32_t value_ = 0;
};

inline FourCC readFourCC(ByteReader& r) {
    return FourCC::fromValue(r.u32());
}

// Signatures of the container.
namespace signature {
inline constexpr FourCC Document{"8BPS"};
inline constexpr FourCC Block{"8BIM"};      // image resources, layer records, tagged blocks
inline constexpr FourCC WideBlock{"8B64"};  // tagged blocks with an 8-byte length (PSB)
// Image resource signatures other writers use besides 8BIM.
inline constexpr FourCC MeSa{"MeSa"}, AgHg{"AgHg"}, PHUT{"PHUT"}, DCSR{"DCSR"};
}  // namespace signature

// Keys of tagged blocks the editor reads, by their own names.
namespace key {
inline constexpr FourCC TySh{"TySh"};  // type tool (text layer)
inline constexpr FourCC tySh{"tySh"};  // Photoshop 5 type tool
inline constexpr FourCC Txt2{"Txt2"};  // document-level text engine data
inline constexpr FourCC luni{"luni"};  // Unicode layer name
inline constexpr FourCC lsct{"lsct"};  // group marker
inline constexpr FourCC lsdk{"lsdk"};  // nested group marker
inline constexpr FourCC vscg{"vscg"};  // vector stroke content: a shape layer's fill
inline constexpr FourCC Lr16{"Lr16"};  // layer info of 16-bit documents
inline constexpr FourCC Lr32{"Lr32"};  // layer info of 32-bit documents
inline constexpr FourCC Layr{"Layr"};  // layer info block no writer is known to use
}  // namespace key

}  // namespace typhalor::psd
