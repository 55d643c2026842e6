#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small TrueType files built byte by byte, with only what the name reader looks at.
namespace typhalor::fonts::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void put32(Bytes& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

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
    put32(out, sfntVersion);
    put16(out, numTablesOverride >= 0 ? static_cast<std::uint32_t>(numTablesOverride)
                                      : static_cast<std::uint32_t>(tables.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    std::uint32_t offset = 12 + 16 * static_cast<std::uint32_t>(tables.size());
    std::vector<std::uint32_t> offsets;
    for (const auto& t : tables) {
        offsets.push_back(offset);
        offset += (static_cast<std::uint32_t>(t.data.size()) + 3) & ~3u;
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const auto& t = tables[i];
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<std::uint8_t>(t.tag[static_cast<std::size_t>(k)]));
        put32(out, 0);
        put32(out,
              t.offsetOverride >= 0 ? static_cast<std::uint32_t>(t.offsetOverride) : offsets[i]);
        put32(out, static_cast<std::uint32_t>(t.data.size()));
    }
    for (const auto& t : tables) {
        out.insert(out.end(), t.data.begin(), t.data.end());
        while (out.size() % 4) out.push_back(0);
    }
    return out;
}

inline Table head(std::uint32_t magic = 0x5F0F3CF5) {
    Bytes b(54, 0);
    b[12] = static_cast<std::uint8_t>(magic >> 24);
    b[13] = static_cast<std::uint8_t>(magic >> 16);
    b[14] = static_cast<std::uint8_t>(magic >> 8);
    b[15] = static_cast<std::uint8_t>(magic);
    return {"head", b};
}

inline Table os2(std::uint16_t fsSelection) {
    Bytes b(78, 0);
    b[62] = static_cast<std::uint8_t>(fsSelection >> 8);
    b[63] = static_cast<std::uint8_t>(fsSelection);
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
    for (const char16_t c : s) put16(b, c);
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
    put16(b, 0);
    put16(b, countOverride >= 0 ? static_cast<std::uint32_t>(countOverride)
                                : static_cast<std::uint32_t>(records.size()));
    put16(b, 6 + 12 * static_cast<std::uint32_t>(records.size()));
    Bytes strings;
    for (const auto& r : records) {
        put16(b, r.platformID);
        put16(b, r.platformID == 3 ? 1 : 0);
        put16(b, r.languageID);
        put16(b, r.nameID);
        put16(b, r.lengthOverride >= 0 ? static_cast<std::uint32_t>(r.lengthOverride)
                                       : static_cast<std::uint32_t>(r.string.size()));
        put16(b, r.offsetOverride >= 0 ? static_cast<std::uint32_t>(r.offsetOverride)
                                       : static_cast<std::uint32_t>(strings.size()));
        strings.insert(strings.end(), r.string.begin(), r.string.end());
    }
    b.insert(b.end(), strings.begin(), strings.end());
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
