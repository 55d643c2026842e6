#pragma once

#include <cstdint>

namespace typhalor {

// v to the nearest whole number, halves away from zero: std::llround without the library
// call, for the coordinates and samples the drawing rounds by the thousand. The part after the
// point, v - trunc(v), is exact for every double, so within 2^62 the result is glibc's llround
// on every platform (mingw-w64's takes the double just below one half up); beyond that, and
// for NaN, it is 0 (llround's result there is unspecified).
constexpr std::int64_t roundHalfAway(double v) {
    if (!(v > -0x1p62 && v < 0x1p62)) return 0;
    const auto whole = static_cast<std::int64_t>(v);  // towards zero
    const double part = v - static_cast<double>(whole);
    return whole + (part >= 0.5 ? 1 : part <= -0.5 ? -1 : 0);
}

}  // namespace typhalor
