#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "fonts/font_system.h"

namespace typhalor::fonts {

// The naming-table record of one string, its fields byte-swapped.
struct NameRecord {
    std::int16_t platformID = 0;
    std::int16_t encodingID = 0;
    std::int16_t languageID = 0;
    std::int16_t nameID = 0;
    std::int16_t length = 0;
    std::int16_t offset = 0;
};

// What reading a font file's tables gives, before any font system is asked about it. Reading
// needs nothing but the file, so it can happen on any thread. Strings stay undecoded until a
// name is looked up, as only a few of them ever are.
struct FontFileTables {
    bool plainFile = false;  // the path named an existing file, not a folder
    bool valid = false;      // the head table's magic number matched
    bool namesRead = false;  // a naming table's records were read
    std::vector<NameRecord> records;
    // Per record: its string, for the name IDs 0 to 7 the object answers for; empty otherwise
    // and when the read ended before it.
    std::vector<std::vector<std::uint8_t>> nameBytes;
    std::int16_t styleFlags = 0;
    std::int16_t weightClass = 0;
    std::string readFailure;
};

// One TrueType font file: its naming strings, its style flags and whether it is a valid
// TrueType file. Only the table directory and the "head", "name" and "OS/2" tables are
// read, each at its own position. While the object lives, a face that the font system did
// not know yet is made available from the file, and withdrawn again when the object is
// released or given another file.
class CFontPreview {
public:
    explicit CFontPreview(FontSystem& system);
    ~CFontPreview();
    CFontPreview(const CFontPreview&) = delete;
    CFontPreview& operator=(const CFontPreview&) = delete;

    void setBroadcast(bool value) { Broadcast_ = value; }
    bool Broadcast() const { return Broadcast_; }
    // Reads the file. A path that is not an existing file changes nothing but releases the
    // previous font. Raises RuntimeError 9 when the file has no readable naming table.
    void setFontFile(const std::string& path);
    const std::string& FontFile() const { return FontFile_; }
    // The same for a file whose tables were read already (ReadTables, maybe on another
    // thread). An object that has read a file before reads this one again itself.
    void setFontFile(const std::string& path, FontFileTables tables);

    // Reads a file's tables as setFontFile does, without the font system: safe on any thread.
    static FontFileTables ReadTables(const std::string& path);

    // The naming strings raise RuntimeError 9 while no naming table has been read.
    std::string Copyright() const { return LookupName(0); }
    std::string FamilyName() const { return LookupName(1); }
    std::string SubFamilyName() const { return LookupName(2); }
    std::string UniqueIdentifier() const { return LookupName(3); }
    std::string FullName() const { return LookupName(4); }
    std::string VersionString() const { return LookupName(5); }
    std::string PostscriptName() const { return LookupName(6); }
    std::string Trademark() const { return LookupName(7); }

    bool Italic() const { return IsBitSet(tables_.styleFlags, 0); }
    bool Underlined() const { return IsBitSet(tables_.styleFlags, 1); }
    bool StrikeOut() const { return IsBitSet(tables_.styleFlags, 4); }
    bool Bold() const { return IsBitSet(tables_.styleFlags, 5); }
    // The OS/2 weight class (100 thin to 900 black, 400 regular); 0 without an OS/2 table.
    int WeightClass() const { return tables_.weightClass; }

    const std::string& FaceName() const { return FaceName_; }
    bool Installed() const { return Installed_; }
    bool ValidTrueTypeFile() const { return tables_.valid; }

    // What was wrong with the file last read ("table directory beyond the end of the file
    // at byte 12", "no name table"); empty when nothing was. For diagnostics: the font list
    // tool prints it.
    const std::string& ReadFailure() const { return tables_.readFailure; }

    // Parses font bytes from any source, as the file read does. Returns what ReadFontFile
    // returns; used by the fuzzer and by callers that hold the bytes already.
    bool ReadFontSource(ByteSource& source);

    // Byte order and bit helpers. The file is big-endian; numbers are read little-endian
    // and swapped, each step in signed 16- or 32-bit arithmetic without overflow.
    static std::int16_t SwapInteger(std::int16_t v);
    static std::int32_t SwapLong(std::int32_t v);
    static std::int32_t MakeLong(std::int16_t hi, std::int16_t lo);
    static std::int16_t HighWord(std::int32_t v);
    static std::int16_t LowWord(std::int32_t v);
    static bool IsBitSet(std::int16_t value, int n);

private:
    bool AddFontFile(const std::string& path);
    std::string LookupName(std::int32_t nameID) const;
    bool ReadFontFile(const std::string& path);
    void takeFile(const std::string& path);
    bool ResolveFaceName();
    bool ReleaseFontFile();
    static bool IsPlainFile(const std::string& path);

    std::string decodeName(const std::vector<std::uint8_t>& bytes) const;

    FontSystem* system_;
    bool Broadcast_ = false;
    std::string FontFile_;
    std::string FaceName_;
    std::int32_t SystemLocale_ = 0;
    bool Installed_ = false;
    bool readAny_ = false;  // a file's tables have been read into this object
    FontFileTables tables_;
};

}  // namespace typhalor::fonts
