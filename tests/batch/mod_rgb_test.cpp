#include "batch/mod_rgb.h"

#include <gtest/gtest.h>

namespace typhalor::batch {
namespace {

struct ColourCase {
    std::int32_t colour;
    int red, green, blue;
};

class ColorToRGBTable : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColorToRGBTable, SplitsTheLow24Bits) {
    const ColourCase c = GetParam();
    std::uint8_t r = 7, g = 7, b = 7;
    ColorToRGB(c.colour, r, g, b);
    EXPECT_EQ(r, c.red);
    EXPECT_EQ(g, c.green);
    EXPECT_EQ(b, c.blue);
}

INSTANTIATE_TEST_SUITE_P(
    Colours, ColorToRGBTable,
    ::testing::Values(ColourCase{0, 0, 0, 0}, ColourCase{255, 255, 0, 0},
                      ColourCase{65280, 0, 255, 0}, ColourCase{16711680, 0, 0, 255},
                      ColourCase{0x123456, 0x56, 0x34, 0x12},
                      // One or three hex digits: padded in front, not behind.
                      ColourCase{0xF, 15, 0, 0}, ColourCase{0x100, 0, 1, 0},
                      // Two's complement text is eight digits; the top byte drops out.
                      ColourCase{static_cast<std::int32_t>(0x80000005u), 5, 0, 0},
                      ColourCase{-1, 255, 255, 255},
                      ColourCase{static_cast<std::int32_t>(0xFFABCDEFu), 0xEF, 0xCD, 0xAB}));

TEST(HexToRGB, TableOfTexts) {
    const struct {
        const char* in;
        const char* text;  // the text after the call
        int red, green, blue;
    } cases[] = {
        // The last six characters stay; pairs read backwards: red is characters 5 and 6.
        {"ABCDEF12", "CDEF12", 0x12, 0xEF, 0xCD},
        // Lower-case digits read as hexadecimal too; short text is padded in front.
        {"ff", "0000ff", 255, 0, 0},
        // A pair that is no number leaves its byte as it was (9 here).
        {"12G4Z6", "12G4Z6", 9, 9, 0x12},
        // "12ü" is three characters (four bytes): padded to "00012ü", so green is "01" and
        // red, "2ü", is no number.
        {"12\xC3\xBC", "00012\xC3\xBC", 9, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string text = c.in;
        std::uint8_t r = 9, g = 9, b = 9;
        HexToRGB(text, r, g, b);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(r, c.red);
        EXPECT_EQ(g, c.green);
        EXPECT_EQ(b, c.blue);
    }
}

}  // namespace
}  // namespace typhalor::batch
