#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "psd/four_cc.h"
#include "psd/type_tool.h"

// The container of a Photoshop document (PSD version 1, PSB version 2), read as a map of
// where things are. Nothing but small structures is kept in memory: pixel data, image
// resources and blocks the editor does not need are only located, never loaded, so that a
// save can copy them through byte for byte.
namespace typhalor::psd {

struct Header {
    std::uint16_t version = 1;  // 1 = PSD, 2 = PSB
    std::uint16_t channels = 0;
    std::uint32_t height = 0;
    std::uint32_t width = 0;
    std::uint16_t depth = 8;
    ColorMode mode = ColorMode::RGB;
    bool psb() const { return version == 2; }
};

// One tagged block ("additional layer information"), by position.
struct TaggedBlock {
    FourCC signature;                // 8BIM or 8B64
    FourCC key;                      // TySh, luni, Lr32, ...
    std::uint64_t start = 0;         // offset of the signature
    std::uint64_t lengthOffset = 0;  // offset of the length field
    unsigned lengthWidth = 4;        // 4, or 8 for the wide keys of a PSB
    std::uint64_t length = 0;        // the length field as stored
    std::uint64_t dataOffset = 0;    // first byte after the length field
    std::uint64_t end = 0;           // where the next block starts (padding included)
    std::uint64_t dataEnd() const { return dataOffset + length; }
};

// Group markers of the flat record list ('lsct').
enum class SectionType : std::uint32_t { None = 0, OpenFolder = 1, ClosedFolder = 2, Divider = 3 };

struct LayerRecord {
    std::size_t index = 0;  // position in the file, 0 = bottom-most
    // The layer's number as messages and `render --layer` give it: from 1 at the bottom,
    // counting the layers and groups Photoshop shows, not the hidden records that end groups
    // (0 for those).
    std::size_t number = 0;
    std::string name;                     // UTF-8; the Unicode name when the layer has one
    std::uint64_t offset = 0;             // first byte of the record
    std::uint64_t extraLengthOffset = 0;  // offset of the u32 extra data length
    std::uint32_t extraLength = 0;
    std::vector<TaggedBlock> blocks;
    SectionType section = SectionType::None;
    FourCC fillKey;  // key of the fill content of a shape layer ('vscg'); 0 when none

    const TaggedBlock* find(FourCC key) const;
    // "layer 3 'Title'" (by number), for messages; a group's end record is named as such.
    std::string label() const;
};

// Where the layer records live: the main layer info, or the body of a global Lr16/Lr32
// block (16- and 32-bit documents). `lengthOffset` is the one field that counts them.
struct LayerInfoPlace {
    bool present = false;
    bool inGlobalBlock = false;
    std::size_t globalBlock = 0;  // index into globalBlocks when inGlobalBlock
    std::uint64_t lengthOffset = 0;
    unsigned lengthWidth = 4;
    std::uint64_t length = 0;
    std::uint64_t bodyOffset = 0;
    std::uint64_t channelDataOffset = 0;  // the layers' pixel data, after the records
    std::uint64_t channelDataLength = 0;
};

// A departure from the format that the editor copies through as it stands, with its place.
struct Departure {
    std::string place;  // "layer and mask section / global tagged blocks"
    std::string what;   // "24 bytes that are no tagged block; copied as they are"
    std::uint64_t at = 0;
    // "layer and mask section / global tagged blocks: 24 bytes ... at byte N"
    std::string text() const { return place + ": " + what + " at byte " + std::to_string(at); }
};

// How the global layer mask info stands between the layer info and the global tagged blocks.
enum class MaskInfo {
    None,              // the section ends with the layer info
    Present,           // a length and that many bytes
    Absent,            // the tagged blocks follow the layer info directly
    CutShort,          // the section ends inside its length field
    LongerThanSection  // its length runs past the section's end
};

struct PsdFile {
    Header header;
    double ppi = 72.0;                       // resolution resource 0x03ED
    std::uint64_t colourModeDataOffset = 0;  // after its length field
    std::uint32_t colourModeDataLength = 0;
    std::uint64_t imageResourcesOffset = 0;  // first byte of the resource blocks
    std::uint64_t imageResourcesLength = 0;
    std::uint64_t layerMaskLengthOffset = 0;  // the layer-and-mask section's length field
    unsigned layerMaskLengthWidth = 4;
    std::uint64_t layerMaskLength = 0;
    std::uint64_t imageDataOffset = 0;  // the merged image, to the end of the file
    LayerInfoPlace layerInfo;
    MaskInfo maskInfo = MaskInfo::None;
    std::vector<LayerRecord> records;  // file order: bottom-most first
    std::vector<TaggedBlock> globalBlocks;
    // Departures from the format that the editor copies through unchanged.
    std::vector<Departure> departures;

    DocumentContext context() const { return {ppi, header.mode}; }
    const TaggedBlock* findGlobal(FourCC key) const;
};

// Limits that keep hostile files from costing more than their size justifies (group nesting:
// typhalor::MaxGroupDepth).
inline constexpr std::size_t MaxTaggedBlocks = 100000;
// The longest side of a document, and of any rectangle in it (a layer, a mask), in pixels.
inline constexpr std::uint32_t MaxSidePsd = 30000;
inline constexpr std::uint32_t MaxSidePsb = 300000;

// Reads the structure of a document. Raises FormatError whose description names the place
// ("layer and mask section / layer 3 'Title' / block 'luni': ... at byte N"); the caller
// adds the file name.
PsdFile readPsd(ByteSource& source);

}  // namespace typhalor::psd
