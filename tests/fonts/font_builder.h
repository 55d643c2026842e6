#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_writer.h"

// Small TrueType files built byte by byte, with only what the name reader looks at.
namespace typhalor::fonts::testing {

using Bytes = std::vector<std::uint8_t>;

struct Table {
    std::string tag;
    Bytes data;
    // Where the directory says the table is; by default where it was written.
    long long offsetOverride = -1;
};

// Offset table, directory, then the tables in order (each 4-byte aligned).
inline Bytes buildFont(const std::vector<Table>& tables, std::uint32_t sfntVersion = 0x00010000,
                       int numTablesOverride = -1) {
    Bytes out;
    ByteWriter w(out);
    w.u32(sfntVersion);
    w.u16(static_cast<std::uint16_t>(numTablesOverride >= 0 ? numTablesOverride : tables.size()));
    w.zeros(6);  // searchRange, entrySelector, rangeShift
    std::uint32_t offset = 12 + 16 * static_cast<std::uint32_t>(tables.size());
    for (const auto& t : tables) {
        w.bytes(std::string_view(t.tag).substr(0, 4));
        w.u32(0);  // checkSum
        w.u32(t.offsetOverride >= 0 ? static_cast<std::uint32_t>(t.offsetOverride) : offset);
        w.u32(static_cast<std::uint32_t>(t.data.size()));
        offset += (static_cast<std::uint32_t>(t.data.size()) + 3) & ~3u;
    }
    for (const auto& t : tables) {
        w.bytes(t.data);
        w.zeros((4 - out.size() % 4) % 4);
    }
    return out;
}

inline Table head(std::uint32_t magic = 0x5F0F3CF5) {
    Bytes b;
    ByteWriter(b).zeros(12).u32(magic).zeros(54 - 16);
    return {"head", b};
}

inline Table os2(std::uint16_t fsSelection) {
    Bytes b;
    ByteWriter(b).zeros(62).u16(fsSelection).zeros(78 - 64);
    return {"OS/2", b};
}

struct NameRec {
    std::uint16_t platformID;
    std::uint16_t languageID;
    std::uint16_t nameID;
    Bytes string;
    int lengthOverride = -1;  // the length field, when it should lie
    int offsetOverride = -1;  // the offset field, when it should lie
};

inline Bytes utf16(const std::u16string& s) {
    Bytes b;
    ByteWriter w(b);
    for (const char16_t c : s) w.u16(c);
    return b;
}
inline Bytes latin(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline NameRec win(std::uint16_t nameID, const std::u16string& s, std::uint16_t language = 0x0409) {
    return {3, language, nameID, utf16(s)};
}
inline NameRec mac(std::uint16_t nameID, const std::string& s) {
    return {1, 0, nameID, latin(s)};
}

inline Table name(const std::vector<NameRec>& records, int countOverride = -1) {
    Bytes b;
    ByteWriter w(b);
    w.u16(0);  // format
    w.u16(static_cast<std::uint16_t>(countOverride >= 0 ? countOverride : records.size()));
    w.u16(static_cast<std::uint16_t>(6 + 12 * records.size()));  // string storage
    Bytes strings;
    for (const auto& r : records) {
        w.u16(r.platformID);
        w.u16(r.platformID == 3 ? 1 : 0);  // encodingID
        w.u16(r.languageID);
        w.u16(r.nameID);
        w.u16(
            static_cast<std::uint16_t>(r.lengthOverride >= 0 ? r.lengthOverride : r.string.size()));
        w.u16(
            static_cast<std::uint16_t>(r.offsetOverride >= 0 ? r.offsetOverride : strings.size()));
        strings.insert(strings.end(), r.string.begin(), r.string.end());
    }
    w.bytes(strings);
    return {"name", b};
}

// A valid font with the usual names of one face.
inline Bytes simpleFont(const std::u16string& family, const std::u16string& sub,
                        const std::u16string& full, const std::u16string& postScript,
                        std::uint16_t fsSelection = 0) {
    return buildFont({head(), name({win(1, family), win(2, sub), win(4, full), win(6, postScript)}),
                      os2(fsSelection)});
}

inline std::string asString(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

}  // namespace typhalor::fonts::testing
