#include "composite/text_mixing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "composite/compositor.h"
#include "composite/merged_image.h"
#include "core/runtime_error.h"
#include "psd/image_resources.h"

namespace typhalor::composite {

CurveTable::CurveTable(const std::function<float(float)>& f) {
    for (int i = 0; i <= Steps; ++i) values[std::size_t(i)] = f(float(i) / Steps);
}

namespace {

// Photoshop's text curve ("Blend Text Colors Using Gamma" at its default 1.45): with g = 1.71,
// o = 0.105 and k chosen so that 0 and 1 stay put, it gives black text on white at every one
// of the 29 coverages seen in the fixtures' merged images within one level (text.psb,
// text-layer.psd).
constexpr float CurveExponent = 1.71f;
constexpr float CurveOffset = 0.105f;

float curveFloor() {
    return std::pow(CurveOffset / (1.0f + CurveOffset), CurveExponent);
}

float curveDecode(float v) {
    const float k = curveFloor();
    const float d =
        std::pow(std::max(0.0f, (v + CurveOffset) / (1.0f + CurveOffset)), CurveExponent);
    return (d - k) / (1.0f - k);
}

float curveEncode(float v) {
    const float k = curveFloor();
    const float d = std::max(0.0f, v) * (1.0f - k) + k;
    return std::max(0.0f, (1.0f + CurveOffset) * std::pow(d, 1.0f / CurveExponent) - CurveOffset);
}

}  // namespace

TextMixing TextMixing::photoshopCurve() {
    // Made once; every compositor shares them.
    static const auto decode = std::make_shared<const CurveTable>(curveDecode);
    static const auto encode = std::make_shared<const CurveTable>(curveEncode);
    TextMixing m;
    m.decode_ = decode;
    m.encode_ = encode;
    return m;
}

TextMixing TextMixing::gamma(float g) {
    TextMixing m;
    m.gamma_ = g;
    if (g == 1.0f) return m;
    // Every document's fit tries the same gammas: each one's tables are made once for the
    // run, shared by the threads (a few dozen at most, 32 KB each).
    static std::mutex lock;
    static std::map<float,
                    std::pair<std::shared_ptr<const CurveTable>, std::shared_ptr<const CurveTable>>>
        made;
    const std::lock_guard<std::mutex> hold(lock);
    auto it = made.find(g);
    if (it == made.end()) {
        it = made.emplace(g, std::pair(std::make_shared<const CurveTable>(
                                           [g](float v) { return std::pow(std::max(0.0f, v), g); }),
                                       std::make_shared<const CurveTable>([g](float v) {
                                           return std::pow(std::max(0.0f, v), 1.0f / g);
                                       })))
                 .first;
    }
    m.decode_ = it->second.first;
    m.encode_ = it->second.second;
    return m;
}

std::string TextMixing::describe() const {
    if (gamma_ == 0) return "Photoshop's text curve";
    if (gamma_ == 1.0f) return "a plain mix";
    char text[32];
    std::snprintf(text, sizeof text, "gamma %.2f", double(gamma_));
    return text;
}

namespace {

// How much of the canvas the fit draws at most per candidate: enough text edges to tell the
// candidates apart, few enough that a page of text costs little.
constexpr std::int64_t FitPixelBudget = 2'000'000;
constexpr double HalfLevel = 0.5 / 255;

}  // namespace

TextMixing fitTextMixing(Compositor& comp, ByteSource& source, const psd::PsdFile& file) {
    TextMixing best = TextMixing::photoshopCurve();
    comp.setTextMixing(best);
    const psd::ColorMode mode = file.header.mode;
    if (file.header.depth == 32 || file.header.depth == 1 ||
        (mode != psd::ColorMode::RGB && mode != psd::ColorMode::Grayscale &&
         mode != psd::ColorMode::CMYK))
        return best;
    // The text layers' rectangles, as far as the budget goes.
    std::vector<Rect> rects;
    std::int64_t pixels = 0;
    for (std::size_t r = 0; r < file.records.size(); ++r) {
        const SceneLayer* l = comp.sceneLayer(r);
        if (!l || l->hidden || l->kind != LayerKind::Text) continue;
        const Rect rect = intersect(comp.layerExtent(r), comp.documentRect());
        if (rect.empty()) continue;
        if (pixels + rect.width() * rect.height() > FitPixelBudget) continue;
        pixels += rect.width() * rect.height();
        rects.push_back(rect);
    }
    if (rects.empty()) return best;
    std::vector<Image> stored;
    try {
        if (!psd::savedWithComposite(source, file)) return best;
        for (const Rect& r : rects) stored.push_back(readMergedImage(source, file, false, r));
    } catch (const RuntimeError&) {
        return best;  // an unreadable merged image tells nothing
    }
    // Text layers stacked on one spot share a rectangle: each rectangle is drawn once a
    // candidate and its error counted for every layer as before (the same values, in the same
    // order), each drawing let go after the last layer that needs it.
    std::vector<std::size_t> sameAs(rects.size()), lastUse(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        sameAs[i] = std::size_t(std::find(rects.begin(), rects.end(), rects[i]) - rects.begin());
        lastUse[sameAs[i]] = i;
    }
    // Only the text layers and what lies above them change between candidates: what lies
    // beneath them is drawn once.
    comp.keepBeneathText(true);
    struct Release {
        Compositor& comp;
        ~Release() { comp.keepBeneathText(false); }
    } release{comp};
    std::int64_t values = 0;
    const auto error = [&](const TextMixing& m) {
        comp.setTextMixing(m);
        double sum = 0;
        values = 0;
        std::vector<Image> drawn(rects.size());
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (sameAs[i] == i) {
                drawn[i] = comp.composite(rects[i]);
                matteOnWhite(drawn[i]);
            }
            const Image& ours = drawn[sameAs[i]];
            const int n = ours.channels();
            const auto& a = ours.data();
            const auto& b = stored[i].data();
            for (std::size_t p = 0; p < a.size(); p += std::size_t(ours.stride()))
                for (int c = 0; c < n; ++c) {
                    const double d = double(a[p + std::size_t(c)]) - b[p + std::size_t(c)];
                    sum += d * d;
                    ++values;
                }
            if (lastUse[sameAs[i]] == i) drawn[sameAs[i]] = Image();
        }
        return sum;
    };
    double bestError = error(best);
    // Most documents keep Photoshop's default: where it is within half a level (root mean
    // square), nothing else is tried.
    if (bestError <= double(values) * HalfLevel * HalfLevel) return best;
    // Gammas from the plain mix to 2.4, coarsely, then around the best of them.
    const auto tryGamma = [&](float g) {
        TextMixing m = TextMixing::gamma(g);
        const double e = error(m);
        if (e >= bestError) return false;
        bestError = e;
        best = std::move(m);
        return true;
    };
    float bestGamma = 0;
    for (float g : {1.0f, 1.2f, 1.4f, 1.6f, 1.8f, 2.0f, 2.2f, 2.4f})
        if (tryGamma(g)) bestGamma = g;
    if (bestGamma > 1.0f)
        for (float g : {bestGamma - 0.15f, bestGamma - 0.1f, bestGamma - 0.05f, bestGamma + 0.05f,
                        bestGamma + 0.1f, bestGamma + 0.15f})
            tryGamma(std::round(g * 100) / 100);
    comp.setTextMixing(best);
    return best;
}

}  // namespace typhalor::composite
