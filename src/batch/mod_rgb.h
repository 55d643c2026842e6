#pragma once

#include <cstdint>
#include <string>

// Splits a colour value (red + 256 * green + 65536 * blue) into the three bytes
// the image editor takes. Both routines ignore failures: a byte that cannot be computed keeps
// the value it had.
namespace typhalor::batch {

// Formats the colour as upper-case hexadecimal text (negative values in their eight-digit
// two's-complement form) and hands it to HexToRGB, so bits 24 to 31 drop out.
void ColorToRGB(std::int32_t colour, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);

// Keeps the last six characters of `text`, pads it with "0" in front to six, and reads
// red from characters 5-6, green from 3-4 and blue from 1-2 as hexadecimal bytes. `text` is
// left holding those six characters.
void HexToRGB(std::string& text, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);

}  // namespace typhalor::batch
