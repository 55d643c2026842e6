#include "composite/raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace typhalor::composite {
namespace {

struct Point {
    double x, y;
};

// Area-coverage accumulation (the method of font rasterisers): every line adds the signed
// area it sweeps to the cell it crosses and the rest of its height to the cell after; the
// running sum along a row is then the winding, read by the even-odd rule (Photoshop fills a
// self-crossing path with a hole where it overlaps itself; pen-text.psd's pen shape).
class Accumulator {
public:
    explicit Accumulator(const Rect& r)
        : r_(r),
          w_(std::size_t(r.width())),
          h_(std::size_t(r.height())),
          acc_((w_ + 2) * h_, 0.0f) {}

    void line(Point p0, Point p1) {
        // To the accumulator's coordinates; x is clamped to the region, which keeps the
        // winding of lines left or right of it.
        p0.x -= r_.left;
        p1.x -= r_.left;
        p0.y -= r_.top;
        p1.y -= r_.top;
        if (p0.y == p1.y) return;
        double dir = 1.0;
        if (p0.y > p1.y) {
            std::swap(p0, p1);
            dir = -1.0;
        }
        const double y0 = std::max(0.0, p0.y), y1 = std::min(double(h_), p1.y);
        if (y0 >= y1) return;
        const double dxdy = (p1.x - p0.x) / (p1.y - p0.y);
        const double maxX = double(w_);
        for (std::size_t y = std::size_t(y0); double(y) < y1; ++y) {
            const double ya = std::max(double(y), y0), yb = std::min(double(y + 1), y1);
            const double dy = yb - ya;
            double xa = p0.x + (ya - p0.y) * dxdy, xb = p0.x + (yb - p0.y) * dxdy;
            xa = std::min(maxX, std::max(0.0, xa));
            xb = std::min(maxX, std::max(0.0, xb));
            cell(y, xa, xb, dy * dir);
        }
    }

    Plane finish() {
        Plane out(r_);
        for (std::size_t y = 0; y < h_; ++y) {
            float sum = 0;
            const float* a = &acc_[y * (w_ + 2)];
            float* o = out.row(r_.top + std::int32_t(y));
            for (std::size_t x = 0; x < w_; ++x) {
                sum += a[x];
                // Even-odd: a winding of 2 is outside again, with the edges' fractions kept.
                const float m = std::fmod(std::fabs(sum), 2.0f);
                o[x] = m <= 1.0f ? m : 2.0f - m;
            }
        }
        return out;
    }

private:
    // A piece of line within one row, from x0 to x1, covering dy of the row's height.
    void cell(std::size_t y, double x0, double x1, double dy) {
        float* a = &acc_[y * (w_ + 2)];
        if (x0 > x1) std::swap(x0, x1);
        const std::size_t i0 = std::size_t(x0), i1 = std::size_t(x1);
        if (i0 == i1 || x1 - x0 < 1e-12) {
            // Within one cell: the part right of the line's mean x is covered.
            const double xm = (x0 + x1) / 2 - double(i0);
            a[i0] += float(dy * (1 - xm));
            a[i0 + 1] += float(dy * xm);
            return;
        }
        // Across cells: spread dy along x in proportion, cell by cell.
        const double k = dy / (x1 - x0);
        for (std::size_t i = i0; i <= i1 && i <= w_; ++i) {
            const double sa = std::max(x0, double(i)), sb = std::min(x1, double(i + 1));
            if (sb <= sa) continue;
            const double part = k * (sb - sa);
            const double xm = (sa + sb) / 2 - double(i);
            a[i] += float(part * (1 - xm));
            a[i + 1] += float(part * xm);
        }
    }

    Rect r_;
    std::size_t w_, h_;
    std::vector<float> acc_;
};

Point lerp(Point a, Point b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

void cubic(Accumulator& acc, Point p0, Point c0, Point c1, Point p1) {
    // Enough segments that none is longer than about two pixels along the control polygon.
    const double len = std::hypot(c0.x - p0.x, c0.y - p0.y) + std::hypot(c1.x - c0.x, c1.y - c0.y) +
                       std::hypot(p1.x - c1.x, p1.y - c1.y);
    const int n = std::clamp(int(len / 2), 1, 256);
    Point prev = p0;
    for (int i = 1; i <= n; ++i) {
        const double t = double(i) / n;
        const Point a = lerp(p0, c0, t), b = lerp(c0, c1, t), c = lerp(c1, p1, t);
        const Point d = lerp(a, b, t), e = lerp(b, c, t);
        const Point p = lerp(d, e, t);
        acc.line(prev, p);
        prev = p;
    }
}

Point pt(const psd::PathPoint& p) {
    return {p.x, p.y};
}

void subpath(Accumulator& acc, const psd::Subpath& s) {
    const std::size_t n = s.knots.size();
    if (n < 2) return;
    // Every subpath is filled as closed: an open one is closed by a straight line, as a fill
    // closes it.
    for (std::size_t i = 0; i < n; ++i) {
        const psd::Knot& a = s.knots[i];
        const psd::Knot& b = s.knots[(i + 1) % n];
        if (i + 1 == n && !s.closed) {
            acc.line(pt(a.anchor), pt(b.anchor));
            break;
        }
        cubic(acc, pt(a.anchor), pt(a.after), pt(b.before), pt(b.anchor));
    }
}

constexpr double Far = 1e20;

// Exact squared Euclidean distance transform of one line (Felzenszwalb and Huttenlocher):
// d[q] = min over p of (q - p)^2 + f[p].
void distance1d(const double* f, double* d, std::size_t n, std::vector<std::size_t>& v,
                std::vector<double>& z) {
    if (n == 0) return;
    v.assign(n, 0);
    z.assign(n + 1, 0);
    std::size_t k = 0;
    z[0] = -Far;
    z[1] = Far;
    const auto meet = [&](std::size_t q, std::size_t p) {
        return ((f[q] + double(q) * double(q)) - (f[p] + double(p) * double(p))) /
               (2.0 * (double(q) - double(p)));
    };
    for (std::size_t q = 1; q < n; ++q) {
        double s = meet(q, v[k]);
        while (s <= z[k]) {
            --k;
            s = meet(q, v[k]);
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = Far;
    }
    k = 0;
    for (std::size_t q = 0; q < n; ++q) {
        while (z[k + 1] < double(q)) ++k;
        const double t = double(q) - double(v[k]);
        d[q] = t * t + f[v[k]];
    }
}

// Distance from every pixel to the nearest pixel where `inside` holds, 0 on them.
template <class Inside>
std::vector<float> distanceTo(const Plane& p, Inside inside) {
    const std::size_t w = std::size_t(p.rect().width()), h = std::size_t(p.rect().height());
    std::vector<double> g(w * h);
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = inside(p.data()[i]) ? 0.0 : Far;
    std::vector<double> f(std::max(w, h)), d(std::max(w, h));
    std::vector<std::size_t> v;
    std::vector<double> z;
    for (std::size_t x = 0; x < w; ++x) {
        for (std::size_t y = 0; y < h; ++y) f[y] = g[y * w + x];
        distance1d(f.data(), d.data(), h, v, z);
        for (std::size_t y = 0; y < h; ++y) g[y * w + x] = d[y];
    }
    std::vector<float> out(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        distance1d(&g[y * w], d.data(), w, v, z);
        for (std::size_t x = 0; x < w; ++x)
            out[y * w + x] =
                d[x] >= Far / 2 ? std::numeric_limits<float>::max() : float(std::sqrt(d[x]));
    }
    return out;
}

// How far each pixel lies from the shape's edge, as Photoshop's strokes measure it. A covered
// pixel's centre lies 0.5 - a outside the edge (a whole pixel's edge is its border, a half
// covered one's runs through its centre), so a pixel less than half covered still has an edge
// of its own; `inward` measures from the edge into the shape instead (1 - a as the coverage).
// Distances run along steps to the 16 nearest neighbours of the 5 x 5 square, each its exact
// length (1, sqrt 2, sqrt 5), in one pass forward and one back: linear in the area. On the
// strokes of 8 to 38 pixels in ag-psd-multiple-strokes-test.psd this gives the coverage of every
// edge pixel to within a hundredth of a pixel, where the exact Euclidean distance to the same
// edge strays by direction (a third of a pixel at 38).
// The distances are kept with a margin of two unreached pixels all round, so that no step needs
// a bounds check.
struct EdgeDistances {
    std::vector<float> padded;
    std::size_t stride = 0;
    const float* row(std::size_t y) const { return padded.data() + (y + 2) * stride + 2; }
};

EdgeDistances edgeDistance(const Plane& p, bool inward) {
    const std::size_t w = std::size_t(p.rect().width()), h = std::size_t(p.rect().height());
    if (w == 0 || h == 0) return {};
    const std::size_t pw = w + 4;
    constexpr float Unreached = std::numeric_limits<float>::max() / 4;
    EdgeDistances result{std::vector<float>(pw * (h + 4), Unreached), pw};
    std::vector<float>& m = result.padded;
    for (std::size_t y = 0; y < h; ++y) {
        const float* in = p.data().data() + y * w;
        float* o = m.data() + (y + 2) * pw + 2;
        for (std::size_t x = 0; x < w; ++x) {
            const float a = inward ? 1.0f - in[x] : in[x];
            o[x] = a > 0.0f ? 0.5f - a : Unreached;
        }
    }
    const float r2 = float(std::numbers::sqrt2), r5 = float(std::sqrt(5.0));
    // Each pass takes a row's steps from the rows already passed first, for the whole row (no
    // pixel of the row depends on another there), then the step along the row, pixel by pixel.
    const std::ptrdiff_t up = std::ptrdiff_t(pw), up2 = 2 * up;
    const auto fromRows = [&](float* v, std::ptrdiff_t s) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::ptrdiff_t i = std::ptrdiff_t(x);
            const float* a = v + i - s * up;
            const float* b = v + i - s * up2;
            const float n = std::min(
                {a[0] + 1.0f, a[-1] + r2, a[1] + r2, a[-2] + r5, a[2] + r5, b[-1] + r5, b[1] + r5});
            v[i] = std::min(v[i], n);
        }
    };
    for (std::size_t y = 0; y < h; ++y) {
        float* v = m.data() + (y + 2) * pw + 2;
        fromRows(v, 1);
        for (std::size_t x = 1; x < w; ++x) v[x] = std::min(v[x], v[x - 1] + 1.0f);
    }
    for (std::size_t y = h; y-- > 0;) {
        float* v = m.data() + (y + 2) * pw + 2;
        fromRows(v, -1);
        for (std::size_t x = w - 1; x-- > 0;) v[x] = std::min(v[x], v[x + 1] + 1.0f);
    }
    return result;
}

// One box pass of radius r along `line`, values beyond it counting as `outside`. The line is
// laid out in `padded` with r + 1 outside values on each side, so that the running sum needs no
// bounds test; the sum is taken in the same order as ever, so the result is the same to the bit.
void boxPass(std::vector<float>& line, std::vector<float>& padded, int r, float outside) {
    const std::size_t n = line.size(), margin = std::size_t(r) + 1;
    padded.resize(n + 2 * margin);
    std::fill(padded.begin(), padded.begin() + std::ptrdiff_t(margin), outside);
    std::copy(line.begin(), line.end(), padded.begin() + std::ptrdiff_t(margin));
    std::fill(padded.begin() + std::ptrdiff_t(margin + n), padded.end(), outside);
    const float* at = padded.data() + margin;  // at[i] for i in [-(r + 1), n + r]
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += at[i];
    const double inv = 1.0 / (2 * r + 1);
    const auto reach = std::ptrdiff_t(r);
    for (std::ptrdiff_t i = 0, end = std::ptrdiff_t(n); i < end; ++i) {
        line[std::size_t(i)] = float(sum * inv);
        const float step = at[i + reach + 1] - at[i - reach];
        sum += step;
    }
}

}  // namespace

Plane rasterizePath(const psd::VectorPath& path, const Rect& region) {
    Plane result(region, 0.0f, path.fillStartsWithAll ? 1.0f : 0.0f);
    if (region.empty()) return result;
    std::size_t i = 0;
    bool first = true;
    while (i < path.subpaths.size()) {
        const int op = path.subpaths[i].operation;
        Accumulator acc(region);
        subpath(acc, path.subpaths[i]);
        for (++i; i < path.subpaths.size() &&
                  path.subpaths[i].operation == psd::path_operation::SameComponent;
             ++i)
            subpath(acc, path.subpaths[i]);
        const Plane shape = acc.finish();
        auto& r = result.data();
        const auto& s = shape.data();
        for (std::size_t k = 0; k < r.size(); ++k) {
            switch (op) {
                case psd::path_operation::Subtract:
                    if (first && !path.fillStartsWithAll) r[k] = 1.0f;
                    r[k] = std::max(0.0f, r[k] - s[k]);
                    break;
                case psd::path_operation::Intersect:
                    if (first && !path.fillStartsWithAll) r[k] = 1.0f;
                    r[k] *= s[k];
                    break;
                case psd::path_operation::Exclude:
                    r[k] = r[k] + s[k] - 2 * r[k] * s[k];
                    break;
                default:
                    r[k] = r[k] + s[k] - r[k] * s[k];
                    break;
            }
        }
        first = false;
    }
    if (path.invert)
        for (float& v : result.data()) v = 1.0f - v;
    return result;
}

void blur(Plane& plane, double sigma) {
    blur(plane, sigma, plane.rect());
}

void blur(Plane& plane, double sigma, const Rect& needed) {
    if (sigma < 0.5 || plane.rect().empty()) return;
    const std::size_t w = std::size_t(plane.rect().width()), h = std::size_t(plane.rect().height());
    // Three passes of boxes of radius r have a variance of r (r + 1).
    const int r = std::max(1, int(std::lround(std::sqrt(sigma * sigma + 0.25) - 0.5)));
    std::vector<float> line, tmp;
    auto& d = plane.data();
    for (std::size_t y = 0; y < h; ++y) {
        line.assign(d.begin() + std::ptrdiff_t(y * w), d.begin() + std::ptrdiff_t((y + 1) * w));
        for (int pass = 0; pass < 3; ++pass) boxPass(line, tmp, r, plane.outside());
        std::copy(line.begin(), line.end(), d.begin() + std::ptrdiff_t(y * w));
    }
    // Every row is needed for the columns' sums, but only the columns asked for.
    const Rect& pr = plane.rect();
    const auto first = std::size_t(std::clamp<std::int64_t>(needed.left - pr.left, 0, pr.width()));
    const auto last = std::size_t(std::clamp<std::int64_t>(needed.right - pr.left, 0, pr.width()));
    if (needed.empty()) return;
    line.resize(h);
    for (std::size_t x = first; x < last; ++x) {
        line.resize(h);
        for (std::size_t y = 0; y < h; ++y) line[y] = d[y * w + x];
        for (int pass = 0; pass < 3; ++pass) boxPass(line, tmp, r, plane.outside());
        for (std::size_t y = 0; y < h; ++y) d[y * w + x] = line[y];
    }
}

namespace {

constexpr std::size_t BlurCacheBytes = std::size_t(16) << 20;

std::size_t planeBytes(const Plane& p) {
    return p.data().size() * sizeof(float);
}

bool samePlane(const Plane& a, const Plane& b) {
    return a.rect() == b.rect() &&
           std::bit_cast<std::uint32_t>(a.outside()) == std::bit_cast<std::uint32_t>(b.outside()) &&
           a.data().size() == b.data().size() &&
           std::memcmp(a.data().data(), b.data().data(), planeBytes(a)) == 0;
}

}  // namespace

bool BlurCache::find(Plane& plane, double sigma, const Rect& needed) const {
    for (const Entry& e : entries_)
        if (e.sigma == sigma && e.needed == needed && samePlane(e.input, plane)) {
            plane = e.result;
            return true;
        }
    return false;
}

void BlurCache::keep(const Plane& input, double sigma, const Rect& needed, const Plane& result) {
    const std::size_t bytes = planeBytes(input) + planeBytes(result);
    if (bytes > BlurCacheBytes / 4) return;  // too large to be worth keeping
    while (!entries_.empty() && bytes_ + bytes > BlurCacheBytes) {
        bytes_ -= planeBytes(entries_.front().input) + planeBytes(entries_.front().result);
        entries_.pop_front();
    }
    entries_.push_back({input, result, sigma, needed});
    bytes_ += bytes;
}

void blur(Plane& plane, double sigma, const Rect& needed, BlurCache& cache) {
    if (cache.find(plane, sigma, needed)) return;
    Plane input = plane;
    blur(plane, sigma, needed);
    cache.keep(input, sigma, needed, plane);
}

Plane grow(const Plane& shape, double distance, float inside) {
    Plane out(shape.rect());
    const std::vector<float> d = distanceTo(shape, [inside](float v) { return v >= inside; });
    for (std::size_t i = 0; i < d.size(); ++i) {
        // A pixel next to the shape's pixels is one pixel from their centres but half a
        // pixel from the edge; coverage falls off over the pixel at `distance` from it.
        const float grown = float(std::clamp(distance + 1.0 - double(d[i]), 0.0, 1.0));
        out.data()[i] = std::max(shape.data()[i], d[i] == 0.0f ? 1.0f : grown);
    }
    return out;
}

namespace {

// The part of each pixel within `size` of the edge: outside it, or inside it and so within the
// pixel's coverage.
Plane band(const Plane& shape, double size, bool inward) {
    Plane out(shape.rect());
    if (shape.rect().empty()) return out;
    const EdgeDistances d = edgeDistance(shape, inward);
    const std::size_t w = std::size_t(shape.rect().width());
    const float reach = float(size) + 0.5f;
    for (std::size_t y = 0; y < std::size_t(shape.rect().height()); ++y) {
        const float* dist = d.row(y);
        const float* a = shape.data().data() + y * w;
        float* o = out.data().data() + y * w;
        for (std::size_t x = 0; x < w; ++x) {
            const float c = std::clamp(reach - dist[x], 0.0f, 1.0f);
            o[x] = inward ? a[x] * c : c;
        }
    }
    return out;
}

}  // namespace

Plane outerBand(const Plane& shape, double size) {
    return band(shape, size, false);
}

Plane innerBand(const Plane& shape, double size) {
    return band(shape, size, true);
}

Plane edgeDistances(const Plane& shape, bool inward) {
    Plane out(shape.rect());
    if (shape.rect().empty()) return out;
    const EdgeDistances d = edgeDistance(shape, inward);
    const std::size_t w = std::size_t(shape.rect().width());
    for (std::size_t y = 0; y < std::size_t(shape.rect().height()); ++y)
        std::copy(d.row(y), d.row(y) + w, out.data().data() + y * w);
    return out;
}

Plane shift(const Plane& p, double dx, double dy, const Rect& to) {
    Plane out(to, p.outside());
    const Rect& r = out.rect();
    const double fx = std::floor(dx), fy = std::floor(dy);
    const float wx = float(dx - fx), wy = float(dy - fy);
    const std::int32_t ix = std::int32_t(fx), iy = std::int32_t(fy);
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        float* o = out.row(y);
        for (std::int32_t x = r.left; x < r.right; ++x) {
            const std::int32_t sx = x - ix, sy = y - iy;
            const float a = p.value(sx, sy), b = p.value(sx - 1, sy), c = p.value(sx, sy - 1),
                        d = p.value(sx - 1, sy - 1);
            o[x - r.left] =
                (1 - wx) * (1 - wy) * a + wx * (1 - wy) * b + (1 - wx) * wy * c + wx * wy * d;
        }
    }
    return out;
}

}  // namespace typhalor::composite
