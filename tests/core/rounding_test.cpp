#include "core/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace typhalor {
namespace {

// The nearest whole number, halves away from zero, worked out exactly: a long double holds
// |v| + 0.5 without rounding for every double below 2^62 (64 bits of mantissa on both our
// platforms). The platform's llround is no reference: mingw-w64's takes 0.49999999999999994,
// the double just below one half, up to 1.
static_assert(std::numeric_limits<long double>::digits >= 64);
std::int64_t nearest(double v) {
    const long double r = std::floor(std::fabs(static_cast<long double>(v)) + 0.5L);
    return static_cast<std::int64_t>(v < 0 ? -r : r);
}

// Halves, the doubles either side of them, and large values where a double has no fraction
// left (or only halves).
TEST(Rounding, RoundsToTheNearestHalvesAwayFromZero) {
    std::vector<double> cases = {0.0,
                                 -0.0,
                                 0.25,
                                 0.5,
                                 1.5,
                                 2.5,
                                 -0.5,
                                 -1.5,
                                 -2.5,
                                 127.5,
                                 254.99999,
                                 1e-300,
                                 -1e-300,
                                 4503599627370495.5,
                                 4503599627370497.0,
                                 -4503599627370495.5,
                                 9007199254740993.0,
                                 1e18,
                                 -1e18};
    for (double half = -300.5; half <= 300.5; half += 1.0) cases.push_back(half);
    for (const double v : std::vector<double>(cases)) {
        cases.push_back(std::nextafter(v, std::numeric_limits<double>::infinity()));
        cases.push_back(std::nextafter(v, -std::numeric_limits<double>::infinity()));
    }
    for (const double v : cases) EXPECT_EQ(roundHalfAway(v), nearest(v)) << v;
    static_assert(roundHalfAway(0.49999999999999994) == 0);
    static_assert(roundHalfAway(-2.5) == -3);
    EXPECT_EQ(roundHalfAway(std::nan("")), 0);
    EXPECT_EQ(roundHalfAway(1e300), 0);
}

}  // namespace
}  // namespace typhalor
