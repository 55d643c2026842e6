#include "composite/bevel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "composite/raster.h"

namespace typhalor::composite {
namespace {

// The smooth technique's height is the shape blurred by a Gaussian of 0.43 times the size,
// scaled by 1.05 times the size and the depth: fitted to layer 6 'bevel' of
// ag-psd-read-write_effects_src.psd (a soft brush stroke, size 5, depth 100 %), where the best
// standard deviation is 2.15 to 2.2 and the best scale 5.25 pixels. Its steepest slope is then
// the depth (45 degrees at 100 %), which the chisels take for their straight ramps.
constexpr double SmoothSigmaPerSize = 0.43;
constexpr double SmoothHeightPerSize = 1.05;

void blurLine(const float* in, float* out, std::size_t n, std::size_t step,
              const std::vector<float>& k, float outside) {
    const std::ptrdiff_t r = std::ptrdiff_t(k.size() / 2);
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0;
        for (std::ptrdiff_t j = -r; j <= r; ++j) {
            const std::ptrdiff_t p = std::ptrdiff_t(i) + j;
            const float v = p < 0 || p >= std::ptrdiff_t(n) ? outside : in[std::size_t(p) * step];
            sum += double(k[std::size_t(j + r)]) * v;
        }
        out[i * step] = float(sum);
    }
}

// The same sums down the columns of a w x h plane, taken a row of outputs at a time so that
// memory is read in order: each sample still adds its neighbours' terms in the same order.
void blurColumns(const float* in, float* out, std::size_t w, std::size_t h,
                 const std::vector<float>& k, float outside) {
    const std::ptrdiff_t r = std::ptrdiff_t(k.size() / 2);
    std::vector<double> sum(w);
    for (std::size_t i = 0; i < h; ++i) {
        std::fill(sum.begin(), sum.end(), 0.0);
        for (std::ptrdiff_t j = -r; j <= r; ++j) {
            const std::ptrdiff_t p = std::ptrdiff_t(i) + j;
            const double kj = double(k[std::size_t(j + r)]);
            if (p < 0 || p >= std::ptrdiff_t(h)) {
                const double v = kj * double(outside);
                for (double& s : sum) s += v;
            } else {
                const float* row = in + std::size_t(p) * w;
                for (std::size_t x = 0; x < w; ++x) sum[x] += kj * double(row[x]);
            }
        }
        float* o = out + i * w;
        for (std::size_t x = 0; x < w; ++x) o[x] = float(sum[x]);
    }
}

// The height of every pixel (in pixels, so that its differences are slopes) and its top.
struct Height {
    Plane h;
    double top = 1;
};

Height height(const Bevel& b, const Plane& shape) {
    const double depth = std::max(0.0, b.depth);
    const double size = std::max(0.0, b.size);
    Height out;
    const bool pillow = b.style == Bevel::Style::Pillow;
    if (b.technique == Bevel::Technique::Smooth) {
        out.h = shape;
        gaussianBlur(out.h, SmoothSigmaPerSize * size);
        // The blurred edge rises through its middle at the edge itself: an inner bevel shows the
        // half inside, an outer one the half outside, an emboss both. A pillow turns the outer
        // half down, so that the edge is a groove.
        const double k = SmoothHeightPerSize * size * depth;
        for (float& v : out.h.data()) v = float(k * (pillow ? std::fabs(v - 0.5f) : v));
        out.top = k * (pillow ? 0.5 : 1.0);
    } else {
        // Straight ramps of slope `depth` from the edge: inward for an inner bevel, outward for
        // an outer one, half each way for an emboss, both ways down from the edge for a pillow.
        out.h = signedEdgeDistance(shape, float(size + 2));
        double from = 0, span = size;
        switch (b.style) {
            case Bevel::Style::Outer:
                from = -size;
                break;
            case Bevel::Style::Emboss:
                from = -size / 2;
                break;
            case Bevel::Style::Pillow:
                span = size / 2;
                break;
            default:
                break;
        }
        for (float& v : out.h.data()) {
            const double d = pillow ? std::fabs(v) : v - from;
            v = float(depth * std::clamp(d, 0.0, span));
        }
        out.top = depth * span;
        // The soft chisel rounds the ramps' corners (not measured: no fixture shows one).
        if (b.technique == Bevel::Technique::ChiselSoft)
            gaussianBlur(out.h, std::max(0.5, size / 5));
    }
    if (b.contour && !b.contour->linear() && out.top > 0) {
        // The contour reshapes the profile over the part of the height its range spans.
        const double range = std::clamp(b.contourRange, 0.01, 1.0);
        for (float& v : out.h.data()) {
            const double u = std::clamp(v / out.top / range, 0.0, 1.0);
            v = float(out.top * b.contour->at(float(u)));
        }
    }
    gaussianBlur(out.h, SmoothSigmaPerSize * std::max(0.0, b.soften));
    return out;
}

}  // namespace

std::int32_t Bevel::reach() const {
    // The blurs fade within three standard deviations; the chisels' ramps span the size.
    const double s = std::max(0.0, size), soft = std::max(0.0, soften);
    return std::int32_t(
               std::ceil(std::max(s, 3 * SmoothSigmaPerSize * s) + 3 * SmoothSigmaPerSize * soft)) +
           2;
}

void gaussianBlur(Plane& plane, double sigma) {
    if (!(sigma > 0.2) || plane.rect().empty()) return;
    if (sigma > ExactBlurSigma) {
        blur(plane, sigma);
        return;
    }
    const std::ptrdiff_t r = std::ptrdiff_t(std::ceil(3 * sigma));
    std::vector<float> k(std::size_t(2 * r + 1));
    double sum = 0;
    for (std::ptrdiff_t i = -r; i <= r; ++i)
        sum += k[std::size_t(i + r)] = float(std::exp(-double(i * i) / (2 * sigma * sigma)));
    for (float& v : k) v = float(v / sum);
    const std::size_t w = std::size_t(plane.rect().width()), h = std::size_t(plane.rect().height());
    std::vector<float> tmp(plane.data().size());
    for (std::size_t y = 0; y < h; ++y)
        blurLine(plane.data().data() + y * w, tmp.data() + y * w, w, 1, k, plane.outside());
    blurColumns(tmp.data(), plane.data().data(), w, h, k, plane.outside());
}

Plane signedEdgeDistance(const Plane& shape, float limit) {
    const Plane out = edgeDistances(shape, false), in = edgeDistances(shape, true);
    Plane d(shape.rect());
    for (std::size_t i = 0; i < d.data().size(); ++i) {
        // Outside the edge the outward distance is positive; on and inside it, the inward one
        // is the distance.
        const float o = out.data()[i];
        d.data()[i] = std::clamp(o > 0.0f ? -o : std::max(0.0f, in.data()[i]), -limit, limit);
    }
    return d;
}

BevelLight lightBevel(const Bevel& b, const Plane& shape, const Plane* stroke) {
    const Rect& r = shape.rect();
    BevelLight light{Plane(r), Plane(r), Plane(r)};
    if (r.empty() || (b.style == Bevel::Style::Stroke && !stroke)) return light;
    // A stroke emboss bevels the shape with its stroke, within the stroke.
    Plane base = shape, band(r);
    if (stroke) {
        for (std::int32_t y = r.top; y < r.bottom; ++y)
            for (std::int32_t x = r.left; x < r.right; ++x)
                band.row(y)[x - r.left] = stroke->value(x, y);
    }
    if (b.style == Bevel::Style::Stroke)
        for (std::size_t i = 0; i < base.data().size(); ++i)
            base.data()[i] = std::max(base.data()[i], band.data()[i]);
    const Height field = height(b, base);
    for (std::size_t i = 0; i < light.area.data().size(); ++i) {
        const float a = shape.data()[i];
        float& o = light.area.data()[i];
        switch (b.style) {
            case Bevel::Style::Inner:
                o = a;
                break;
            case Bevel::Style::Outer:
                o = 1.0f - a;
                break;
            case Bevel::Style::Emboss:
            case Bevel::Style::Pillow:
                o = 1.0f;
                break;
            case Bevel::Style::Stroke:
                o = band.data()[i];
                break;
        }
    }
    const double ang = b.angle * std::numbers::pi / 180, alt = b.altitude * std::numbers::pi / 180;
    // Towards the light, y down.
    const double lx = std::cos(alt) * std::cos(ang), ly = -std::cos(alt) * std::sin(ang),
                 lz = std::sin(alt);
    // A flat surface is neither lit nor shaded: the light on it is the neutral value, above it
    // the highlight rises to full where the surface faces the light, below it the shadow to full
    // where the surface turns its back on it (the shadow of the fixture's bevel is full over
    // several pixels, its highlight reaches 0.88).
    const bool gloss = !b.gloss.linear();
    const double flat = gloss ? b.gloss.at(float(lz)) : lz;
    const float sign = b.up ? 1.0f : -1.0f;
    const Plane& h = field.h;
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        for (std::int32_t x = r.left; x < r.right; ++x) {
            const std::size_t i =
                std::size_t(y - r.top) * std::size_t(r.width()) + std::size_t(x - r.left);
            if (light.area.data()[i] <= 0.0f) continue;
            // The plane's border pixels repeat beyond it: a pillow's height away from the edge
            // is not zero, and must not fall there.
            const auto at = [&](std::int32_t px, std::int32_t py) {
                return h.value(std::clamp(px, r.left, r.right - 1),
                               std::clamp(py, r.top, r.bottom - 1));
            };
            const double gx = sign * (at(x + 1, y) - at(x - 1, y)) / 2;
            const double gy = sign * (at(x, y + 1) - at(x, y - 1)) / 2;
            double lit = (-gx * lx - gy * ly + lz) / std::sqrt(gx * gx + gy * gy + 1);
            lit = std::clamp(lit, 0.0, 1.0);
            if (gloss) lit = b.gloss.at(float(lit));
            if (lit > flat && flat < 1)
                light.highlight.data()[i] = float((lit - flat) / (1 - flat));
            else if (lit < flat && flat > 0)
                light.shadow.data()[i] = float((flat - lit) / flat);
        }
    }
    return light;
}

void drawBevel(const Bevel& b, const BevelLight& light, ColourModel model, Image& canvas,
               const Plane* clip, float opacity) {
    const Rect r = intersect(canvas.rect(), light.area.rect());
    if (r.empty()) return;
    const int n = canvas.channels();
    std::vector<float> blended(std::size_t(n) + 1);
    std::vector<float> mixed(static_cast<std::size_t>(n));
    const auto draw = [&](const Plane& strength, BlendMode mode, const std::vector<float>& colour,
                          float effectOpacity) {
        if (colour.size() < std::size_t(n)) return;
        for (std::int32_t y = r.top; y < r.bottom; ++y) {
            float* p = canvas.at(r.left, y);
            for (std::int32_t x = r.left; x < r.right; ++x, p += canvas.stride()) {
                const float m = light.area.value(x, y) * (clip ? clip->value(x, y) : 1.0f);
                const float w = opacity * effectOpacity * strength.value(x, y);
                if (m <= 0.0f || w <= 0.0f) continue;
                // The effect covers `m` of the pixel, the canvas `alpha`: where the effect lies
                // within what is drawn it mixes into it, leaving its transparency; where it
                // reaches beyond, it adds its own colour there.
                const float alpha = p[n];
                const float cover = std::max(alpha, m);
                const float part = std::min(1.0f, m * w / cover);
                const float within = alpha / cover;
                if (alpha > 0.0f) blendColour(mode, model, n, p, colour.data(), blended.data());
                float next = (1 - part) * alpha + part * cover;
                for (int c = 0; c < n; ++c) {
                    const float e = within * (alpha > 0.0f ? blended[std::size_t(c)] : 0.0f) +
                                    (1 - within) * colour[std::size_t(c)];
                    const float premult = (1 - part) * alpha * p[c] + part * cover * e;
                    mixed[std::size_t(c)] = next > 0.0f ? premult / next : 0.0f;
                }
                std::copy(mixed.begin(), mixed.end(), p);
                p[n] = next;
            }
        }
    };
    draw(light.shadow, b.shadowMode, b.shadowColour, b.shadowOpacity);
    draw(light.highlight, b.highlightMode, b.highlightColour, b.highlightOpacity);
}

}  // namespace typhalor::composite
