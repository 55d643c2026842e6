/*
 * Checks the channel codec and the layer pixel reader. Planes are encoded with encodePlane or
 * encodeUniformPlane and decoded back through decodePlane or a PlaneReader, with PackBits and the
 * prediction filters also checked against hand-built bytes. Layer tests build a document in memory
 * with MiniPsd, parse it with readPsd, then pass the same source and the returned PsdFile to
 * readLayerPixels, readChannel, ChannelRows, readVectorPath or MergedImage. Failures go through
 * errorNumber, which yields both the error number and the message text the tests search. The last
 * test compares each fixture's records and decoded planes with what psd-tools writes.
 */
#include "psd/layer_pixels.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "fixture_support.h"
#include "psd/channel_codec.h"
#include "psd/vector_path.h"
#include "psd_builder.h"
#include "support/run_command.h"

namespace typhalor::psd {
namespace {

using testing::Bytes;
using testing::MiniLayer;
using testing::MiniPsd;
using Plane = std::vector<std::uint8_t>;

// Views the string's bytes as unsigned without copying; the span is only valid while the string
// lives unchanged.
std::span<const std::uint8_t> span(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Copies bytes into a std::string so planes can be compared with file contents and their
// differences printed.
std::string str(const std::vector<std::uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// An encoded plane begins with a two-byte method code, high byte first, so the method is read from
// it and the rest of the buffer is decoded as that method.
Plane decode(const std::vector<std::uint8_t>& encoded, const PlaneFormat& f) {
    MemorySource src(encoded);
    ByteReader r(src);
    const auto c = static_cast<Compression>(r.u16());
    return decodePlane(r.sub(r.remaining()), c, f);
}

// A plane that has runs, literal stretches and every byte value, so that every branch of
// PackBits and of the predictions is taken.
Plane samplePlane(const PlaneFormat& f, unsigned seed) {
    // Sized by planeBytes, so at depth 1 the bytes hold packed bits rather than one sample each.
    Plane p(static_cast<std::size_t>(f.planeBytes()));
    std::uint32_t s = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // The generator advances on every byte, run or not, so the random stretches depend on both
        // the seed and the position.
        s = s * 1103515245u + 12345u;
        // Bytes come in blocks of 37: every third block is a run of one value (i / 37 cut to a
        // byte), the others are pseudo-random; bytes 0 to 36 are 0, 37 to 110 random, 111 to 147
        // are 3.
        const bool run = (i / 37) % 3 == 0;
        p[i] = run ? static_cast<std::uint8_t>(i / 37) : static_cast<std::uint8_t>(s >> 16);
    }
    return p;
}

TEST(ChannelCodec, EveryCompressionRoundTripsAtEveryDepth) {
    struct Case {
        std::uint32_t width, height;
        std::uint16_t depth;
        bool psb;
    };
    // Widths that end mid-byte (1 bit), a single sample, runs longer than 128, and a row of
    // one sample (no neighbour for the prediction).
    const Case cases[] = {{1, 1, 8, false},   {3, 2, 1, false},   {13, 3, 1, true},
                          {300, 4, 8, false}, {300, 4, 8, true},  {1, 5, 16, false},
                          {129, 3, 16, true}, {1, 2, 32, false},  {77, 3, 32, false},
                          {0, 0, 8, false},   {257, 1, 16, false}};
    const Compression methods[] = {Compression::Raw, Compression::Rle, Compression::Zip,
                                   Compression::ZipPrediction};
    for (const Case& c : cases) {
        for (Compression m : methods) {
            const PlaneFormat f{c.width, c.height, c.depth, c.psb};
            // ZIP with prediction is not tried on 1-bit planes; the other three methods still are.
            if (m == Compression::ZipPrediction && c.depth == 1) continue;
            SCOPED_TRACE(std::string(compressionName(m)) + " " + std::to_string(c.width) + "x" +
                         std::to_string(c.height) + " depth " + std::to_string(c.depth));
            // The seed is width plus depth, so the two 300 x 4 8-bit cases get the same plane and
            // differ only in the PSD or PSB layout.
            const Plane plane = samplePlane(f, c.width + c.depth);
            const auto encoded = encodePlane(m, f, plane);
            // The second byte of the big-endian method code; it is expected even for the 0 x 0
            // plane, since at() throws on a shorter buffer.
            EXPECT_EQ(encoded.at(1), static_cast<std::uint8_t>(m));
            EXPECT_EQ(decode(encoded, f), plane);
            // A plane with no rows has an empty row table, so the offsets are only checked when
            // there are rows.
            if (m == Compression::Rle && c.height > 0) {
                // The row table's width follows the format: 2 bytes in a PSD, 4 in a PSB.
                MemorySource src(encoded);
                // The reader starts past the two-byte method code, and the offsets it reports are
                // positions in the whole encoded buffer.
                PlaneReader reader(ByteReader(src, 2, encoded.size()), m, f);
                // The first packed row follows the method code and one count per row: for 300 x 4
                // that is 2 + 4 x 2 = 10 in a PSD and 2 + 4 x 4 = 18 in a PSB.
                EXPECT_EQ(reader.rleRowOffset(0), 2 + std::uint64_t{c.height} * f.countWidth());
                // No bytes may follow the last packed row.
                EXPECT_EQ(reader.dataEnd(), encoded.size());
            }
        }
    }
}

// Rows like the one above them (blank rows, a flat colour) are packed once and copied: the
// same bytes and row counts as each row packed on its own.
TEST(ChannelCodec, RepeatedRowsPackAsEachRowOnItsOwn) {
    const PlaneFormat f{150, 7, 8, false};
    // a is one pseudo-random 150-byte row and b is 150 bytes of 9; the order a a b b b a b gives
    // repeats directly below a row as well as further down.
    const Plane a = samplePlane({150, 1, 8, false}, 1), b(150, 9);
    Plane plane;
    for (const Plane* row : {&a, &a, &b, &b, &b, &a, &b})
        plane.insert(plane.end(), row->begin(), row->end());
    std::vector<std::uint8_t> counts, rows;
    // The expected stream packs every row on its own and records each packed length as a two-byte
    // count, high byte first, as a PSD row table holds it.
    for (std::uint32_t y = 0; y < f.height; ++y) {
        const std::size_t before = rows.size();
        packBits(std::span(plane).subspan(y * 150, 150), rows);
        // A 150-byte row packs to well under 65 536 bytes, so the two bytes hold the length
        // without loss.
        counts.push_back(static_cast<std::uint8_t>((rows.size() - before) >> 8));
        counts.push_back(static_cast<std::uint8_t>(rows.size() - before));
    }
    // Sized and copied into rather than grown by insert: mingw-w64's g++ 12 sees a false
    // array-bounds overflow in inserting after a two-byte start.
    std::vector<std::uint8_t> expected(2 + counts.size() + rows.size());
    // expected[0] stays 0 from value-initialisation, so the first two bytes read as method 1.
    expected[1] = 1;  // RLE
    std::copy(counts.begin(), counts.end(), expected.begin() + 2);
    // The rows start after the method code and the 7 x 2 count bytes, at offset 16.
    std::copy(rows.begin(), rows.end(), expected.begin() + 2 + std::ptrdiff_t(counts.size()));
    const auto encoded = encodePlane(Compression::Rle, f, plane);
    // Byte equality means any reuse of an earlier row's packing must leave the output unchanged;
    // the decode then confirms the stream is complete.
    EXPECT_EQ(encoded, expected);
    EXPECT_EQ(decode(encoded, f), plane);
}

// A plane of one pixel throughout (a text layer's flat colour) encodes from the pixel to the
// bytes of the plane made out and encoded, whatever the method; a pixel that is not one sample
// is refused.
TEST(ChannelCodec, UniformPlaneEncodesAsThePlaneMadeOut) {
    struct Case {
        std::uint32_t width, height;
        std::uint16_t depth;
        bool psb;
        std::vector<std::uint8_t> pixel;
    };
    // The pixel has depth / 8 bytes (one at 8 bits, two at 16, four at 32), and planes of width or
    // height 0 hold no pixels at all.
    const Case cases[] = {
        {1, 1, 8, false, {0}},       {300, 4, 8, false, {200}},       {300, 4, 8, true, {7}},
        {129, 3, 16, false, {1, 2}}, {77, 2, 32, true, {1, 2, 3, 4}}, {0, 3, 8, false, {5}},
        {5, 0, 8, false, {5}}};
    for (const Case& c : cases) {
        const PlaneFormat f{c.width, c.height, c.depth, c.psb};
        Plane plane;
        // The count is widened to 64 bits before multiplying, and the pixel is repeated width x
        // height times to build the reference plane.
        for (std::uint64_t i = 0; i < std::uint64_t{c.width} * c.height; ++i)
            plane.insert(plane.end(), c.pixel.begin(), c.pixel.end());
        for (Compression m :
             {Compression::Raw, Compression::Rle, Compression::Zip, Compression::ZipPrediction}) {
            SCOPED_TRACE(std::string(compressionName(m)) + " " + std::to_string(c.width) + "x" +
                         std::to_string(c.height) + " depth " + std::to_string(c.depth));
            // Compared byte for byte, so the uniform encoder must reproduce even the ZIP output
            // exactly.
            EXPECT_EQ(encodeUniformPlane(m, f, c.pixel), encodePlane(m, f, plane));
        }
    }
    const std::uint8_t two[] = {1, 2};
    // Two bytes are one sample too many at depth 8, and the empty pixel below is one too few; both
    // throw RuntimeError.
    EXPECT_THROW(encodeUniformPlane(Compression::Rle, {4, 4, 8, false}, two), RuntimeError);
    EXPECT_THROW(encodeUniformPlane(Compression::Rle, {4, 4, 8, false}, {}), RuntimeError);
}

TEST(ChannelCodec, RowsAreReadOutOfOrderWhereTheMethodAllows) {
    const PlaneFormat f{50, 6, 16, false};
    const Plane plane = samplePlane(f, 7);
    // At 16 bits a row of 50 samples is 100 bytes.
    const std::size_t rb = static_cast<std::size_t>(f.rowBytes());
    // Plain ZIP is not among these methods.
    for (Compression m : {Compression::Raw, Compression::Rle, Compression::ZipPrediction}) {
        SCOPED_TRACE(compressionName(m));
        const auto encoded = encodePlane(m, f, plane);
        MemorySource src(encoded);
        PlaneReader reader(ByteReader(src, 2, encoded.size()), m, f);
        Plane row(rb);
        reader.readRow(4, row);  // ZIP: rows 0 to 3 are decoded and dropped
        EXPECT_EQ(row, Plane(plane.begin() + 4 * rb, plane.begin() + 5 * rb));
        if (m == Compression::ZipPrediction) {
            // After row 4, asking ZIP with prediction for the earlier row 1 throws, while the raw
            // and RLE readers hand it back.
            EXPECT_THROW(reader.readRow(1, row), RuntimeError);
        } else {
            reader.readRow(1, row);
            EXPECT_EQ(row, Plane(plane.begin() + rb, plane.begin() + 2 * rb));
        }
    }
}

// Apple's PackBits example (Technical Note TN1023), both ways.
TEST(ChannelCodec, PackBitsMatchesTheReferenceExample) {
    const Plane unpacked{0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
                         0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    // Each control byte n from 0 to 127 is followed by n + 1 literal bytes, and n from -1 to -127
    // repeats the next byte 1 - n times: 0xFE (-2) gives three 0xAA, 0xF7 (-9) gives ten.
    const Plane packed{0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA,
                       0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
    Plane out;
    packBits(unpacked, out);
    EXPECT_EQ(out, packed);
    // unpackBits fills a buffer already sized to the unpacked length.
    Plane back(unpacked.size());
    unpackBits(packed, back);
    EXPECT_EQ(back, unpacked);
    // Where runs and literals are cut: at 128 bytes, at a row's end, at eight-byte steps; and
    // each row is appended after what the output holds.
    const auto repeat = [](std::size_t count, std::uint8_t v) { return Plane(count, v); };
    const auto join = [](Plane a, const Plane& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Values run 0 to 199 once each, since i % 251 never wraps below 200.
    Plane distinct;  // no three equal bytes in a row
    for (int i = 0; i < 200; ++i) distinct.push_back(static_cast<std::uint8_t>(i % 251));
    // Each starts with its literal header: 0x7F (127) announces 128 bytes and 0x47 (71) announces
    // 72, so 200 distinct bytes pack as 128 + 72.
    Plane literal128{0x7F}, literal72{0x47};
    literal128.insert(literal128.end(), distinct.begin(), distinct.begin() + 128);
    literal72.insert(literal72.end(), distinct.begin() + 128, distinct.end());
    // 0x81 (-127) is the longest run, 128 bytes; 129 equal bytes leave one over as a literal
    // (0x00), 130 leave two as a run (0xFF). Two equal bytes after a literal stay in it ({1, 2, 3,
    // 3} as one literal of four), while ten after a literal become their own run (0xF7).
    const struct {
        const char* name;
        Plane row, packed;
    } cases[] = {
        {"run of 128", repeat(128, 5), {0x81, 5}},
        {"run of 129", repeat(129, 5), {0x81, 5, 0x00, 5}},
        {"run of 130, two at the end", repeat(130, 5), {0x81, 5, 0xFF, 5}},
        {"two at the end of a literal", join({1, 2}, repeat(2, 3)), {0x03, 1, 2, 3, 3}},
        {"literal then run", join({1, 2}, repeat(10, 3)), {0x01, 1, 2, 0xF7, 3}},
        {"run of 9 then one", join(repeat(9, 4), {6}), {0xF8, 4, 0x00, 6}},
        {"run of 17 then two", join(repeat(17, 0), {6, 7}), {0xF0, 0, 0x01, 6, 7}},
        {"literal of 200", distinct, join(literal128, literal72)},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The output starts with 0xEE so the check shows packBits appends after existing bytes
        // rather than clearing or overwriting them.
        Plane appended{0xEE};
        packBits(c.row, appended);
        EXPECT_EQ(appended, join({0xEE}, c.packed));
        Plane again(c.row.size());
        unpackBits(c.packed, again);
        EXPECT_EQ(again, c.row);
    }
    // -128 is no run at all and is skipped.
    Plane withNoop{0x80, 0x01, 0x07, 0x08};
    Plane two(2);
    unpackBits(withNoop, two);
    EXPECT_EQ(two, (Plane{0x07, 0x08}));
}

// The predictions as Photoshop stores them, by hand: 16 bits as differences of samples, 32 bits
// as the row's bytes split into planes (most significant first), then differences of bytes.
TEST(ChannelCodec, PredictionUndoesPhotoshopsDifferences) {
    Bytes b16;
    b16.u16(1).u16(2).u16(0xFFFF);  // 1, 1+2, 3-1
    // Differences run across the whole row, plane boundaries included: 05 - 01 is 04, and 02 after
    // 05 is 0xFD, modulo 256.
    Bytes b32;
    // Samples 0x01020304 and 0x05060708: planes 01 05 | 02 06 | 03 07 | 04 08, as differences.
    for (int v : {0x01, 0x04, 0xFD, 0x04, 0xFD, 0x04, 0xFD, 0x04})
        b32.u8(static_cast<std::uint8_t>(v));
    const struct {
        PlaneFormat f;
        std::string deltas;
        Plane expected;
    } cases[] = {
        {{3, 1, 16, false}, b16.str(), {0x00, 0x01, 0x00, 0x03, 0x00, 0x02}},
        {{2, 1, 32, false}, b32.str(), {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f.depth);
        // Stored: the differences, deflated.
        const auto zipped = encodePlane(Compression::Zip, c.f, span(c.deltas));
        // Plain ZIP stores the hand-made differences as given; changing the method byte makes the
        // decoder undo them, which checks decoding apart from the encoder's own prediction.
        std::vector<std::uint8_t> asPredicted = zipped;
        asPredicted[1] = static_cast<std::uint8_t>(Compression::ZipPrediction);
        EXPECT_EQ(decode(asPredicted, c.f), c.expected);
        // The encoder's prediction is then checked by a round trip of the expected samples.
        EXPECT_EQ(decode(encodePlane(Compression::ZipPrediction, c.f, c.expected), c.f),
                  c.expected);
    }
}

TEST(ChannelCodec, CorruptDataIsRefusedNamingTheRowAndByte) {
    // Two rows of 4 bytes: in each RLE case the first four bytes after the method code are the two
    // row counts, high byte first.
    const PlaneFormat f{4, 2, 8, false};
    const auto rle = [](std::initializer_list<int> bytes) {
        Bytes b;
        b.u16(1);  // RLE
        for (int v : bytes) b.u8(static_cast<std::uint8_t>(v));
        return b.str();
    };
    const auto zip = encodePlane(Compression::Zip, f, Plane(8, 9));
    // Dropping the last six bytes ends the ZIP stream before all rows are out.
    std::string zipCut = str(zip).substr(0, zip.size() - 6);
    std::string zipBad = str(zip);
    // Bytes 4 and 5, two bytes into the compressed stream that follows the method code, are
    // overwritten with 0xFF.
    zipBad[4] = static_cast<char>(0xFF);
    zipBad[5] = static_cast<char>(0xFF);
    // With counts 2 and 2, 0xFF 07 unpacks row 0 to two 7s of four, 0xFB repeats six times past
    // the row, and 0x05 asks for six literal bytes the row lacks; counts 3 and 2 with 00 05 0xFD
    // leave the repeat no byte inside row 0; counts 2 and 5 need 7 bytes where only 2 follow.
    const struct {
        const char* what;
        std::string data;
        const char* message;
    } cases[] = {
        {"row unpacks short", rle({0, 2, 0, 2, 0xFF, 7, 0xFD, 3}),
         "row 0: the row unpacks to 2 of its 4"},
        {"row unpacks long", rle({0, 2, 0, 2, 0xFB, 7, 0xFD, 3}), "row 0: the row unpacks to more"},
        {"literal past the row", rle({0, 2, 0, 2, 5, 7, 0xFD, 3}), "literal run of 6 bytes"},
        {"repeat without byte", rle({0, 3, 0, 2, 0, 5, 0xFD, 0xFD, 3}), "no byte to repeat"},
        {"row table cut", rle({0, 2}), "the RLE row table is cut short"},
        {"rows past the data", rle({0, 2, 0, 5, 0xFD, 7}), "the RLE rows need 7 bytes"},
        {"row count beyond any row", rle({0, 200, 0, 2}), "row 0 has 200 packed bytes for 4"},
        {"row count below any row", rle({0, 2, 0, 0}), "row 1 has 0 packed bytes for 4"},
        {"raw cut", Bytes().u16(0).u8(1).str(), "the raw data is cut short"},
        {"unknown method", Bytes().u16(4).str(), "unknown compression 4"},
        {"ZIP cut", zipCut, "the ZIP data ends before row"},
        {"ZIP corrupt", zipBad, "ZIP data is corrupt in row 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySource src(span(c.data));
        std::string message;
        const int number = testing::errorNumber(
            [&] {
                // The reader is made inside the lambda, so errors from reading the method code are
                // caught along with decoding errors.
                ByteReader r(src);
                const auto m = static_cast<Compression>(r.u16());
                decodePlane(r.sub(r.remaining()), m, f);
            },
            &message);
        EXPECT_EQ(number, err::InvalidFileFormat) << message;
        // Each message must name its fault and, through "at byte", the position where it was
        // found.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_NE(message.find("at byte"), std::string::npos) << message;
    }
}

TEST(ChannelCodec, RleRowsTooLongForTheCountFieldAreRefused) {
    // 32-bit rows of 20 000 samples pack to more than 65 535 bytes: a PSD cannot hold them as
    // RLE (Photoshop uses ZIP there), a PSB can.
    const PlaneFormat psd{20000, 1, 32, false};
    // 20 000 samples of 4 bytes make 80 000 bytes; noise has almost no runs, so it packs to about
    // 80 000 + 80 000 / 128 = 80 625 bytes, more than a two-byte count holds.
    Plane noise(static_cast<std::size_t>(psd.planeBytes()));
    std::uint32_t s = 1;
    for (auto& b : noise) b = static_cast<std::uint8_t>((s = s * 1103515245u + 12345u) >> 16);
    // In a PSD the row's count does not fit, so encoding fails with err::Overflow.
    EXPECT_EQ(testing::errorNumber([&] { encodePlane(Compression::Rle, psd, noise); }),
              err::Overflow);
    PlaneFormat psb = psd;
    psb.psb = true;
    // The same row in a PSB, with four-byte counts, round-trips.
    EXPECT_EQ(decode(encodePlane(Compression::Rle, psb, noise), psb), noise);
}

std::unique_ptr<MemorySource> sourceOf(const std::string& bytes) {
    return std::make_unique<MemorySource>(span(bytes));
}

TEST(LayerPixels, CorruptChannelDataNamesTheLayerAndChannel) {
    MiniLayer layer;
    layer.name = "Broken";
    // Rectangle 0, 0, 2, 4: two rows of four bytes per channel.
    layer.bottom = 2;
    layer.right = 4;
    // Transparency: RLE whose second row unpacks to 3 of 4 bytes; red: fine.
    layer.channels = {{-1, Bytes().u16(1).u16(2).u16(2).u8(0xFD).u8(1).u8(0xFE).u8(2).str()},
                      {0, Bytes().u16(0).text(std::string(8, 'r')).str()}};
    MiniPsd doc;
    doc.layers = {layer};
    const std::string bytes = doc.build();
    auto src = sourceOf(bytes);
    const PsdFile file = readPsd(*src);
    const LayerPixels pixels = readLayerPixels(*src, file);
    ASSERT_EQ(pixels.layers.size(), 1u);
    const LayerPixelInfo& info = pixels.layers[0];
    EXPECT_EQ(info.rect, (Rect{0, 0, 2, 4}));
    ASSERT_EQ(info.channels.size(), 2u);
    // The whole red plane decodes although the transparency channel is corrupt, so a fault stays
    // with its channel.
    EXPECT_EQ(str(readChannel(*src, file, 0, info, info.channels[1])), std::string(8, 'r'));

    // Read row by row, row 0 comes back as four 1s and the fault shows only at row 1.
    ChannelRows rows(*src, file, 0, info, info.channels[0]);
    Plane row(4);
    rows.readRow(0, row);
    EXPECT_EQ(row, Plane(4, 1));
    std::string message;
    EXPECT_EQ(testing::errorNumber([&] { rows.readRow(1, row); }, &message),
              err::InvalidFileFormat);
    // The message counts layers from 1 though the layer index passed is 0.
    EXPECT_NE(message.find("layer 1 'Broken' / channel -1 (transparency): row 1: the row unpacks "
                           "to 3 of its 4 bytes at byte"),
              std::string::npos)
        << message;
}

TEST(LayerPixels, ChannelLengthsBeyondTheLayerInfoAreRefused) {
    MiniLayer layer;
    layer.name = "Long";
    // One channel holding only the raw method code.
    layer.channels = {{0, Bytes().u16(0).str()}};
    MiniPsd doc;
    doc.layers = {layer};
    std::string bytes = doc.build();
    auto src = sourceOf(bytes);
    const PsdFile file = readPsd(*src);
    // The container reader already checks the sum; here one length is raised after the fact,
    // as a reader handed a stale map would see it.
    PsdFile stale = file;
    // Channel data now starts one byte before the end of the layer info body, so the channel's two
    // bytes run one byte past it.
    stale.layerInfo.channelDataOffset = stale.layerInfo.bodyOffset + stale.layerInfo.length - 1;
    std::string message;
    EXPECT_EQ(testing::errorNumber([&] { readLayerPixels(*src, stale); }, &message),
              err::InvalidFileFormat);
    EXPECT_NE(message.find("layer 1 'Long': channel data lengths exceed the layer info"),
              std::string::npos)
        << message;
}

// Layer and mask rectangles are checked where the records are read: a side longer than the
// format allows, or a corner beyond any canvas, is refused naming the layer, before anything
// sizes a buffer from it; what real files hold (off the canvas, empty, inverted) passes.
TEST(LayerPixels, RectanglesBeyondTheFormatAreRefusedWhereTheyAreRead) {
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    const std::int32_t low = std::numeric_limits<std::int32_t>::min();
    // A side of 30 000 passes and 40 000 fails in a PSD, 40 000 passes and 300 001 fails in a PSB;
    // a 10 x 10 rectangle at the int32 minimum is refused for its corner, while one reaching 5 000
    // and 7 000 pixels off the canvas passes.
    const struct {
        bool psb;
        std::int32_t top, left, bottom, right;
        bool mask;  // the rectangle is the layer mask's, the layer's own is 1 x 1
        bool refused;
    } cases[] = {
        {false, 0, 0, 40000, 40000, false, true},
        {false, 0, 0, 30000, 30000, false, false},
        {true, 0, 0, 40000, 40000, false, false},
        {true, 0, 0, 300001, 10, false, true},
        {false, low, low, big, big, false, true},
        {false, low, 0, low + 10, 10, false, true},  // small, but far beyond any canvas
        {false, -5000, -7000, 100, 100, false, false},
        {false, 10, 10, 5, 5, false, false},  // inverted: empty
        {false, 0, 0, 40000, 40000, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.top) + "," + std::to_string(c.left) + "," +
                     std::to_string(c.bottom) + "," + std::to_string(c.right) +
                     (c.mask ? " mask" : ""));
        MiniLayer layer;
        layer.name = "Huge";
        if (c.mask) {
            // The layer is 1 x 1 here so only the mask's rectangle can be refused.
            layer.bottom = layer.right = 1;
            // Twenty bytes of mask data: the rectangle, default colour 0, flags 0 and two bytes of
            // padding.
            layer.maskData = Bytes()
                                 .u32(std::uint32_t(c.top))
                                 .u32(std::uint32_t(c.left))
                                 .u32(std::uint32_t(c.bottom))
                                 .u32(std::uint32_t(c.right))
                                 .u8(0)
                                 .u8(0)
                                 .u16(0)
                                 .str();
        } else {
            layer.top = c.top;
            layer.left = c.left;
            layer.bottom = c.bottom;
            layer.right = c.right;
        }
        MiniPsd doc;
        doc.psb = c.psb;
        doc.layers = {layer};
        const std::string bytes = doc.build();
        auto src = sourceOf(bytes);
        const PsdFile file = readPsd(*src);
        std::string message;
        // Only readLayerPixels is wrapped: readPsd above must accept every case, since anything it
        // threw would fail the test.
        const int number = testing::errorNumber([&] { readLayerPixels(*src, file); }, &message);
        if (!c.refused) {
            // A passing case must raise no error; any message is printed if one does.
            EXPECT_EQ(number, 0) << message;
            continue;
        }
        EXPECT_EQ(number, err::InvalidFileFormat);
        EXPECT_NE(message.find("layer 1 'Huge': a rectangle of"), std::string::npos) << message;
        EXPECT_NE(message.find("beyond what the format allows"), std::string::npos) << message;
    }
}

// Mask data in its layouts: none, 20 bytes with padding, parameters, the real user mask of a
// layer with both masks (before the parameters, as Photoshop writes it).
TEST(LayerPixels, MaskDataIsReadInEachLayout) {
    const auto rect = [](Bytes& b, int t, int l, int bo, int r) {
        b.u32(static_cast<std::uint32_t>(t)).u32(static_cast<std::uint32_t>(l));
        b.u32(static_cast<std::uint32_t>(bo)).u32(static_cast<std::uint32_t>(r));
    };
    Bytes padded;
    rect(padded, 1, 2, 3, 4);
    // Flags 0x02 is the bit read back as disabled.
    padded.u8(255).u8(0x02).u16(0);  // default white, disabled, padding
    Bytes params;
    rect(params, -5, -6, 7, 8);
    // Flags 0x10 marks parameters; the parameter byte 0x0F announces four values in order: user
    // density 200, user feather as the double 0x4010000000000000 (4.0), vector density 100, vector
    // feather 0x3FF0000000000000 (1.0), each double as two u32 values, high first.
    params.u8(0).u8(0x10).u8(0x0F).u8(200).u32(0x40100000).u32(0).u8(100).u32(0x3FF00000).u32(0);
    Bytes both;
    rect(both, 0, 0, 10, 10);
    // 0x18 adds 0x08, read back as from rendered data, to the parameter bit.
    both.u8(0).u8(0x18);  // from rendered data, parameters
    both.u8(0x01).u8(255);
    rect(both, 20, 30, 40, 50);  // real flags, default, rectangle
    // Parameter byte 0x04 announces only the vector density, so the user density stays empty; two
    // zero bytes end the data.
    both.u8(0x04).u8(128);       // vector density
    both.zeros(2);

    const Bytes none;
    // data refers to the Bytes locals above, which outlive the loop.
    struct Case {
        const char* what;
        const Bytes& data;
        bool realChannel;
    } cases[] = {{"none", none, false},
                 {"padded", padded, false},
                 {"parameters", params, false},
                 {"both masks", both, true}};
    std::vector<LayerMask> masks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MiniLayer layer;
        layer.name = c.what;
        layer.maskData = c.data.str();
        layer.channels = {{0, Bytes().u16(0).str()}};
        // Only the both-masks case carries a channel -3, and only it is expected to report a real
        // mask.
        if (c.realChannel) layer.channels.push_back({-3, Bytes().u16(0).str()});
        MiniPsd doc;
        doc.layers = {layer};
        const std::string bytes = doc.build();
        auto src = sourceOf(bytes);
        masks.push_back(readLayerPixels(*src, readPsd(*src)).layers.at(0).mask);
    }
    // No mask data at all: nothing is present.
    EXPECT_FALSE(masks[0].present);

    EXPECT_TRUE(masks[1].present);
    EXPECT_EQ(masks[1].rect, (Rect{1, 2, 3, 4}));
    EXPECT_EQ(masks[1].defaultColor, 255);
    EXPECT_TRUE(masks[1].flags.disabled());
    EXPECT_FALSE(masks[1].hasReal);

    EXPECT_EQ(masks[2].rect, (Rect{-5, -6, 7, 8}));
    EXPECT_EQ(masks[2].userDensity, 200);
    EXPECT_EQ(masks[2].userFeather, 4.0);
    EXPECT_EQ(masks[2].vectorDensity, 100);
    EXPECT_EQ(masks[2].vectorFeather, 1.0);

    EXPECT_TRUE(masks[3].hasReal);
    EXPECT_TRUE(masks[3].flags.fromRenderedData());
    EXPECT_EQ(masks[3].realRect, (Rect{20, 30, 40, 50}));
    EXPECT_EQ(masks[3].realDefaultColor, 255);
    EXPECT_TRUE(masks[3].realFlags.relativeToLayer());
    EXPECT_EQ(masks[3].vectorDensity, 128);
    EXPECT_FALSE(masks[3].userDensity.has_value());
}

TEST(VectorPath, KnotsAreScaledToPixelsAndBrokenSubpathsRefused) {
    const auto fixed = [](Bytes& b, double v) {
        // Fixed point with 24 fractional bits: 0.25 becomes 0x00400000, and negative values pass
        // through int32, so -0.5 becomes 0xFF800000.
        b.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 16777216.0)));
    };
    // A knot record: a selector, then the same point three times as before, anchor and after, each
    // y then x, 2 + 24 = 26 bytes.
    const auto knot = [&](Bytes& b, std::uint16_t selector, double y, double x) {
        b.u16(selector);
        for (int i = 0; i < 3; ++i) {
            fixed(b, y);
            fixed(b, x);
        }
    };
    // A non-knot record is also 26 bytes: selector, value, operation and 20 zero bytes, with
    // operation 1 unless given.
    const auto record = [](Bytes& b, std::uint16_t selector, std::uint16_t value,
                           std::uint16_t operation = 1) {
        b.u16(selector).u16(value).u16(operation).zeros(20);
    };
    Bytes good;
    good.u32(3).u32(1);  // version, inverted
    record(good, 6, 0);  // path fill rule
    record(good, 8, 1);  // initial fill: all
    record(good, 0, 2);  // closed subpath of two knots
    knot(good, 2, 0.25, 0.5);
    knot(good, 1, -0.5, 1.0);
    record(good, 3, 1, 0xFFFF);  // open subpath of one, in the component before
    knot(good, 5, 1.0, 0.0);

    Bytes stray;
    stray.u32(3).u32(0);
    // A knot with no subpath record before it.
    knot(stray, 1, 0, 0);
    Bytes missing;
    missing.u32(3).u32(0);
    // A subpath announced with three knots but followed by one.
    record(missing, 0, 3);
    knot(missing, 1, 0, 0);

    const auto read = [](const Bytes& data) {
        MiniLayer layer;
        layer.name = "shape";
        layer.blocks = {{"vmsk", data.str()}};
        MiniPsd doc;
        doc.layers = {layer};
        const std::string bytes = doc.build();
        auto src = sourceOf(bytes);
        const PsdFile file = readPsd(*src);
        // The path is scaled to a 200 x 100 canvas: x by 200, y by 100.
        return readVectorPath(*src, *file.records.at(0).find("vmsk"), 200, 100);
    };
    const VectorPath p = read(good);
    EXPECT_TRUE(p.invert);
    EXPECT_TRUE(p.fillStartsWithAll);
    ASSERT_EQ(p.subpaths.size(), 2u);
    EXPECT_TRUE(p.subpaths[0].closed);
    ASSERT_EQ(p.subpaths[0].knots.size(), 2u);
    EXPECT_DOUBLE_EQ(p.subpaths[0].knots[0].anchor.x, 100);  // 0.5 of 200
    EXPECT_DOUBLE_EQ(p.subpaths[0].knots[0].anchor.y, 25);   // 0.25 of 100
    // -0.5 of the height 100 is -50.
    EXPECT_DOUBLE_EQ(p.subpaths[0].knots[1].before.y, -50);
    // Operation 1 reads back as Combine and 0xFFFF as SameComponent.
    EXPECT_EQ(p.subpaths[0].operation, path_operation::Combine);
    EXPECT_FALSE(p.subpaths[1].closed);
    EXPECT_EQ(p.subpaths[1].operation, path_operation::SameComponent);

    // Each malformed block must fail with the block named in the message.
    for (const auto& [data, text] : {std::pair{&stray, "a knot outside its subpath"},
                                     std::pair{&missing, "a subpath of 3 knots exceeds"}}) {
        std::string message;
        EXPECT_EQ(testing::errorNumber([&] { read(*data); }, &message), err::InvalidFileFormat);
        EXPECT_NE(message.find(std::string("block 'vmsk': ") + text), std::string::npos) << message;
    }
}

// The oracle: psd-tools decodes every layer channel and the merged image of every fixture;
// ours must give the same bytes, and the same record fields.
TEST(LayerPixels, FixturesDecodeAsPsdToolsDecodesThem) {
    TYPHALOR_REQUIRE_FIXTURES();
#ifdef _WIN32
    GTEST_SKIP() << "psd-tools is Linux's Python";
#else
    testing::TempDir dir;
    const auto docs = testing::fixtureDocuments();
    std::string args;
    for (const auto& d : docs)
        args += " '" + d.string() + "' '" + (dir.path() / d.filename()).string() + "'";
    int status = 0;
    // stderr is merged into the output so a failing script's messages appear in the assertion.
    const std::string output = testing::runCommand("/usr/bin/python3 '" TYPHALOR_SOURCE_DIR
                                                   "/tests/psd/psd_tools_dump_pixels.py'" +
                                                       args + " 2>&1",
                                                   &status);
    // Exit code 77 from the script is read as psd-tools not being installed and skips the test;
    // any other nonzero status fails it.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "psd-tools is missing";
    ASSERT_EQ(status, 0) << output;

    std::size_t planes = 0;
    for (const auto& d : docs) {
        SCOPED_TRACE(d.filename().string());
        const auto out = dir.path() / d.filename();
        FileSource src(d.string());
        const PsdFile file = readPsd(src);
        const LayerPixels pixels = readLayerPixels(src, file);
        // One pixel record per layer record.
        ASSERT_EQ(pixels.layers.size(), file.records.size());

        // records.txt holds one line per layer, in the order the layers are read.
        std::istringstream lines(testing::readFile(out / "records.txt"));
        std::size_t i = 0;
        for (std::string line; std::getline(lines, line); ++i) {
            SCOPED_TRACE(line);
            // More lines than layers stop here; fewer are caught after the loop.
            ASSERT_LT(i, pixels.layers.size());
            const LayerPixelInfo& L = pixels.layers[i];
            std::ostringstream ours;
            // int() prints single-byte fields as numbers, not characters; the line is rectangle,
            // blend key, opacity, clipping, flags, the mask fields or '-', then '|' and the
            // channel ids.
            ours << L.rect.top << ' ' << L.rect.left << ' ' << L.rect.bottom << ' ' << L.rect.right
                 << ' ' << L.blendKey << ' ' << int(L.opacity) << ' ' << int(L.clipping) << ' '
                 << int(L.flags) << ' ';
            if (!L.mask.present) {
                ours << '-';
            } else {
                const LayerMask& m = L.mask;
                ours << m.rect.top << ' ' << m.rect.left << ' ' << m.rect.bottom << ' '
                     << m.rect.right << ' ' << int(m.defaultColor) << ' ' << int(m.flags.bits);
                if (m.hasReal)
                    ours << " real " << m.realRect.top << ' ' << m.realRect.left << ' '
                         << m.realRect.bottom << ' ' << m.realRect.right << ' '
                         << int(m.realDefaultColor);
            }
            ours << " |";
            for (const LayerChannel& c : L.channels) ours << ' ' << c.id;
            EXPECT_EQ(ours.str(), line);

            for (const LayerChannel& c : L.channels) {
                // Dumps are named by zero-based layer index and channel id, so the first layer's
                // transparency is 0_-1.bin.
                const auto bin = out / (std::to_string(i) + "_" + std::to_string(c.id) + ".bin");
                // A channel with an empty rectangle has no dump file and is not counted.
                if (L.channelRect(c.id).empty()) {
                    EXPECT_FALSE(std::filesystem::exists(bin));
                    continue;
                }
                SCOPED_TRACE(channelLabel(c.id));
                EXPECT_EQ(str(readChannel(src, file, i, L, c)), testing::readFile(bin));
                ++planes;
            }
        }
        EXPECT_EQ(i, pixels.layers.size());

        // The merged image is compared channel by channel, its rows joined into one plane per
        // channel.
        MergedImage merged(src, file);
        const PlaneFormat f = merged.channelFormat();
        Plane row(static_cast<std::size_t>(f.rowBytes()));
        for (std::uint16_t c = 0; c < merged.channels(); ++c) {
            std::string plane;
            for (std::uint32_t y = 0; y < f.height; ++y) {
                merged.readRow(c, y, row);
                plane += str(row);
            }
            EXPECT_EQ(plane, testing::readFile(out / ("merged_" + std::to_string(c) + ".bin")))
                << "merged channel " << c;
        }
    }
    EXPECT_GT(planes, 100u);  // every fixture's layers were compared, not skipped
#endif
}

}  // namespace
}  // namespace typhalor::psd
