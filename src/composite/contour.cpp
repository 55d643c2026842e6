/*
 * Builds an effect's contour curve from its points and gives its value at any x. The constructor
 * drops points that are not finite, clamps the rest to 0..1, sorts them by x and merges points
 * that share an x. It then solves one natural cubic spline per run between corner points into
 * bend_, samples evaluate at Steps + 1 places into table_, and marks the curve linear when the
 * samples stay close to the diagonal. evaluate reads bend_, so the table is built last.
 * readContour scales a descriptor's 0..255 points to 0..1 and passes them to the constructor.
 */
#include "composite/contour.h"

#include <algorithm>
#include <cmath>

namespace typhalor::composite {

Contour::Contour() : Contour(std::vector<Point>{}) {}

Contour::Contour(std::vector<Point> points) {
    // Points that are not finite are dropped rather than clamped, because clamping would keep a
    // NaN.
    std::erase_if(points,
                  [](const Point& p) { return !std::isfinite(p.x) || !std::isfinite(p.y); });
    for (Point& p : points) {
        p.x = std::clamp(p.x, 0.0, 1.0);
        p.y = std::clamp(p.y, 0.0, 1.0);
    }
    // A stable sort keeps points with equal x in their given order, so the merge below keeps the
    // last one given.
    std::stable_sort(points.begin(), points.end(),
                     [](const Point& a, const Point& b) { return a.x < b.x; });
    for (const Point& p : points) {
        // Replacing points that are nearly equal in x keeps every segment width h above zero for
        // the divisions in the spline and in evaluate.
        if (!points_.empty() && p.x - points_.back().x < 1e-9)
            points_.back() = p;
        else
            points_.push_back(p);
    }
    // Fewer than two points cannot span a segment: a single point such as (0.3, 0.7) gives the
    // identity.
    if (points_.size() < 2) points_ = {{0, 0, false}, {1, 1, false}};

    // Each run of points from one corner (or end) to the next is one natural cubic spline, as
    // the contour editor draws it; a run of two points is a straight line.
    const std::size_t n = points_.size();
    // There are two entries per segment, one for its left end and one for its right end, so a
    // corner shared by two runs can bend differently on each side.
    bend_.assign(2 * (n - 1), 0.0);
    std::size_t start = 0;
    while (start + 1 < n) {
        std::size_t end = start + 1;
        while (end + 1 < n && !points_[end].corner) ++end;
        // The run ends at the next corner or at the last point.
        const std::size_t m = end - start;  // segments in the run
        // The ends of a run keep M = 0, which makes the spline natural; only inner points are
        // solved.
        std::vector<double> M(m + 1, 0.0);
        if (m >= 2) {
            // The tridiagonal system for the inner second derivatives (Thomas' algorithm).
            std::vector<double> c(m + 1, 0.0), d(m + 1, 0.0);
            for (std::size_t i = 1; i < m; ++i) {
                const Point& p0 = points_[start + i - 1];
                const Point& p1 = points_[start + i];
                const Point& p2 = points_[start + i + 1];
                const double h0 = p1.x - p0.x, h1 = p2.x - p1.x;
                const double rhs = 6.0 * ((p2.y - p1.y) / h1 - (p1.y - p0.y) / h0);
                const double diag = 2.0 * (h0 + h1) - h0 * c[i - 1];
                c[i] = h1 / diag;
                d[i] = (rhs - h0 * d[i - 1]) / diag;
            }
            // Back substitution runs from M[m] = 0 down to M[1]; the loop exits after i = 1,
            // before the unsigned index could wrap.
            for (std::size_t i = m - 1; i >= 1; --i) M[i] = d[i] - c[i] * M[i + 1];
        }
        // For example, a run of three points (m = 2) gives segment 0 the pair (0, M[1]) and
        // segment 1 the pair (M[1], 0).
        for (std::size_t i = 0; i < m; ++i) {
            bend_[2 * (start + i)] = M[i];
            bend_[2 * (start + i) + 1] = M[i + 1];
        }
        // The next run starts at this run's end point, so neighbouring runs share it.
        start = end;
    }

    linear_ = true;
    for (std::size_t i = 0; i <= Steps; ++i) {
        const double x = double(i) / double(Steps);
        const double y = evaluate(x);
        table_[i] = float(y);
        // Half an 8-bit level: a curve that stays that close at every table sample renders like
        // the identity.
        if (std::fabs(y - x) > 0.5 / 255.0) linear_ = false;
    }
}

double Contour::evaluate(double x) const {
    // The negated test also sends NaN to the first point's y.
    if (!(x > points_.front().x)) return points_.front().y;
    if (x >= points_.back().x) return points_.back().y;
    const auto it = std::upper_bound(points_.begin(), points_.end(), x,
                                     [](double v, const Point& p) { return v < p.x; });
    // The early returns put x strictly inside the points, so upper_bound lands after index 0 and i
    // names a real segment.
    const std::size_t i = std::size_t(it - points_.begin()) - 1;
    const Point& p0 = points_[i];
    const Point& p1 = points_[i + 1];
    const double h = p1.x - p0.x;
    const double a = (p1.x - x) / h, b = (x - p0.x) / h;
    const double y =
        a * p0.y + b * p1.y +
        ((a * a * a - a) * bend_[2 * i] + (b * b * b - b) * bend_[2 * i + 1]) * h * h / 6.0;
    // A spline can overshoot between its points, so the result is clamped.
    return std::clamp(y, 0.0, 1.0);
}

std::optional<Contour> readContour(const psd::Descriptor& effect, const char* key) {
    const psd::DescriptorValue* v = effect.find(key);
    if (!v || (v->kind != "Objc" && v->kind != "GlbO")) return std::nullopt;
    const psd::DescriptorValue* curve = v->object.find("Crv ");
    if (!curve) return std::nullopt;
    const auto number = [](const psd::Descriptor& d, const char* k, double& out) {
        const psd::DescriptorValue* n = d.find(k);
        if (!n) return false;
        if (n->kind == "doub" || n->kind == "UntF")
            out = n->number;
        else if (n->kind == "long" || n->kind == "comp")
            out = double(n->integer);
        else
            return false;
        return std::isfinite(out);
    };
    std::vector<Contour::Point> points;
    for (const psd::DescriptorValue& item : curve->list) {
        if (item.kind != "Objc") continue;
        Contour::Point p;
        if (!number(item.object, "Hrzn", p.x) || !number(item.object, "Vrtc", p.y)) continue;
        p.x /= 255.0;
        p.y /= 255.0;
        // 'Cnty' (continuity) is written false for corner points; smooth ones omit it.
        const psd::DescriptorValue* c = item.object.find("Cnty");
        // Only an explicit false boolean marks a corner; a missing key or a key of another kind
        // means smooth.
        p.corner = c && c->kind == "bool" && c->boolean == 0;
        points.push_back(p);
    }
    return Contour(std::move(points));
}

}  // namespace typhalor::composite
