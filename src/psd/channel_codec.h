#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/byte_reader.h"

// Pixel data of a document: the compressed planes of layer channels, masks and the merged
// image, decoded and encoded a row at a time so that memory stays at a few rows (plus the RLE
// row table) however large the plane. Samples stay as the file stores them: big-endian, 1, 8,
// 16 or 32 (IEEE float) bits, rows padded to whole bytes.
namespace typhalor::psd {

enum class Compression : std::uint16_t { Raw = 0, Rle = 1, Zip = 2, ZipPrediction = 3 };

// "raw", "RLE", "ZIP", "ZIP with prediction", for messages.
const char* compressionName(Compression c);

struct PlaneFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t depth = 8;  // bits per sample: 1, 8, 16 or 32
    bool psb = false;         // RLE row byte counts are 4 bytes wide in a PSB, 2 in a PSD

    std::uint64_t rowBytes() const { return (std::uint64_t{width} * depth + 7) / 8; }
    std::uint64_t planeBytes() const { return rowBytes() * height; }
    unsigned countWidth() const { return psb ? 4 : 2; }
};

// Reads the rows of one compressed plane. `data` spans the plane after its compression field:
// for RLE the row byte counts and the rows, for ZIP one zlib stream. The merged image is one
// such plane of height channels x rows (its RLE table and its ZIP stream run over all
// channels). Raw and RLE planes are read in any order (readRow(y)); ZIP planes in order.
// Data that does not decode to exactly the plane's rows raises FormatError naming the row and
// the byte; callers add the layer and channel.
class PlaneReader {
public:
    PlaneReader(ByteReader data, Compression compression, PlaneFormat format);
    ~PlaneReader();
    PlaneReader(PlaneReader&&) noexcept;
    PlaneReader& operator=(PlaneReader&&) noexcept;

    const PlaneFormat& format() const { return format_; }
    Compression compression() const { return compression_; }
    // Decodes row y (0-based) into out, which holds rowBytes() bytes. For ZIP planes y must
    // not be below the next row; rows in between are decoded and dropped.
    void readRow(std::uint32_t y, std::span<std::uint8_t> out);
    void readRow(std::span<std::uint8_t> out) { readRow(next_, out); }
    std::uint32_t nextRow() const { return next_; }

    // RLE: where row y's packed bytes start in the source, and how many there are (the row
    // table's entry). Lets a writer copy rows through without decoding them.
    std::uint64_t rleRowOffset(std::uint32_t y) const;
    std::uint32_t rleRowLength(std::uint32_t y) const;
    // Where the data ends: after the last RLE row, or the raw plane. ZIP: the end of `data`.
    std::uint64_t dataEnd() const;

private:
    struct Zip;

    ByteReader data_;
    Compression compression_;
    PlaneFormat format_;
    std::uint32_t next_ = 0;
    std::vector<std::uint64_t> rowStart_;  // RLE: source offset of every row, and the end
    std::vector<std::uint8_t> packed_;
    std::unique_ptr<Zip> zip_;
};

// The whole plane at once, rows after each other (planeBytes() bytes).
std::vector<std::uint8_t> decodePlane(ByteReader data, Compression compression,
                                      const PlaneFormat& format);

// PackBits: appends the packed form of `row` to out. Runs of three or more equal bytes are
// repeated, the rest copied literally, 128 bytes at most per run.
void packBits(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out);
// Unpacks `packed` into exactly out.size() bytes; raises FormatError when it yields fewer or
// more, or a run reaches past the input.
void unpackBits(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out);

// Encodes a plane given as rows after each other: the compression field, then the data as
// Photoshop lays it out (RLE: the row byte counts first). RLE rows whose packed size does not
// fit the row count field (PSD: 65535) raise RuntimeError; use ZIP for such widths.
std::vector<std::uint8_t> encodePlane(Compression compression, const PlaneFormat& format,
                                      std::span<const std::uint8_t> plane);
// encodePlane of a plane whose every pixel is `pixel` (a whole number of bytes): the same bytes,
// with RLE's one packed row written once per row instead of a plane made and packed.
std::vector<std::uint8_t> encodeUniformPlane(Compression compression, const PlaneFormat& format,
                                             std::span<const std::uint8_t> pixel);

// The compression Photoshop writes for layer channels of a depth: RLE for 1 and 8 bits, ZIP
// with prediction for 16 and 32.
Compression layerCompressionFor(std::uint16_t depth);

// Whether this build can read and write ZIP data (zlib; the Windows cross build may lack it).
bool zipAvailable();

}  // namespace typhalor::psd
