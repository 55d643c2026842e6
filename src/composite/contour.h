#pragma once

#include <array>
#include <optional>
#include <vector>

#include "psd/descriptor.h"

// An effect's contour: the curve that maps the effect's strength (the blurred shape of a shadow
// or glow, the satin's mix, the bevel's height) to its opacity, as edited in Photoshop's contour
// editor: points from (0, 0) to (255, 255), each smooth or a corner.
namespace typhalor::composite {

class Contour {
public:
    struct Point {
        double x = 0, y = 0;  // 0..1
        bool corner = false;
    };

    // The identity ("Linear").
    Contour();
    // Through `points`, sorted by x; points that share an x keep the last. Fewer than two
    // usable points give the identity.
    explicit Contour(std::vector<Point> points);

    const std::vector<Point>& points() const { return points_; }
    // True when the curve is the identity (drawing may then skip it).
    bool linear() const { return linear_; }
    // The curve at x (0..1, clamped), 0..1.
    float at(float x) const {
        if (!(x > 0.0f)) return table_[0];
        if (x >= 1.0f) return table_[Steps];
        const float f = x * float(Steps);
        const auto i = std::size_t(f);
        const float t = f - float(i);
        return table_[i] + t * (table_[i + 1] - table_[i]);
    }
    // The exact curve at x, as the table is made from.
    double evaluate(double x) const;

private:
    static constexpr std::size_t Steps = 1024;
    std::vector<Point> points_;
    // For each run of points between corners, the second derivatives of its natural cubic
    // spline, one per point.
    std::vector<double> bend_;
    std::array<float, Steps + 1> table_{};
    bool linear_ = true;
};

// The contour an effect keeps under `key` (an 'ShpC' object with its 'Crv ' list of 'CrPt'
// points 'Hrzn', 'Vrtc' from 0 to 255, and 'Cnty' false for a corner); none when it has none.
std::optional<Contour> readContour(const psd::Descriptor& effect, const char* key);

}  // namespace typhalor::composite
