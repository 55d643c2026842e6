#include "composite/jpeg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "core/runtime_error.h"

namespace typhalor::composite {
namespace {

// The example tables of the JPEG standard (ITU T.81, Annex K), which baseline decoders all
// know: quantisation for luminance and chrominance, and the Huffman code lengths and values.
constexpr std::array<int, 64> LumaQuant{
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> ChromaQuant{
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

constexpr std::array<std::uint8_t, 64> ZigZag{
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct HuffmanSpec {
    std::array<std::uint8_t, 16> bits;
    std::vector<std::uint8_t> values;
};

const HuffmanSpec DcLuma{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const HuffmanSpec DcChroma{{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                           {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const HuffmanSpec AcLuma{
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
     0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
     0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
     0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
     0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
     0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
     0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
     0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
     0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
const HuffmanSpec AcChroma{
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
     0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
     0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
     0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
     0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
     0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
     0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
     0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};

struct Code {
    std::uint16_t bits = 0;
    std::uint8_t length = 0;
};

// The canonical codes of a table (Annex C): lengths in order, each code one more than the
// last, shifted left at each new length.
std::array<Code, 256> codesOf(const HuffmanSpec& spec) {
    std::array<Code, 256> codes{};
    std::uint16_t code = 0;
    std::size_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < spec.bits[std::size_t(length - 1)]; ++i)
            codes[spec.values[k++]] = {code++, std::uint8_t(length)};
        code = std::uint16_t(code << 1);
    }
    return codes;
}

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void put(std::uint32_t bits, int length) {
        for (int i = length - 1; i >= 0; --i) {
            acc_ = std::uint8_t(acc_ << 1 | ((bits >> i) & 1));
            if (++count_ == 8) emit();
        }
    }
    void put(const Code& c) { put(c.bits, c.length); }
    // Pads the last byte with ones, as the standard asks.
    void flush() {
        while (count_ != 0) put(1, 1);
    }

private:
    void emit() {
        out_.push_back(acc_);
        if (acc_ == 0xFF) out_.push_back(0);  // a data 0xFF is followed by a stuffed zero
        acc_ = 0;
        count_ = 0;
    }
    std::vector<std::uint8_t>& out_;
    std::uint8_t acc_ = 0;
    int count_ = 0;
};

// Bits needed for |v|, and the bits written for v (negative values as v - 1).
int category(int v) {
    int n = 0;
    for (int a = v < 0 ? -v : v; a; a >>= 1) ++n;
    return n;
}

void marker(std::vector<std::uint8_t>& out, std::uint8_t m, const std::vector<std::uint8_t>& body) {
    out.push_back(0xFF);
    out.push_back(m);
    const std::size_t n = body.size() + 2;
    out.push_back(std::uint8_t(n >> 8));
    out.push_back(std::uint8_t(n));
    out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

std::vector<std::uint8_t> encodeJpeg(const std::vector<std::uint8_t>& rgb, int width, int height,
                                     int quality) {
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        rgb.size() != std::size_t(width) * std::size_t(height) * 3)
        throw RuntimeError(err::InvalidProcedureCall, "a JPEG of the wrong size");
    quality = std::clamp(quality, 1, 100);
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::array<int, 64> quant[2];
    for (int i = 0; i < 64; ++i) {
        quant[0][std::size_t(i)] =
            std::clamp((LumaQuant[std::size_t(i)] * scale + 50) / 100, 1, 255);
        quant[1][std::size_t(i)] =
            std::clamp((ChromaQuant[std::size_t(i)] * scale + 50) / 100, 1, 255);
    }
    std::vector<std::uint8_t> out{0xFF, 0xD8};  // SOI
    marker(out, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    for (int t = 0; t < 2; ++t) {
        std::vector<std::uint8_t> body{std::uint8_t(t)};
        for (int i = 0; i < 64; ++i) body.push_back(std::uint8_t(quant[t][ZigZag[std::size_t(i)]]));
        marker(out, 0xDB, body);
    }
    marker(out, 0xC0,
           {8, std::uint8_t(height >> 8), std::uint8_t(height), std::uint8_t(width >> 8),
            std::uint8_t(width), 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1});
    const HuffmanSpec* specs[4] = {&DcLuma, &AcLuma, &DcChroma, &AcChroma};
    const std::uint8_t ids[4] = {0x00, 0x10, 0x01, 0x11};
    for (int i = 0; i < 4; ++i) {
        std::vector<std::uint8_t> body{ids[i]};
        body.insert(body.end(), specs[i]->bits.begin(), specs[i]->bits.end());
        body.insert(body.end(), specs[i]->values.begin(), specs[i]->values.end());
        marker(out, 0xC4, body);
    }
    marker(out, 0xDA, {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});

    const std::array<Code, 256> dc[2] = {codesOf(DcLuma), codesOf(DcChroma)};
    const std::array<Code, 256> ac[2] = {codesOf(AcLuma), codesOf(AcChroma)};
    double cosines[8][8];
    for (int x = 0; x < 8; ++x)
        for (int u = 0; u < 8; ++u)
            cosines[x][u] = std::cos((2 * x + 1) * u * std::numbers::pi / 16);
    BitWriter bits(out);
    int previousDc[3] = {0, 0, 0};
    for (int by = 0; by < height; by += 8) {
        for (int bx = 0; bx < width; bx += 8) {
            double block[3][8][8];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    // Edge blocks repeat the last row and column.
                    const int sx = std::min(bx + x, width - 1), sy = std::min(by + y, height - 1);
                    const std::uint8_t* p =
                        &rgb[(std::size_t(sy) * std::size_t(width) + std::size_t(sx)) * 3];
                    const double r = p[0], g = p[1], b = p[2];
                    block[0][y][x] = 0.299 * r + 0.587 * g + 0.114 * b - 128;
                    block[1][y][x] = -0.168736 * r - 0.331264 * g + 0.5 * b;
                    block[2][y][x] = 0.5 * r - 0.418688 * g - 0.081312 * b;
                }
            for (int c = 0; c < 3; ++c) {
                const int t = c == 0 ? 0 : 1;
                int coeff[64];
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        double sum = 0;
                        for (int y = 0; y < 8; ++y)
                            for (int x = 0; x < 8; ++x)
                                sum += block[c][y][x] * cosines[x][u] * cosines[y][v];
                        const double cu = u == 0 ? std::numbers::sqrt2 / 2 : 1.0;
                        const double cv = v == 0 ? std::numbers::sqrt2 / 2 : 1.0;
                        coeff[v * 8 + u] = int(
                            std::lround(0.25 * cu * cv * sum / quant[t][std::size_t(v * 8 + u)]));
                    }
                const int diff = coeff[0] - previousDc[c];
                previousDc[c] = coeff[0];
                const int dcCat = category(diff);
                bits.put(dc[t][std::size_t(dcCat)]);
                bits.put(std::uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << dcCat) - 1), dcCat);
                int run = 0;
                for (int k = 1; k < 64; ++k) {
                    const int v = coeff[ZigZag[std::size_t(k)]];
                    if (v == 0) {
                        ++run;
                        continue;
                    }
                    while (run >= 16) {
                        bits.put(ac[t][0xF0]);
                        run -= 16;
                    }
                    const int cat = category(v);
                    bits.put(ac[t][std::size_t(run << 4 | cat)]);
                    bits.put(std::uint32_t(v < 0 ? v - 1 : v) & ((1u << cat) - 1), cat);
                    run = 0;
                }
                if (run > 0) bits.put(ac[t][0x00]);
            }
        }
    }
    bits.flush();
    out.push_back(0xFF);
    out.push_back(0xD9);  // EOI
    return out;
}

}  // namespace typhalor::composite
