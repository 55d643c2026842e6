#include "composite/light_effects.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "composite/raster.h"

namespace typhalor::composite {
namespace {

// The blur of the inner shadow, the glows and the satin, as a Gaussian's standard deviation per
// pixel of the effect's size: the drop shadow's, which the inner shadow of
// ag-psd-read-write_effects_src.psd ('inner shadow') and its glows ('inner outer glow') match.
constexpr double SigmaPerSize = 0.41;

std::int32_t blurReach(double size) {
    return std::int32_t(std::ceil(size * 1.3 + 2));
}

// A Gaussian blur, exact for the small sizes where three boxes of a whole radius would stray
// far from the standard deviation asked for (a size of 5 would blur as 4 or 6); larger ones
// are the boxes' (raster.cpp).
void softBlur(Plane& p, double sigma) {
    if (sigma <= 0.05 || p.rect().empty()) return;
    if (sigma > 6) {
        blur(p, sigma);
        return;
    }
    const int radius = int(std::ceil(sigma * 3));
    std::vector<float> k(std::size_t(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += k[std::size_t(i + radius)] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
    for (float& v : k) v /= sum;
    const std::int64_t w = p.rect().width(), h = p.rect().height();
    const float out = p.outside();
    std::vector<float> line, res;
    const auto pass = [&](std::int64_t n) {
        res.assign(std::size_t(n), 0.0f);
        for (std::int64_t i = 0; i < n; ++i) {
            float acc = 0;
            for (int j = -radius; j <= radius; ++j) {
                const std::int64_t t = i + j;
                acc += k[std::size_t(j + radius)] * (t < 0 || t >= n ? out : line[std::size_t(t)]);
            }
            res[std::size_t(i)] = acc;
        }
    };
    auto& d = p.data();
    for (std::int64_t y = 0; y < h; ++y) {
        line.assign(d.begin() + y * w, d.begin() + (y + 1) * w);
        pass(w);
        std::copy(res.begin(), res.end(), d.begin() + y * w);
    }
    line.resize(std::size_t(h));
    for (std::int64_t x = 0; x < w; ++x) {
        for (std::int64_t y = 0; y < h; ++y) line[std::size_t(y)] = d[std::size_t(y * w + x)];
        pass(h);
        for (std::int64_t y = 0; y < h; ++y) d[std::size_t(y * w + x)] = res[std::size_t(y)];
    }
}

// The shape over `work`, or its inverse, whose outside then counts as covered.
Plane copyOf(const Plane& shape, const Rect& work, bool inverse) {
    Plane p(work, inverse ? 1.0f : 0.0f);
    for (std::int32_t y = work.top; y < work.bottom; ++y) {
        float* o = p.row(y);
        for (std::int32_t x = work.left; x < work.right; ++x) {
            const float v = shape.value(x, y);
            o[x - work.left] = inverse ? 1.0f - v : v;
        }
    }
    return p;
}

// `p` grown by `by` pixels, keeping its outside value.
Plane grown(const Plane& p, double by) {
    if (by <= 0) return p;
    const Plane g = grow(p, by);
    Plane out(p.rect(), p.outside());
    out.data() = g.data();
    return out;
}

// A hard edge of `spread` per cent of the size, the rest blurred.
void spreadAndBlur(Plane& p, double size, double spread) {
    const double hard = std::clamp(spread, 0.0, 100.0) / 100.0;
    if (hard > 0) p = grown(p, size * hard);
    softBlur(p, SigmaPerSize * size * (1.0 - hard));
}

Plane over(const Plane& p, const Rect& to) {
    return shift(p, 0, 0, to);
}

void multiplyByShape(Plane& p, const Plane& shape) {
    const Rect& r = p.rect();
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        float* o = p.row(y);
        for (std::int32_t x = r.left; x < r.right; ++x) o[x - r.left] *= shape.value(x, y);
    }
}

float hashUnit(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    std::uint32_t h =
        std::uint32_t(x) * 0x8da6b343u ^ std::uint32_t(y) * 0xd8163841u ^ (seed + 1) * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return float(h >> 8) / 16777216.0f;
}

// An image of the effect's colour, or of its gradient along the strength (the gradient's start
// at full strength), whose alpha is the strength.
Image paint(const Plane& strength, const std::vector<float>& colour, const Gradient* gradient,
            double jitter, int channels, std::uint32_t seed) {
    const Rect& r = strength.rect();
    // A solid colour writes every sample below: no zero fill first (a gradient's colours may be
    // fewer than the document's channels, so its image starts transparent black).
    Image img = gradient ? Image(r, channels) : Image::unset(r, channels);
    std::vector<float> c(colour);
    c.resize(std::size_t(channels), 0.0f);
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        float* p = img.row(y);
        const float* s = strength.row(y);
        for (std::int32_t x = r.left; x < r.right; ++x, p += img.stride(), ++s) {
            if (gradient && *s > 0.0f) {
                double t = 1.0 - *s;
                if (jitter > 0) t += jitter * (hashUnit(x, y, seed) - 0.5);
                p[channels] = gradient->sample(std::clamp(t, 0.0, 1.0), p);
            } else {
                std::copy(c.begin(), c.end(), p);
                p[channels] = gradient ? 0.0f : *s;
            }
        }
    }
    return img;
}

}  // namespace

void applyContour(Plane& plane, const Contour& contour) {
    if (contour.linear()) return;
    for (float& v : plane.data()) v = contour.at(v);
}

void applyNoise(Plane& plane, double amount, std::uint32_t seed) {
    if (amount <= 0) return;
    const Rect& r = plane.rect();
    const float a = float(std::min(1.0, amount));
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        float* o = plane.row(y);
        for (std::int32_t x = r.left; x < r.right; ++x)
            o[x - r.left] *= 1.0f - a * hashUnit(x, y, seed);
    }
}

Plane innerShadowStrength(const InnerShadow& s, const Plane& shape, const Rect& to,
                          bool withinShape) {
    // The shape's inverse, cast as a drop shadow is and seen within the shape.
    Plane inv = copyOf(shape, intersect(shape.rect(), inflate(to, s.reach())), true);
    spreadAndBlur(inv, s.size, s.choke);
    Plane cast = shift(inv, s.dx(), s.dy(), to);
    applyContour(cast, s.contour);
    applyNoise(cast, s.noise, 1);
    if (withinShape) multiplyByShape(cast, shape);
    return cast;
}

Plane glowStrength(const Glow& g, const Plane& shape, const Rect& to, bool withinShape) {
    const Rect work = intersect(shape.rect(), inflate(to, g.reach()));
    // Outer glows spread from the shape outwards, inner ones from the edge inwards (from the
    // shape's inverse) or, from the centre, the opposite of that.
    const bool inverse = g.inner;
    Plane a = copyOf(shape, work, inverse);
    if (g.precise) {
        // Full within the spread, then falling straight to nothing at the size.
        const Plane d = edgeDistances(a, false);
        const double hard = std::clamp(g.spread, 0.0, 100.0) / 100.0;
        const double soft = std::max(1e-3, g.size * (1.0 - hard));
        for (std::size_t i = 0; i < a.data().size(); ++i)
            a.data()[i] = float(std::clamp((g.size - double(d.data()[i])) / soft, 0.0, 1.0));
    } else {
        spreadAndBlur(a, g.size, g.spread);
    }
    Plane v = over(a, to);
    const float range = float(std::clamp(g.range, 0.01, 1.0));
    for (float& x : v.data()) {
        if (g.fromCentre) x = 1.0f - x;
        x = std::min(1.0f, x / range);
    }
    applyContour(v, g.contour);
    applyNoise(v, g.noise, g.inner ? 2 : 3);
    if (g.inner && withinShape) multiplyByShape(v, shape);
    return v;
}

Plane satinStrength(const Satin& s, const Plane& shape, const Rect& to, bool withinShape) {
    // Two blurred copies of the shape, moved apart along the angle; where they differ is the
    // satin's light.
    Plane a = copyOf(shape, intersect(shape.rect(), inflate(to, s.reach())), false);
    softBlur(a, SigmaPerSize * s.size);
    const double th = s.angle * std::numbers::pi / 180.0;
    const double ox = s.distance * std::cos(th) / 2, oy = -s.distance * std::sin(th) / 2;
    const Plane p = shift(a, ox, oy, to), q = shift(a, -ox, -oy, to);
    Plane v(to);
    for (std::size_t i = 0; i < v.data().size(); ++i)
        v.data()[i] = std::fabs(p.data()[i] - q.data()[i]);
    applyContour(v, s.contour);
    if (s.invert)
        for (float& x : v.data()) x = 1.0f - x;
    if (withinShape) multiplyByShape(v, shape);
    return v;
}

std::vector<EffectImage> outerLight(const Effects& fx, const Plane& shape, const Rect& to,
                                    int channels) {
    std::vector<EffectImage> out;
    const Rect r = intersect(to, shape.rect());
    if (r.empty()) return out;
    for (const Glow& g : fx.glows) {
        if (g.inner) continue;
        const Plane v = glowStrength(g, shape, r, true);
        // Not knocked out by the layer: under its half-covered edge pixels the glow shows at
        // full strength ('inner outer glow' of ag-psd-read-write_effects_src.psd: a pixel of
        // coverage 0.58 composites to 0.88, as over a glow of 0.94 at 75 %).
        out.push_back(
            {g.mode, g.opacity,
             paint(v, g.colour, g.gradient ? &*g.gradient : nullptr, g.jitter, channels, 4)});
    }
    return out;
}

std::vector<EffectImage> innerLight(const Effects& fx, const Plane& shape, const Rect& to,
                                    int channels, bool withinShape) {
    std::vector<EffectImage> out;
    const Rect r = intersect(to, shape.rect());
    if (r.empty()) return out;
    for (const Satin& s : fx.satins)
        out.push_back(
            {s.mode, s.opacity,
             paint(satinStrength(s, shape, r, withinShape), s.colour, nullptr, 0, channels, 0)});
    for (const Glow& g : fx.glows) {
        if (!g.inner) continue;
        out.push_back({g.mode, g.opacity,
                       paint(glowStrength(g, shape, r, withinShape), g.colour,
                             g.gradient ? &*g.gradient : nullptr, g.jitter, channels, 5)});
    }
    for (const InnerShadow& s : fx.innerShadows)
        out.push_back({s.mode, s.opacity,
                       paint(innerShadowStrength(s, shape, r, withinShape), s.colour, nullptr, 0,
                             channels, 0)});
    return out;
}

bool mixesInnerLight(const SceneLayer& l) {
    return l.fill >= 1.0f || l.interiorAsGroup;
}

bool hasInnerLight(const Effects& fx) {
    return !fx.satins.empty() || !fx.innerShadows.empty() ||
           std::any_of(fx.glows.begin(), fx.glows.end(), [](const Glow& g) { return g.inner; });
}

void mixInnerLight(const Effects& fx, const Plane& shape, Image& img, ColourModel model) {
    const int n = img.channels();
    const Rect& r = img.rect();
    std::vector<float> blended(std::size_t(n) + 1);
    for (const EffectImage& e : innerLight(fx, shape, r, n, false)) {
        const Rect& er = e.image.rect();
        for (std::int32_t y = er.top; y < er.bottom; ++y) {
            float* p = img.at(er.left, y);
            const float* q = e.image.row(y);
            for (std::int32_t x = er.left; x < er.right;
                 ++x, p += img.stride(), q += e.image.stride()) {
                const float w = e.opacity * q[n];
                if (p[n] <= 0.0f || w <= 0.0f) continue;
                blendColour(e.mode, model, n, p, q, blended.data());
                for (int c = 0; c < n; ++c) p[c] += w * (blended[std::size_t(c)] - p[c]);
            }
        }
    }
}

double InnerShadow::dx() const {
    return -distance * std::cos(angle * std::numbers::pi / 180.0);
}

double InnerShadow::dy() const {
    return distance * std::sin(angle * std::numbers::pi / 180.0);
}

std::int32_t InnerShadow::reach() const {
    return std::int32_t(std::ceil(distance)) + 1 + blurReach(size);
}

std::int32_t Glow::reach() const {
    return blurReach(size);
}

std::int32_t Satin::reach() const {
    return std::int32_t(std::ceil(distance / 2)) + 1 + blurReach(size);
}

std::int32_t Effects::glowReach() const {
    std::int32_t r = 0;
    for (const Glow& g : glows)
        if (!g.inner) r = std::max(r, g.reach());
    return r;
}

std::int32_t Effects::innerReach() const {
    std::int32_t r = 0;
    for (const InnerShadow& s : innerShadows) r = std::max(r, s.reach());
    for (const Glow& g : glows)
        if (g.inner) r = std::max(r, g.reach());
    for (const Satin& s : satins) r = std::max(r, s.reach());
    return r;
}

}  // namespace typhalor::composite
