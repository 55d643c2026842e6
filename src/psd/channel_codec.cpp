#include "psd/channel_codec.h"

#include <algorithm>
#include <cstring>
#include <limits>

#ifndef TYPHALOR_NO_ZLIB
#include <zlib.h>
#endif

namespace typhalor::psd {
namespace {

std::string rowText(std::uint32_t y) {
    return "row " + std::to_string(y);
}

// Undoes the prediction of one row in place. 8 and 16 bits: each sample is stored as the
// difference to its left neighbour. 32 bits: the row's bytes are split into four planes (all
// most significant bytes first) and the differences run over the bytes of the whole row.
void unpredict(std::span<std::uint8_t> row, std::uint32_t width, std::uint16_t depth,
               std::vector<std::uint8_t>& scratch) {
    if (depth == 8) {
        for (std::size_t i = 1; i < row.size(); ++i) row[i] = std::uint8_t(row[i] + row[i - 1]);
    } else if (depth == 16) {
        std::uint16_t prev = 0;
        for (std::size_t i = 0; i + 1 < row.size(); i += 2) {
            prev = std::uint16_t(prev + (row[i] << 8 | row[i + 1]));
            row[i] = std::uint8_t(prev >> 8);
            row[i + 1] = std::uint8_t(prev);
        }
    } else if (depth == 32) {
        for (std::size_t i = 1; i < row.size(); ++i) row[i] = std::uint8_t(row[i] + row[i - 1]);
        scratch.assign(row.begin(), row.end());
        for (std::uint32_t x = 0; x < width; ++x)
            for (unsigned b = 0; b < 4; ++b) row[std::size_t{x} * 4 + b] = scratch[b * width + x];
    }
}

// The inverse of unpredict: `row` becomes what prediction stores.
void predict(std::span<std::uint8_t> row, std::uint32_t width, std::uint16_t depth,
             std::vector<std::uint8_t>& scratch) {
    if (depth == 8) {
        for (std::size_t i = row.size(); i-- > 1;) row[i] = std::uint8_t(row[i] - row[i - 1]);
    } else if (depth == 16) {
        for (std::size_t i = row.size() & ~std::size_t{1}; i >= 4; i -= 2) {
            const int cur = row[i - 2] << 8 | row[i - 1];
            const int prev = row[i - 4] << 8 | row[i - 3];
            const auto d = std::uint16_t(cur - prev);
            row[i - 2] = std::uint8_t(d >> 8);
            row[i - 1] = std::uint8_t(d);
        }
    } else if (depth == 32) {
        scratch.assign(row.begin(), row.end());
        for (std::uint32_t x = 0; x < width; ++x)
            for (unsigned b = 0; b < 4; ++b) row[b * width + x] = scratch[std::size_t{x} * 4 + b];
        for (std::size_t i = row.size(); i-- > 1;) row[i] = std::uint8_t(row[i] - row[i - 1]);
    }
}

void checkFormat(const PlaneFormat& f, Compression c, const ByteReader& r) {
    if (f.depth != 1 && f.depth != 8 && f.depth != 16 && f.depth != 32)
        r.fail("bit depth " + std::to_string(f.depth));
    if (static_cast<std::uint16_t>(c) > 3)
        r.fail("unknown compression " + std::to_string(static_cast<unsigned>(c)));
    if (c == Compression::ZipPrediction && f.depth == 1) r.fail("prediction on 1-bit data");
}

}  // namespace

const char* compressionName(Compression c) {
    switch (c) {
        case Compression::Raw:
            return "raw";
        case Compression::Rle:
            return "RLE";
        case Compression::Zip:
            return "ZIP";
        case Compression::ZipPrediction:
            return "ZIP with prediction";
    }
    return "unknown";
}

Compression layerCompressionFor(std::uint16_t depth) {
    return depth >= 16 ? Compression::ZipPrediction : Compression::Rle;
}

#ifndef TYPHALOR_NO_ZLIB

bool zipAvailable() {
    return true;
}

// A zlib stream inflated in pieces: the input is read from the plane's reader 64 KB at a time.
struct PlaneReader::Zip {
    z_stream z{};
    std::vector<std::uint8_t> in;
    bool ended = false;
    std::vector<std::uint8_t> scratch;

    Zip() {
        if (inflateInit(&z) != Z_OK) throw RuntimeError(err::OutOfMemory, "Out of memory");
    }
    ~Zip() { inflateEnd(&z); }

    void fill(std::span<std::uint8_t> out, ByteReader& data, std::uint32_t y) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        while (z.avail_out > 0) {
            if (ended)
                data.fail("the ZIP data ends before " + rowText(y) + " (" +
                          std::to_string(out.size() - z.avail_out) + " of " +
                          std::to_string(out.size()) + " bytes)");
            if (z.avail_in == 0) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(data.remaining(), 65536));
                if (n == 0) {
                    ended = true;
                    continue;
                }
                in.resize(n);
                data.read(in.data(), n);
                z.next_in = in.data();
                z.avail_in = static_cast<uInt>(n);
            }
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended = true;
            } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in == 0)) {
                data.fail(std::string("ZIP data is corrupt in ") + rowText(y) + " (" +
                          (z.msg ? z.msg : "zlib error " + std::to_string(rc)) + ")");
            }
        }
    }
};

namespace {

void deflateAll(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
    uLongf bound = compressBound(static_cast<uLong>(in.size()));
    const std::size_t start = out.size();
    out.resize(start + bound);
    if (compress2(out.data() + start, &bound, in.data(), static_cast<uLong>(in.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw RuntimeError(err::OutOfMemory, "Out of memory compressing channel data");
    out.resize(start + bound);
}

}  // namespace

#else

bool zipAvailable() {
    return false;
}

struct PlaneReader::Zip {
    std::vector<std::uint8_t> scratch;
    void fill(std::span<std::uint8_t>, ByteReader& data, std::uint32_t) {
        data.fail("ZIP-compressed data, which this build cannot read (built without zlib)");
    }
};

namespace {

void deflateAll(std::span<const std::uint8_t>, std::vector<std::uint8_t>&) {
    throw RuntimeError(err::InvalidProcedureCall,
                       "ZIP compression is not available in this build (built without zlib)");
}

}  // namespace

#endif

PlaneReader::PlaneReader(ByteReader data, Compression compression, PlaneFormat format)
    : data_(data), compression_(compression), format_(format) {
    checkFormat(format_, compression_, data_);
    const std::uint64_t rowBytes = format_.rowBytes();
    if (compression_ == Compression::Raw) {
        data_.require(format_.planeBytes(), "the raw data is cut short");
    } else if (compression_ == Compression::Rle) {
        const unsigned w = format_.countWidth();
        data_.require(std::uint64_t{format_.height} * w, "the RLE row table is cut short");
        rowStart_.resize(std::size_t{format_.height} + 1);
        std::uint64_t at = data_.position() + std::uint64_t{format_.height} * w;
        // A row never needs more than this; a count beyond it is corrupt, and refusing it
        // keeps a hostile count from costing memory.
        const std::uint64_t maxPacked = rowBytes + (rowBytes + 127) / 128;
        // Nor can a row take fewer bytes than a repeat run per 128 bytes; with this bound a
        // plane's size is at most 64 times its data's, whatever the rectangle claims.
        const std::uint64_t minPacked = (rowBytes + 127) / 128 * 2;
        // The table is read in pieces so that a tall plane needs no second copy of it.
        std::vector<std::uint8_t> chunk;
        for (std::uint32_t y = 0; y < format_.height;) {
            const std::uint32_t n = std::min<std::uint32_t>(format_.height - y, 16384);
            chunk.resize(std::size_t{n} * w);
            data_.read(chunk.data(), chunk.size());
            for (std::uint32_t i = 0; i < n; ++i, ++y) {
                const std::uint8_t* p = chunk.data() + std::size_t{i} * w;
                const std::uint32_t count =
                    w == 4 ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                              std::uint32_t{p[2]} << 8 | p[3])
                           : (std::uint32_t{p[0]} << 8 | p[1]);
                if (count > maxPacked || count < minPacked)
                    data_.fail(rowText(y) + " has " + std::to_string(count) + " packed bytes for " +
                               std::to_string(rowBytes));
                rowStart_[y] = at;
                at += count;
            }
        }
        rowStart_[format_.height] = at;
        if (at > data_.end())
            data_.fail("the RLE rows need " + std::to_string(at - data_.position()) +
                       " bytes but " + std::to_string(data_.remaining()) + " remain");
    } else {
        zip_ = std::make_unique<Zip>();
    }
}

PlaneReader::~PlaneReader() = default;
PlaneReader::PlaneReader(PlaneReader&&) noexcept = default;
PlaneReader& PlaneReader::operator=(PlaneReader&&) noexcept = default;

void PlaneReader::readRow(std::uint32_t y, std::span<std::uint8_t> out) {
    if (y >= format_.height) data_.fail(rowText(y) + " is beyond the plane's height");
    if (out.size() != format_.rowBytes())
        throw RuntimeError(err::InvalidProcedureCall, "row buffer of the wrong size");
    switch (compression_) {
        case Compression::Raw:
            data_.seek(data_.begin() + std::uint64_t{y} * format_.rowBytes());
            data_.read(out.data(), out.size());
            break;
        case Compression::Rle: {
            const std::uint64_t n = rowStart_[y + 1] - rowStart_[y];
            data_.seek(rowStart_[y]);
            packed_.resize(static_cast<std::size_t>(n));
            data_.read(packed_.data(), packed_.size());
            try {
                unpackBits(packed_, out);
            } catch (const FormatError& e) {
                throw FormatError(rowText(y) + ": " + e.description() + " at byte " +
                                  std::to_string(rowStart_[y]));
            }
            break;
        }
        case Compression::Zip:
        case Compression::ZipPrediction: {
            if (y < next_)
                throw RuntimeError(err::InvalidProcedureCall, "ZIP rows are read in order (" +
                                                                  rowText(y) + " after " +
                                                                  rowText(next_ - 1) + ")");
            for (; next_ < y; ++next_) zip_->fill(out, data_, next_);
            zip_->fill(out, data_, y);
            if (compression_ == Compression::ZipPrediction)
                unpredict(out, format_.width, format_.depth, zip_->scratch);
            break;
        }
    }
    next_ = y + 1;
}

std::uint64_t PlaneReader::rleRowOffset(std::uint32_t y) const {
    return rowStart_.at(y);
}

std::uint32_t PlaneReader::rleRowLength(std::uint32_t y) const {
    return static_cast<std::uint32_t>(rowStart_.at(y + 1) - rowStart_.at(y));
}

std::uint64_t PlaneReader::dataEnd() const {
    switch (compression_) {
        case Compression::Raw:
            return data_.begin() + format_.planeBytes();
        case Compression::Rle:
            return rowStart_.back();
        default:
            return data_.end();
    }
}

std::vector<std::uint8_t> decodePlane(ByteReader data, Compression compression,
                                      const PlaneFormat& format) {
    PlaneReader reader(data, compression, format);
    // The plane grows as its rows decode: a rectangle that claims more than the data holds
    // fails before it has cost its size in memory (ZIP data may inflate a thousandfold).
    std::vector<std::uint8_t> plane;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(format.rowBytes()));
    for (std::uint32_t y = 0; y < format.height; ++y) {
        reader.readRow(y, row);
        plane.insert(plane.end(), row.begin(), row.end());
    }
    return plane;
}

void packBits(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out) {
    // Every drawn layer's rows pass through here, most of them long runs (no ink, one colour):
    // written through a pointer into room for the worst case (a header per 128 literal
    // bytes), runs compared eight bytes at a time.
    const std::uint8_t* const p = row.data();
    const std::size_t n = row.size();
    const std::size_t start = out.size();
    out.resize(start + n + n / 128 + 2);
    std::uint8_t* o = out.data() + start;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t limit = std::min(n, i + 128);
        // A run of equal bytes from i.
        std::size_t e = i + 1;
        const std::uint64_t same = 0x0101010101010101ull * p[i];
        for (std::uint64_t word = 0; e + 8 <= limit; e += 8) {
            std::memcpy(&word, p + e, 8);
            if (word != same) break;
        }
        while (e < limit && p[e] == p[i]) ++e;
        const std::size_t run = e - i;
        if (run >= 3 || (run == 2 && e == n)) {
            *o++ = static_cast<std::uint8_t>(257 - run);  // -(run - 1)
            *o++ = p[i];
            i = e;
            continue;
        }
        // Literal bytes up to the next run of three.
        std::size_t end = i;
        while (end < limit) {
            if (end + 2 < n && p[end] == p[end + 1] && p[end] == p[end + 2]) break;
            ++end;
        }
        *o++ = static_cast<std::uint8_t>(end - i - 1);
        std::memcpy(o, p + i, end - i);
        o += end - i;
        i = end;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

void unpackBits(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out) {
    std::size_t in = 0, o = 0;
    while (in < packed.size()) {
        const int header = static_cast<std::int8_t>(packed[in++]);
        if (header >= 0) {
            const std::size_t n = static_cast<std::size_t>(header) + 1;
            if (in + n > packed.size())
                throw FormatError("a literal run of " + std::to_string(n) +
                                  " bytes reaches past the row's packed data");
            if (o + n > out.size())
                throw FormatError("the row unpacks to more than its " + std::to_string(out.size()) +
                                  " bytes");
            std::memcpy(out.data() + o, packed.data() + in, n);
            in += n;
            o += n;
        } else if (header != -128) {
            const std::size_t n = static_cast<std::size_t>(1 - header);
            if (in >= packed.size()) throw FormatError("a repeat run has no byte to repeat");
            if (o + n > out.size())
                throw FormatError("the row unpacks to more than its " + std::to_string(out.size()) +
                                  " bytes");
            std::memset(out.data() + o, packed[in++], n);
            o += n;
        }
    }
    if (o != out.size())
        throw FormatError("the row unpacks to " + std::to_string(o) + " of its " +
                          std::to_string(out.size()) + " bytes");
}

std::vector<std::uint8_t> encodePlane(Compression compression, const PlaneFormat& format,
                                      std::span<const std::uint8_t> plane) {
    if (plane.size() != format.planeBytes())
        throw RuntimeError(err::InvalidProcedureCall, "plane of the wrong size");
    std::vector<std::uint8_t> out;
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(compression));
    const std::size_t rowBytes = static_cast<std::size_t>(format.rowBytes());
    switch (compression) {
        case Compression::Raw:
            // resize and copy rather than insert: mingw's g++ 12 sees a false array-bounds
            // overflow in the inserting form.
            out.resize(2 + plane.size());
            std::copy(plane.begin(), plane.end(), out.begin() + 2);
            break;
        case Compression::Rle: {
            const unsigned w = format.countWidth();
            const std::size_t table = out.size();
            out.resize(table + std::size_t{format.height} * w);
            const std::uint64_t maxCount = w == 4 ? 0xFFFFFFFFu : 0xFFFFu;
            std::size_t previous = 0;  // where the row above was packed
            for (std::uint32_t y = 0; y < format.height; ++y) {
                const std::size_t start = out.size();
                const auto row = plane.subspan(std::size_t{y} * rowBytes, rowBytes);
                // A row like the one above packs as it did (blank rows, a flat colour).
                if (y > 0 &&
                    std::equal(row.begin(), row.end(), row.begin() - std::ptrdiff_t(rowBytes))) {
                    const std::size_t length = start - previous;
                    out.resize(start + length);
                    std::memcpy(out.data() + start, out.data() + previous, length);
                } else {
                    packBits(row, out);
                }
                previous = start;
                const std::uint64_t n = out.size() - start;
                if (n > maxCount)
                    throw RuntimeError(err::Overflow,
                                       "an RLE row of " + std::to_string(n) +
                                           " bytes does not fit its row count field");
                for (unsigned b = 0; b < w; ++b)
                    out[table + std::size_t{y} * w + b] =
                        static_cast<std::uint8_t>(n >> (8 * (w - 1 - b)));
            }
            break;
        }
        case Compression::Zip:
            deflateAll(plane, out);
            break;
        case Compression::ZipPrediction: {
            if (format.depth == 1)
                throw RuntimeError(err::InvalidProcedureCall, "prediction on 1-bit data");
            std::vector<std::uint8_t> predicted(plane.begin(), plane.end());
            std::vector<std::uint8_t> scratch;
            for (std::uint32_t y = 0; y < format.height; ++y)
                predict(
                    std::span<std::uint8_t>(predicted.data() + std::size_t{y} * rowBytes, rowBytes),
                    format.width, format.depth, scratch);
            deflateAll(predicted, out);
            break;
        }
    }
    return out;
}

std::vector<std::uint8_t> encodeUniformPlane(Compression compression, const PlaneFormat& format,
                                             std::span<const std::uint8_t> pixel) {
    if (pixel.empty() || pixel.size() * 8 != format.depth)
        throw RuntimeError(err::InvalidProcedureCall, "a pixel of the wrong size");
    std::vector<std::uint8_t> row(static_cast<std::size_t>(format.rowBytes()), pixel[0]);
    if (pixel.size() > 1)
        for (std::size_t at = 0; at < row.size(); at += pixel.size())
            std::memcpy(row.data() + at, pixel.data(), pixel.size());
    if (compression != Compression::Rle || format.height == 0 || format.width == 0) {
        std::vector<std::uint8_t> plane;
        plane.reserve(static_cast<std::size_t>(format.planeBytes()));
        for (std::uint32_t y = 0; y < format.height; ++y)
            plane.insert(plane.end(), row.begin(), row.end());
        return encodePlane(compression, format, plane);
    }
    std::vector<std::uint8_t> packed;
    packBits(row, packed);
    const unsigned w = format.countWidth();
    const std::uint64_t maxCount = w == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    if (packed.size() > maxCount)
        throw RuntimeError(err::Overflow, "an RLE row of " + std::to_string(packed.size()) +
                                              " bytes does not fit its row count field");
    std::vector<std::uint8_t> out(2 + std::size_t{format.height} * (w + packed.size()));
    out[1] = static_cast<std::uint8_t>(compression);
    std::uint8_t* at = out.data() + 2;
    for (std::uint32_t y = 0; y < format.height; ++y)
        for (unsigned b = 0; b < w; ++b)
            *at++ = static_cast<std::uint8_t>(packed.size() >> (8 * (w - 1 - b)));
    for (std::uint32_t y = 0; y < format.height; ++y, at += packed.size())
        std::memcpy(at, packed.data(), packed.size());
    return out;
}

}  // namespace typhalor::psd
