#include "fonts/font_preview.h"

#include <filesystem>
#include <limits>

#include "core/runtime_error.h"
#include "core/utf8.h"
#include "core/utf8_path.h"

namespace typhalor::fonts {
namespace {

constexpr std::int32_t HeadMagic = 0x5F0F3CF5;
constexpr std::uint64_t HeadSize = 54;
constexpr std::uint64_t Os2Size = 64;          // the leading fields up to fsSelection (bytes 62-63)
constexpr std::int16_t MaxAnsweredNameId = 7;  // copyright (0) to trademark (7)

// The two fields of a table directory entry the reader uses; checkSum and length are not.
struct TableDirectoryEntry {
    char tag[4];
    std::int32_t offset;
    bool is(const char* name) const { return std::string_view(tag, 4) == name; }
};

std::int16_t readInteger(ByteReader& r) {
    return static_cast<std::int16_t>(r.u16le());
}
std::int32_t readLong(ByteReader& r) {
    return static_cast<std::int32_t>(r.u32le());
}

// A table or string position from the file: negative is a failure, as is one past the end.
void seekTo(ByteReader& r, std::int64_t position, const char* what) {
    if (position < 0) r.fail(std::string("negative ") + what);
    if (static_cast<std::uint64_t>(position) > r.end())
        r.fail(std::string(what) + " beyond the end of the file");
    r.seek(static_cast<std::uint64_t>(position));
}

void readNameTable(FontFileTables& t, ByteReader& r, std::int32_t tableOffset) {
    seekTo(r, tableOffset, "name table offset");
    r.skip(2);  // format
    std::int16_t count = CFontPreview::SwapInteger(readInteger(r));
    const std::int16_t stringOffset = CFontPreview::SwapInteger(readInteger(r));
    if (count <= 0) r.fail("no records in the name table");
    // Check the records are there before making room for them.
    r.require(std::uint64_t(count) * 12, "name records beyond the end of the file");
    std::vector<NameRecord> records(static_cast<std::size_t>(count));
    for (auto& rec : records) {
        for (std::int16_t* field : {&rec.platformID, &rec.encodingID, &rec.languageID, &rec.nameID,
                                    &rec.length, &rec.offset})
            *field = CFontPreview::SwapInteger(readInteger(r));
    }
    t.records = std::move(records);
    t.nameBytes.assign(t.records.size(), {});
    t.namesRead = true;

    // Every string is checked now, so that a damaged one ends the read at the same record
    // whichever it is. Only the strings of the names the object answers for (IDs 0 to 7) are
    // fetched: the rest, licence texts among them, can be many kilobytes away. Decoding waits
    // for a lookup.
    for (std::size_t j = 0; j < t.records.size(); ++j) {
        const NameRecord& rec = t.records[j];
        if (rec.length == 0) continue;
        if (rec.length < 0) r.fail("negative string length in name record " + std::to_string(j));
        // The three positions are summed in 32 bits; beyond that is an overflow.
        const std::int64_t position = std::int64_t{stringOffset} + tableOffset + rec.offset;
        if (position > std::numeric_limits<std::int32_t>::max())
            r.fail("string position overflows in name record " + std::to_string(j));
        seekTo(r, position, "name string position");
        const auto length = static_cast<std::uint64_t>(rec.length);
        if (rec.nameID >= 0 && rec.nameID <= MaxAnsweredNameId)
            t.nameBytes[j] = r.bytes(length);
        else
            r.require(length, "length exceeds the data");
    }
}

// Reads into tables that may hold an earlier file's: what the new file has replaces it.
bool readInto(FontFileTables& t, ByteSource& source) {
    t.readFailure.clear();
    t.weightClass = 0;
    try {
        ByteReader r(source);
        r.skip(4);  // sfntVersion: not examined, a valid head table is what counts
        const std::int16_t numTables = CFontPreview::SwapInteger(readInteger(r));
        r.skip(6);
        if (numTables <= 0) r.fail("no tables in the table directory");
        r.require(std::uint64_t(numTables) * 16, "table directory beyond the end of the file");
        std::vector<TableDirectoryEntry> directory(static_cast<std::size_t>(numTables));
        for (auto& e : directory) {
            r.read(e.tag, 4);
            r.skip(4);  // checkSum
            e.offset = CFontPreview::SwapLong(readLong(r));
            r.skip(4);  // length
        }

        bool sawHead = false;
        for (const auto& e : directory) {
            if (!e.is("head")) continue;
            sawHead = true;
            seekTo(r, e.offset, "head table offset");
            r.require(HeadSize, "head table beyond the end of the file");
            r.skip(12);
            t.valid = CFontPreview::SwapLong(readLong(r)) == HeadMagic;
            break;
        }
        if (!t.valid) {
            t.readFailure = sawHead ? "wrong magic number in the head table" : "no head table";
            return false;
        }

        bool sawName = false;
        for (const auto& e : directory) {
            if (e.is("name")) {
                sawName = true;
                readNameTable(t, r, e.offset);
            } else if (e.is("OS/2")) {
                seekTo(r, e.offset, "OS/2 table offset");
                r.require(Os2Size, "OS/2 table beyond the end of the file");
                r.skip(4);
                t.weightClass = CFontPreview::SwapInteger(readInteger(r));
                r.skip(56);
                t.styleFlags = CFontPreview::SwapInteger(readInteger(r));
            }
        }
        if (!sawName) t.readFailure = "no name table";
        return true;
    } catch (const RuntimeError& e) {
        t.readFailure = e.description();
        return false;
    } catch (const std::bad_alloc&) {
        t.readFailure = "out of memory";
        return false;
    }
}

bool readInto(FontFileTables& t, const std::string& path) {
    try {
        FileSource source(path);
        return readInto(t, source);
    } catch (const RuntimeError& e) {
        t.readFailure = e.description();
        return false;
    }
}

}  // namespace

CFontPreview::CFontPreview(FontSystem& system) : system_(&system) {
    Broadcast_ = false;
    SystemLocale_ = system.systemDefaultLocale();
}

CFontPreview::~CFontPreview() {
    try {
        ReleaseFontFile();
    } catch (...) {
        // Withdrawing a font must not fail a destructor.
    }
}

void CFontPreview::setFontFile(const std::string& path) {
    ReleaseFontFile();
    if (!IsPlainFile(path)) return;
    FontFile_ = path;
    ReadFontFile(path);
    takeFile(path);
}

void CFontPreview::setFontFile(const std::string& path, FontFileTables tables) {
    // Tables read apart start from nothing, while a second read into this object keeps what
    // the new file does not replace; only a fresh object can take them as they are.
    if (readAny_) return setFontFile(path);
    ReleaseFontFile();
    if (!tables.plainFile) return;
    FontFile_ = path;
    tables_ = std::move(tables);
    readAny_ = true;
    takeFile(path);
}

void CFontPreview::takeFile(const std::string& path) {
    Installed_ = ResolveFaceName();
    if (!Installed_) {
        AddFontFile(path);
        ResolveFaceName();
    }
}

// --- byte order -------------------------------------------------------------------------

std::int16_t CFontPreview::SwapInteger(std::int16_t v) {
    const int h = (static_cast<int>(v) >> 8) & 0xFF;
    const int l = v & 0xFF;
    return static_cast<std::int16_t>(l >= 0x80 ? l * 256 - 65536 + h : l * 256 + h);
}

std::int16_t CFontPreview::LowWord(std::int32_t v) {
    const int w = static_cast<int>(v & 0xFFFF);
    return static_cast<std::int16_t>(w >= 0x8000 ? w - 65536 : w);
}

std::int16_t CFontPreview::HighWord(std::int32_t v) {
    return static_cast<std::int16_t>(v >> 16);  // arithmetic shift keeps the sign
}

std::int32_t CFontPreview::MakeLong(std::int16_t hi, std::int16_t lo) {
    const auto bits = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(hi)) << 16) |
                      static_cast<std::uint16_t>(lo);
    return static_cast<std::int32_t>(bits);
}

std::int32_t CFontPreview::SwapLong(std::int32_t v) {
    return MakeLong(SwapInteger(LowWord(v)), SwapInteger(HighWord(v)));
}

bool CFontPreview::IsBitSet(std::int16_t value, int n) {
    if (n < 0 || n > 15) return false;
    return (static_cast<std::uint16_t>(value) & (1u << n)) != 0;
}

// --- reading ----------------------------------------------------------------------------

bool CFontPreview::IsPlainFile(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(utf8Path(path), ec);
    if (ec || !std::filesystem::exists(status)) return false;
    return !std::filesystem::is_directory(status);
}

bool CFontPreview::ReadFontFile(const std::string& path) {
    readAny_ = true;
    return readInto(tables_, path);
}

bool CFontPreview::ReadFontSource(ByteSource& source) {
    readAny_ = true;
    return readInto(tables_, source);
}

FontFileTables CFontPreview::ReadTables(const std::string& path) {
    // Opened first: a file that opens is a plain file, which spares a look-up of the path for
    // each of hundreds of fonts. Only a failed open asks what the path is.
    FontFileTables tables;
    try {
        FileSource source(path);
        tables.plainFile = true;
        readInto(tables, source);
    } catch (const RuntimeError& e) {
        tables.plainFile = IsPlainFile(path);
        if (tables.plainFile) tables.readFailure = e.description();
    }
    return tables;
}

std::string CFontPreview::decodeName(const std::vector<std::uint8_t>& bytes) const {
    if (bytes.empty() || bytes[0] != 0) return system_->codePage().decode(bytes);
    // UTF-16BE; an odd last byte is dropped.
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    return utf16ToUtf8(units);
}

std::string CFontPreview::LookupName(std::int32_t nameID) const {
    if (!tables_.namesRead) throw RuntimeError(err::SubscriptOutOfRange);
    const auto& records = tables_.records;
    const auto text = [&](std::size_t i) {
        if (i >= tables_.nameBytes.size()) throw RuntimeError(err::SubscriptOutOfRange);
        const auto& bytes = tables_.nameBytes[i];
        return bytes.empty() ? std::string() : decodeName(bytes);
    };
    std::string result;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const NameRecord& rec = records[i];
        if (rec.nameID != nameID) continue;
        if (rec.platformID == 3) {
            result = text(i);
            if (rec.languageID == SystemLocale_) break;
        } else if (result.empty()) {
            result = text(i);
        }
    }
    return result;
}

// --- the font system ----------------------------------------------------------------------

bool CFontPreview::ResolveFaceName() {
    // The lookups come first; their failure goes to the caller.
    const std::string family = LookupName(1);
    const std::string candidates[] = {family, family + " " + LookupName(2), LookupName(4)};
    for (const auto& candidate : candidates) {
        try {
            if (system_->resolveFaceName(candidate) == candidate) {
                FaceName_ = candidate;
                return true;
            }
        } catch (...) {
            // A resolver failure means the candidate was not accepted.
        }
    }
    return false;
}

bool CFontPreview::AddFontFile(const std::string& path) {
    bool added = false;
    try {
        added = system_->addFontFile(path);
    } catch (...) {
        added = false;
    }
    if (added && Broadcast_) system_->broadcastFontChange();
    return added;
}

bool CFontPreview::ReleaseFontFile() {
    if (!FaceName_.empty() && !Installed_) {
        try {
            system_->removeFontFile(FontFile_);
        } catch (...) {
            // Its result is not examined.
        }
        if (Broadcast_) system_->broadcastFontChange();
        FaceName_.clear();
        tables_.valid = false;
    }
    return false;
}

}  // namespace typhalor::fonts
