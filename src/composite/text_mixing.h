#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "core/byte_reader.h"
#include "psd/psd_file.h"

// How the anti-aliased edges of text layers mix with what lies below. Photoshop's colour
// settings at the time of saving decide it, and they differ between documents: its text curve
// ("Blend Text Colors Using Gamma", 1.45 by default), that setting off (a plain mix), or a
// steeper gamma; the stored merged image shows which one a document was saved with.
namespace typhalor::composite {

class Compositor;

// A curve on 0..1 as a table with linear interpolation: within a hundredth of a level of the
// exact values at a fraction of the cost (every edge pixel of every text layer goes through
// them three times a channel). Values above 1 continue with slope 1.
struct CurveTable {
    static constexpr int Steps = 4096;
    std::array<float, Steps + 1> values;
    explicit CurveTable(const std::function<float(float)>& f);
    float operator()(float v) const {
        if (!(v > 0.0f)) return values[0];
        if (v >= 1.0f) return values[Steps] + (v - 1.0f);
        const float x = v * Steps;
        const int i = int(x);
        const float t = x - float(i);
        return values[std::size_t(i)] + t * (values[std::size_t(i) + 1] - values[std::size_t(i)]);
    }
};

class TextMixing {
public:
    // Photoshop's default curve: v = (1 + o) (d (1 - k) + k)^(1/g) - o with g = 1.71,
    // o = 0.105 (measured on black text over white, every coverage within one level).
    static TextMixing photoshopCurve();
    // Mixing in a space of gamma `g`: encode(v) = v^(1/g); 1 is the plain mix.
    static TextMixing gamma(float g);

    bool plain() const { return !decode_; }
    const CurveTable& decode() const { return *decode_; }
    const CurveTable& encode() const { return *encode_; }
    // "Photoshop's text curve", "a plain mix", "gamma 2.05"
    std::string describe() const;
    bool operator==(const TextMixing& o) const { return gamma_ == o.gamma_; }

private:
    std::shared_ptr<const CurveTable> decode_, encode_;
    float gamma_ = 0;  // 0: Photoshop's curve
};

// The mixing that reproduces the document's stored merged image best over its text layers
// (each candidate drawn over the text layers' rectangles and compared); Photoshop's curve when
// nothing tells (no text layer, no readable composite, a 32-bit document, which mixes
// linearly). Leaves `comp` drawing with what it found.
TextMixing fitTextMixing(Compositor& comp, ByteSource& source, const psd::PsdFile& file);

}  // namespace typhalor::composite
