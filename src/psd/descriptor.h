#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_reader.h"
#include "psd/four_cc.h"

// Photoshop's action descriptors (the version-16 structure inside TySh and many other blocks).
// The model keeps every detail of the bytes it came from (the form of each id, the exact name
// string, numbers as stored), so writing an unchanged descriptor gives back the same bytes.
namespace typhalor::psd {

// A key, class id, type id or enum value. Photoshop writes either a 4-character code (length
// field 0, then 4 bytes) or a length-prefixed string, and uses both forms even for 4-character
// names; `fourCC` remembers which one was read.
struct DescriptorId {
    std::string text;
    bool fourCC = false;

    static DescriptorId code(std::string_view c) { return {std::string(c), true}; }
    static DescriptorId string(std::string_view s) { return {std::string(s), false}; }
    friend bool operator==(const DescriptorId&, const DescriptorId&) = default;
};

struct DescriptorItem;
struct DescriptorValue;

// The kinds of descriptor values (OSTypes).
namespace value_kind {
inline constexpr FourCC Object{"Objc"}, GlobalObject{"GlbO"}, ObjectArray{"ObAr"}, List{"VlLs"},
    Double{"doub"}, UnitFloat{"UntF"}, UnitFloats{"UnFl"}, Text{"TEXT"}, Enumerated{"enum"},
    Integer{"long"}, LargeInteger{"comp"}, Boolean{"bool"}, Class{"type"}, GlobalClass{"GlbC"},
    Alias{"alis"}, RawData{"tdta"}, Path{"Pth "}, Reference{"obj "};
}  // namespace value_kind

// The kinds of the elements of a reference ('obj ').
namespace reference_kind {
inline constexpr FourCC Property{"prop"}, Class{"Clss"}, Enumerated{"Enmr"}, Offset{"rele"},
    Identifier{"Idnt"}, Index{"indx"}, Name{"name"};
}  // namespace reference_kind

struct Descriptor {
    std::u16string name;  // stored code units, trailing NUL included when present
    DescriptorId classId;
    std::vector<DescriptorItem> items;

    DescriptorValue* find(std::string_view key);
    const DescriptorValue* find(std::string_view key) const;
};

// One element of an 'obj ' reference. Which fields carry data depends on `kind`:
// prop: name, classId, key; Clss: name, classId; Enmr: name, classId, key (type), value;
// rele: name, classId, number; Idnt, indx: number; name: name, classId, text.
struct ReferenceItem {
    FourCC kind;
    std::u16string name;
    DescriptorId classId;
    DescriptorId key;
    DescriptorId value;
    std::uint32_t number = 0;
    std::u16string text;
    friend bool operator==(const ReferenceItem&, const ReferenceItem&) = default;
};

// One value. `kind` is its OSType; the fields used by each kind are listed beside them.
struct DescriptorValue {
    FourCC kind;
    double number = 0;                     // doub, UntF
    std::string unit;                      // UntF, UnFl (4 characters: #Pxl, #Pnt, ...)
    std::int64_t integer = 0;              // long (32 bits), comp (64 bits)
    std::uint8_t boolean = 0;              // bool, the byte as stored
    std::u16string text;                   // TEXT; the name of type / GlbC
    DescriptorId typeId;                   // enum (type); class id of type / GlbC
    DescriptorId enumValue;                // enum (value)
    Descriptor object;                     // Objc, GlbO, ObAr
    std::uint32_t arrayCount = 0;          // ObAr: the count that precedes its body
    std::vector<DescriptorValue> list;     // VlLs
    std::vector<double> numbers;           // UnFl
    std::vector<std::uint8_t> data;        // tdta, alis, Pth
    std::vector<ReferenceItem> reference;  // obj
};

struct DescriptorItem {
    DescriptorId key;
    DescriptorValue value;
};

struct DescriptorLimits {
    int maxDepth = 32;               // nested descriptors and lists
    std::size_t maxValues = 200000;  // values in one top-level descriptor
};

// Reads a descriptor body (name, class id, item count, items) at the reader's position.
// Malformed data raises FormatError naming the fault and its byte; an unknown value kind is
// refused rather than guessed at, since its length cannot be known.
Descriptor readDescriptor(ByteReader& in, const DescriptorLimits& limits = {});

// Appends the descriptor body in the form it was read.
void writeDescriptor(std::vector<std::uint8_t>& out, const Descriptor& d);

}  // namespace typhalor::psd
