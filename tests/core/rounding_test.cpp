#include "core/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace typhalor {
namespace {

// Halves, the doubles either side of them, and large values where a double has no fraction
// left (or only halves), against the library's llround.
TEST(Rounding, RoundsAsLlroundDoes) {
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
    for (const double v : cases) EXPECT_EQ(roundHalfAway(v), std::llround(v)) << v;
    static_assert(roundHalfAway(0.49999999999999994) == 0);
    static_assert(roundHalfAway(-2.5) == -3);
    EXPECT_EQ(roundHalfAway(std::nan("")), 0);
    EXPECT_EQ(roundHalfAway(1e300), 0);
}

}  // namespace
}  // namespace typhalor
