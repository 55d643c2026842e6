#include "composite/blending_options.h"

#include <algorithm>

namespace typhalor::composite {
namespace {

// 1 within the sliders, falling to 0 across a split slider's halves, 0 beyond.
float rangeWeight(const std::array<std::uint8_t, 4>& r, float v) {
    const float blackLow = r[0], blackHigh = r[1], whiteLow = r[2], whiteHigh = r[3];
    const float low = v >= blackHigh  ? 1.0f
                      : v <= blackLow ? 0.0f
                                      : (v - blackLow) / (blackHigh - blackLow);
    const float high = v <= whiteLow    ? 1.0f
                       : v >= whiteHigh ? 0.0f
                                        : (whiteHigh - v) / (whiteHigh - whiteLow);
    const float w = std::min(low, high);
    return std::clamp(w, 0.0f, 1.0f);
}

float greyOf(ColourModel model, int n, const float* p) {
    switch (model) {
        case ColourModel::Rgb:
            return n >= 3 ? 0.3f * p[0] + 0.59f * p[1] + 0.11f * p[2] : p[0];
        case ColourModel::Cmyk:
            // The stored values are inverted inks; their grey darkened by the black.
            return n >= 4 ? (0.3f * p[0] + 0.59f * p[1] + 0.11f * p[2]) * p[3] : p[0];
        default:  // grey, and Lab's lightness
            return p[0];
    }
}

float weightOf(const std::vector<psd::BlendingRange>& ranges, ColourModel model, int n,
               const float* p, bool source) {
    float w = 1.0f;
    for (std::size_t i = 0; i < ranges.size() && i <= std::size_t(n); ++i) {
        const auto& r = source ? ranges[i].source : ranges[i].destination;
        if (r == std::array<std::uint8_t, 4>{0, 0, 255, 255}) continue;
        const float v = 255.0f * std::clamp(i == 0 ? greyOf(model, n, p) : p[i - 1], 0.0f, 1.0f);
        w *= rangeWeight(r, v);
        if (w <= 0.0f) return 0.0f;
    }
    return w;
}

}  // namespace

float blendIfWeight(const std::vector<psd::BlendingRange>& ranges, ColourModel model, int n,
                    const float* src, const float* dst) {
    float w = weightOf(ranges, model, n, src, true);
    if (w > 0.0f && dst[n] > 0.0f) w *= weightOf(ranges, model, n, dst, false);
    return w;
}

void applyBlendIf(const std::vector<psd::BlendingRange>& ranges, ColourModel model, Image& layer,
                  const Image& backdrop) {
    const int n = layer.channels();
    const Rect r = intersect(layer.rect(), backdrop.rect());
    for (std::int32_t y = layer.rect().top; y < layer.rect().bottom; ++y) {
        float* p = layer.row(y);
        for (std::int32_t x = layer.rect().left; x < layer.rect().right; ++x, p += layer.stride()) {
            if (p[n] <= 0.0f) continue;
            const bool under = y >= r.top && y < r.bottom && x >= r.left && x < r.right;
            // Beyond the backdrop's rect lies transparency, which passes.
            const float* d = under ? backdrop.at(x, y) : nullptr;
            p[n] *= d ? blendIfWeight(ranges, model, n, p, d) : weightOf(ranges, model, n, p, true);
        }
    }
}

void mixTowards(Image& canvas, const Image& target, const Plane& weight) {
    const int n = canvas.channels();
    const Rect& R = canvas.rect();
    for (std::int32_t y = R.top; y < R.bottom; ++y) {
        float* p = canvas.row(y);
        const float* q = target.row(y);
        for (std::int32_t x = R.left; x < R.right;
             ++x, p += canvas.stride(), q += target.stride()) {
            const float w = std::clamp(weight.value(x, y), 0.0f, 1.0f);
            if (w <= 0.0f) continue;
            const float a0 = p[n], a1 = q[n];
            const float a = a0 + (a1 - a0) * w;
            for (int c = 0; c < n; ++c)
                p[c] = a > 0.0f ? (p[c] * a0 + (q[c] * a1 - p[c] * a0) * w) / a : 0.0f;
            p[n] = a;
        }
    }
}

void keepChannels(const std::vector<int>& channels, const Image& before, Image& canvas) {
    const int n = canvas.channels();
    const Rect& R = canvas.rect();
    for (std::int32_t y = R.top; y < R.bottom; ++y) {
        float* p = canvas.row(y);
        const float* q = before.row(y);
        for (std::int32_t x = R.left; x < R.right; ++x, p += canvas.stride(), q += before.stride())
            for (int c : channels)
                if (c >= 0 && c < n) p[c] = p[n] > 0.0f ? q[c] * q[n] / p[n] : 0.0f;
    }
}

}  // namespace typhalor::composite
