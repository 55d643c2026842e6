/*
 * Turns the tagged blocks of an adjustment layer into an Adjustment and runs it over a canvas.
 * adjustmentKey picks the block that names the kind, and readAdjustment passes it to readKind,
 * which checks the document's mode and dispatches to one reader per kind. Each reader parses the
 * block with a ByteReader, or parses a descriptor, and calls r.fail on a version or value it
 * rejects. Per-channel kinds become a ChannelCurves; kinds that mix the channels become a
 * ColourFunction. A ReadAdjustment carries either the adjustment or a null one with the reason it
 * is not drawn, plus an optional note when the result is approximate. applyAdjustment then mixes
 * the adjusted colour into each covered pixel by blend mode, weight and coverage.
 */
#include "composite/adjustments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "composite/colour.h"
#include "composite/descriptor_values.h"
#include "composite/scene.h"
#include "psd/descriptor.h"
#include "psd/errors.h"

namespace typhalor::composite {
namespace {

using psd::Descriptor;
using psd::DescriptorValue;

// A NaN comes out as 0 here, because both comparisons are false and std::max and std::min then
// return their first argument.
float clamp01(float v) {
    return std::min(1.0f, std::max(0.0f, v));
}

using desc::blockDescriptor;
using desc::flag;
using desc::number;
using desc::object;

// Luminosity as the blend modes take it (0.3 R + 0.59 G + 0.11 B).
float lum(const float* c) {
    // The weights sum to 1, so a grey (v, v, v) has luminosity v.
    return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
}

// Colour c with its luminosity moved to l, clipped into 0..1 towards l as the Color and
// Luminosity modes clip.
void setLum(float* c, float l) {
    // Shifts all three channels by the same amount, then pulls them towards L if one has left
    // 0..1. Example: (1, 0, 0) to 0.5 first gives (1.2, 0.2, 0.2); hi 1.2 then scales this to (1,
    // 0.286, 0.286), whose luminosity is still 0.5.
    const float d = l - lum(c);
    for (int i = 0; i < 3; ++i) c[i] += d;
    const float L = lum(c);
    const float lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
    for (int i = 0; i < 3; ++i) {
        if (lo < 0) c[i] = L + (c[i] - L) * L / (L - lo);
        if (hi > 1) c[i] = L + (c[i] - L) * (1 - L) / (hi - L);
    }
}

// HSL, hue in degrees.
void rgbToHsl(const float* c, float& h, float& s, float& l) {
    // Hue comes from whichever channel is largest. The +6 inside fmod keeps red-led hues in
    // 0..360. Example: (1, 0.5, 0) gives l 0.5, s 1, h 60 * 0.5 = 30. A grey has d 0 and returns
    // hue and saturation 0.
    const float hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
    l = (hi + lo) / 2;
    const float d = hi - lo;
    if (d <= 0) {
        h = 0;
        s = 0;
        return;
    }
    s = l <= 0.5f ? d / (hi + lo) : d / (2 - hi - lo);
    if (hi == c[0])
        h = 60 * std::fmod((c[1] - c[2]) / d + 6, 6.0f);
    else if (hi == c[1])
        h = 60 * ((c[2] - c[0]) / d + 2);
    else
        h = 60 * ((c[0] - c[1]) / d + 4);
}

// The double fmod wraps any hue, negative or above 360, into 0..360, so callers can add a turn
// without wrapping it themselves. Example: h 30, s 1, l 0.5 gives q 1, p 0; part(150) = 1,
// part(30) = 0.5, part(270) = 0. This is (1, 0.5, 0), the inverse of rgbToHsl above.
void hslToRgb(float h, float s, float l, float* c) {
    h = std::fmod(std::fmod(h, 360.0f) + 360.0f, 360.0f);
    const float q = l <= 0.5f ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
    const auto part = [&](float t) {
        t = std::fmod(t + 360.0f, 360.0f);
        if (t < 60) return p + (q - p) * t / 60;
        if (t < 180) return q;
        if (t < 240) return p + (q - p) * (240 - t) / 60;
        return p;
    };
    c[0] = part(h + 120);
    c[1] = part(h);
    c[2] = part(h - 120);
}

// A colour structure of the binary blocks: its space and four 16-bit components.
std::vector<float> colourStructure(ByteReader& r, const psd::Header& header, int n) {
    // All four components are read whatever the space, so the reader always moves on by ten bytes.
    // The values are put into a DescribedColour, which documentColour then converts to the
    // document's mode and depth with n components.
    const std::uint16_t space = r.u16();
    std::array<std::uint16_t, 4> v{r.u16(), r.u16(), r.u16(), r.u16()};
    DescribedColour c;
    switch (space) {
        case 0:  // RGB
            c.space = DescribedColour::Space::Rgb;
            for (int i = 0; i < 3; ++i) c.v[i] = v[std::size_t(i)] / 65535.0;
            break;
        case 1:  // HSB
            c.space = DescribedColour::Space::Hsb;
            c.v[0] = v[0] / 65535.0 * 360.0;
            c.v[1] = v[1] / 65535.0;
            c.v[2] = v[2] / 65535.0;
            break;
        case 2:  // CMYK, 0 = full ink
            c.space = DescribedColour::Space::Cmyk;
            // Stored 0 is full ink, so 0 becomes 1.0 and 65535 becomes 0.
            for (int i = 0; i < 4; ++i) c.v[i] = 1.0 - v[std::size_t(i)] / 65535.0;
            break;
        case 7:  // Lab
            c.space = DescribedColour::Space::Lab;
            c.v[0] = v[0] / 100.0;
            // Lightness is unsigned; a and b are signed hundredths.
            c.v[1] = std::int16_t(v[1]) / 100.0;
            c.v[2] = std::int16_t(v[2]) / 100.0;
            break;
        case 8:  // grey, 0..10000 of ink
            c.space = DescribedColour::Space::Grey;
            c.v[0] = v[0] / 10000.0;
            break;
        default:
            r.fail("colour space " + std::to_string(space));
    }
    return documentColour(c, header.mode, header.depth, n);
}

// ---- Functions channel by channel ----

using Curve = std::function<float(float)>;

// Each channel through its own curve, then through the master curve (null: as it is), as
// levels and curves apply them (psd-tools-adjustments_levels_rgb.psd: 51.8 dB so, 19.7 dB the
// other way round). In 8-bit documents each step gives whole levels, as Photoshop's tables do
// (psd-tools-adjustments_curves_rgb.psd: 64.8 dB, 55.9 unrounded).
class ChannelCurves : public Adjustment {
public:
    // channels_ holds one entry per colour channel, and any entry may be null. The master is
    // applied after the channel's own curve.
    ChannelCurves(std::vector<Curve> channels, Curve master, bool eightBit)
        : channels_(std::move(channels)), master_(std::move(master)) {
        // Above 8 bits no tables are built, and apply evaluates the functions on every pixel
        // without clamping.
        if (!eightBit) return;
        // 8-bit values go through a table of the 256 levels, rounded after each step, as
        // Photoshop's are; the value in is taken to its nearest level, as Photoshop holds it.
        tables_.resize(channels_.size());
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            tables_[c].resize(256);
            for (int k = 0; k < 256; ++k) {
                float v = float(k) / 255.0f;
                // Each step is clamped and rounded to a whole level. Example: a channel curve
                // giving 0.5 stores 128/255, and the master then sees 128/255, not 0.5.
                if (channels_[c]) v = std::round(clamp01(channels_[c](v)) * 255.0f) / 255.0f;
                if (master_) v = std::round(clamp01(master_(v)) * 255.0f) / 255.0f;
                tables_[c][std::size_t(k)] = v;
            }
        }
    }
    void apply(const float* in, float* out) const override {
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            if (!tables_.empty()) {
                // The input is clamped and rounded to its nearest level. Example: 0.5 is 127.5
                // levels and takes entry 128.
                out[c] = tables_[c][std::size_t(std::lround(clamp01(in[c]) * 255.0f))];
                continue;
            }
            // Nothing is clamped on this path, so values can leave 0..1, as exposure's do in
            // 32-bit documents.
            float v = in[c];
            if (channels_[c]) v = channels_[c](v);
            if (master_) v = master_(v);
            out[c] = v;
        }
    }

private:
    std::vector<Curve> channels_;
    Curve master_;
    // Empty unless the constructor was told the document is 8-bit; apply tests that emptiness to
    // choose its path.
    std::vector<std::vector<float>> tables_;
};

struct LevelsRecord {
    // The defaults are the identity, in levels of 0..255, with gamma as a plain factor.
    double inLow = 0, inHigh = 255, outLow = 0, outHigh = 255, gamma = 1;
    bool identity() const {
        return inLow == 0 && inHigh == 255 && outLow == 0 && outHigh == 255 && gamma == 1;
    }
};

Curve levelsCurve(const LevelsRecord& l) {
    // Null for the identity, so ChannelCurves skips the step.
    if (l.identity()) return nullptr;
    return [l](float x) {
        // Example: in 10..245, gamma 2, out 0..255: x 0.5 gives (127.5 - 10) / 235 = 0.5, then
        // 0.5^(1/2) = 0.707, about 180 levels. The span is at least 1, so it never divides by
        // zero.
        const double span = std::max(1.0, l.inHigh - l.inLow);
        double v = std::clamp((x * 255.0 - l.inLow) / span, 0.0, 1.0);
        v = std::pow(v, 1.0 / l.gamma);
        return float((l.outLow + v * (l.outHigh - l.outLow)) / 255.0);
    };
}

ReadAdjustment levels(ByteReader& r, int n, bool eightBit) {
    const std::uint16_t version = r.u16();
    if (version != 2) r.fail("levels version " + std::to_string(version));
    std::vector<LevelsRecord> recs;
    // Record 0 is the master, and records 1..n belong to the channels. Only those n + 1 records
    // are read, and the rest of the block is left unread.
    for (int i = 0; i <= n && i < 29; ++i) {
        LevelsRecord l;
        l.inLow = r.i16();
        l.inHigh = r.i16();
        l.outLow = r.i16();
        l.outHigh = r.i16();
        // Gamma is stored in hundredths: 100 is 1.0.
        l.gamma = r.i16() / 100.0;
        if (l.inLow < 0 || l.inHigh > 255 || l.inLow >= l.inHigh || l.outLow < 0 ||
            l.outHigh > 255 || l.gamma < 0.01 || l.gamma > 9.99)
            r.fail("a levels record out of range");
        recs.push_back(l);
    }
    std::vector<Curve> channels;
    for (int c = 1; c <= n; ++c) channels.push_back(levelsCurve(recs[std::size_t(c)]));
    return {std::make_shared<ChannelCurves>(std::move(channels), levelsCurve(recs[0]), eightBit),
            {},
            {}};
}

// A curve through points (input, output in 0..1, inputs rising): a natural cubic spline,
// flat beyond the first and last points, clipped into 0..1.
Curve splineCurve(std::vector<std::pair<double, double>> pts) {
    // Two points (0,0) and (1,1) are the identity and give null. Two other points leave every m at
    // 0, which gives the straight line between them.
    const std::size_t k = pts.size();
    bool identity = k == 2 && pts[0] == std::pair(0.0, 0.0) && pts[1] == std::pair(1.0, 1.0);
    if (identity) return nullptr;
    // The end points keep m = 0, as a natural spline requires.
    std::vector<double> m(k, 0.0);  // second derivatives
    if (k > 2) {
        std::vector<double> a(k), b(k), c(k), d(k);
        // Row i is h0 m[i-1] + 2(h0 + h1) m[i] + h1 m[i+1] = d[i]. Example: (0,0), (0.5,0.75),
        // (1,1) gives h0 = h1 = 0.5, b 2, d 6 * (0.5 - 1.5) = -6, hence m[1] = -3.
        for (std::size_t i = 1; i + 1 < k; ++i) {
            const double h0 = pts[i].first - pts[i - 1].first, h1 = pts[i + 1].first - pts[i].first;
            a[i] = h0;
            b[i] = 2 * (h0 + h1);
            c[i] = h1;
            d[i] = 6 * ((pts[i + 1].second - pts[i].second) / h1 -
                        (pts[i].second - pts[i - 1].second) / h0);
        }
        // Thomas algorithm over the inner points.
        for (std::size_t i = 2; i + 1 < k; ++i) {
            const double w = a[i] / b[i - 1];
            b[i] -= w * c[i - 1];
            d[i] -= w * d[i - 1];
        }
        // Back substitution from the last inner point down to index 1. The term for m[i+1] is left
        // out at the last inner point, whose neighbour is the end point with m = 0.
        for (std::size_t i = k - 2; i >= 1; --i) {
            m[i] = (d[i] - (i + 2 < k ? c[i] * m[i + 1] : 0.0)) / b[i];
            if (i == 1) break;
        }
    }
    return [pts = std::move(pts), m = std::move(m)](float xf) {
        const double x = xf;
        if (x <= pts.front().first) return clamp01(float(pts.front().second));
        if (x >= pts.back().first) return clamp01(float(pts.back().second));
        // x lies strictly inside the points here, so the search stops at some i in 1..k-1 with
        // pts[i-1].first < x <= pts[i].first.
        std::size_t i = 1;
        while (pts[i].first < x) ++i;
        const double x0 = pts[i - 1].first, x1 = pts[i].first, h = x1 - x0;
        const double t = (x1 - x) / h, u = (x - x0) / h;
        // At x0, t = 1 and u = 0, so y is the point's own output; the m terms bend the curve
        // between points.
        const double y = t * pts[i - 1].second + u * pts[i].second +
                         ((t * t * t - t) * m[i - 1] + (u * u * u - u) * m[i]) * h * h / 6;
        return clamp01(float(y));
    };
}

ReadAdjustment curves(ByteReader& r, int n, bool eightBit) {
    // The reader skips one byte and reads the version, then a bit mask with one bit per stored
    // curve.
    r.skip(1);
    const std::uint16_t version = r.u16();
    if (version != 1 && version != 4) r.fail("curves version " + std::to_string(version));
    const std::uint32_t present = r.u32();
    std::vector<Curve> channels(static_cast<std::size_t>(n));
    Curve master;
    // Every curve in the mask is read, even one past the document's channels, so the reader stays
    // in step with the block. In a document of several channels, bit 0 is the master and bit k is
    // channel k - 1. Example: in RGB, a mask of 0b101 gives the master and channel 1.
    for (int bit = 0; bit < 32; ++bit) {
        if (!(present & (1u << bit))) continue;
        const std::uint16_t count = r.u16();
        if (count < 2 || count > 19) r.fail("a curve of " + std::to_string(count) + " points");
        std::vector<std::pair<double, double>> pts;
        for (int i = 0; i < count; ++i) {
            // Each point stores its output before its input, both in levels 0..255. Inputs must
            // rise strictly.
            const double out = r.i16() / 255.0, in = r.i16() / 255.0;
            if (out < 0 || out > 1 || in < 0 || in > 1 || (!pts.empty() && in <= pts.back().first))
                r.fail("a curve point out of range");
            pts.push_back({in, out});
        }
        Curve c = splineCurve(std::move(pts));
        // In one-channel documents the first curve is the channel's.
        if (bit == 0 && n > 1)
            master = std::move(c);
        else if (int idx = n > 1 ? bit - 1 : bit; idx < n)
            channels[std::size_t(idx)] = std::move(c);
    }
    return {
        std::make_shared<ChannelCurves>(std::move(channels), std::move(master), eightBit), {}, {}};
}

Curve brightnessContrast(double brightness, double contrast, bool legacy) {
    if (legacy) {
        // Brightness shifts every value; contrast stretches about the middle.
        const double b = brightness / 255.0;
        const double c = std::clamp(contrast, -100.0, 100.0) / 100.0;
        const double slope = c >= 0 ? 1.0 / std::max(0.01, 1.0 - c) : 1.0 + c;
        return [b, slope](float x) {
            const double v = std::clamp(x + b, 0.0, 1.0);
            return clamp01(float((v - 0.5) * slope + 0.5));
        };
    }
    // Brightness bends the curve through the middle as a gamma does, keeping black and white;
    // contrast steepens it about the middle.
    const double g = std::pow(2.0, -brightness / 100.0);
    const double c = std::clamp(contrast, -50.0, 100.0) / 100.0;
    const double slope = c >= 0 ? 1.0 + 3.0 * c : 1.0 + c;
    return [g, slope](float x) {
        double v = std::pow(std::clamp(double(x), 0.0, 1.0), g);
        v = (v - 0.5) * slope + 0.5;
        return clamp01(float(v));
    };
}

ReadAdjustment exposure(ByteReader& r, int n, bool linear, bool eightBit) {
    // The reader skips two bytes, then reads three 32-bit floats by copying the bits of a u32. NaN
    // and infinities are refused.
    r.skip(2);
    const auto f32 = [&] {
        const std::uint32_t bits = r.u32();
        float v;
        std::memcpy(&v, &bits, 4);
        if (!std::isfinite(v)) r.fail("a value that is not a number");
        return v;
    };
    // Within the dialog's ranges: exposure -20..20 stops, offset -0.5..0.5, gamma 0.01..9.99.
    const float e = std::clamp(f32(), -20.0f, 20.0f), offset = std::clamp(f32(), -0.5f, 0.5f);
    const float gamma = f32();
    if (gamma < 0.01f || gamma > 9.99f) r.fail("exposure gamma " + std::to_string(gamma));
    const float scale = std::exp2(e);
    // Exposure works on linear values: 8- and 16-bit values are taken through a plain gamma of
    // 2.2 (psd-tools-adjustments_exposure_rgb.psd: exposure 1.25 and gamma 1.52 take 69 to
    // 140, as 2.2 does; the sRGB curve gives 143).
    Curve curve = [scale, offset, gamma, linear](float x) {
        // linear is set only for 32-bit documents, whose values are used as they are.
        float v = linear ? x : std::pow(clamp01(x), 2.2f);
        v = v * scale + offset;
        // Negative values are floored at 0 first, so a negative offset cannot send pow a negative
        // base.
        v = std::pow(std::max(0.0f, v), 1.0f / gamma);
        return linear ? v : std::pow(clamp01(v), 1.0f / 2.2f);
    };
    // One curve serves as the master on every channel, with no per-channel curves. In 8-bit
    // documents it therefore goes through the rounded tables.
    return {std::make_shared<ChannelCurves>(std::vector<Curve>(std::size_t(n)), curve, eightBit),
            {},
            {}};
}

// ---- Functions of the whole colour (RGB) ----

class ColourFunction : public Adjustment {
public:
    // Wraps a function that reads a pixel's colour and writes its adjusted colour. It is used by
    // the kinds whose output channels depend on more than one input channel.
    explicit ColourFunction(std::function<void(const float*, float*)> f) : f_(std::move(f)) {}
    void apply(const float* in, float* out) const override { f_(in, out); }

private:
    std::function<void(const float*, float*)> f_;
};

ReadAdjustment colourFunction(std::function<void(const float*, float*)> f) {
    return {std::make_shared<ColourFunction>(std::move(f)), {}, {}};
}

ReadAdjustment threshold(ByteReader& r, psd::ColorMode mode) {
    const double level = r.u16();
    // Levels outside 1..255 are refused.
    if (level < 1 || level > 255) r.fail("threshold level " + std::to_string(int(level)));
    const float t = float(level / 255.0);
    if (mode == psd::ColorMode::Grayscale || mode == psd::ColorMode::Duotone)
        return colourFunction([t](const float* in, float* out) { out[0] = in[0] >= t ? 1 : 0; });
    return colourFunction([t](const float* in, float* out) {
        // The luminosity rounded to a whole level against the level: every colour of
        // psd-tools-adjustments_threshold_rgb.psd on Photoshop's side (0.299 R + 0.587 G +
        // 0.114 B puts 31 on the wrong one, 77 R + 151 G + 28 B of 256 five). Exactly half a
        // level below rounds down (131, 109, 99, luminosity 114.5, is black under 115).
        const float v = lum(in) * 255 > t * 255 - 0.5f + 1e-3f ? 1 : 0;
        out[0] = out[1] = out[2] = v;
    });
}

struct HueRange {
    double a, b, c, d;  // ramp begins, full from, full to, ramp ends (degrees)
    double hue, sat, light;
    // How much of the range's setting a hue takes.
    double weight(double h) const {
        // Adding 720 wraps differences down to -720 into 0..360, measured from a. Example: a 315,
        // b 345, c 15, d 45 give ab 30, ac 60, ad 90. Hue 330 weighs 0.5, hue 0 weighs 1, hue 30
        // weighs 0.5, and hue 90 weighs 0.
        const auto after = [](double from, double x) { return std::fmod(x - from + 720, 360); };
        const double ab = after(a, b), ac = after(a, c), ad = after(a, d), ah = after(a, h);
        if (ah > ad) return 0;
        // A zero-width ramp (a == b) gives full weight at once.
        if (ah < ab) return ab > 0 ? ah / ab : 1;
        if (ah <= ac) return 1;
        return ad > ac ? (ad - ah) / (ad - ac) : 1;
    }
};

ReadAdjustment hueSaturation(ByteReader& r) {
    const std::uint16_t version = r.u16();
    if (version != 2) r.fail("hue/saturation version " + std::to_string(version));
    // The layout is a colorize flag, one skipped byte, three colorize settings, three master
    // settings, then six ranges of seven values.
    const bool colorize = r.u8() != 0;
    r.skip(1);
    const double cHue = r.i16(), cSat = r.i16(), cLight = r.i16();
    const double mHue = r.i16(), mSat = r.i16(), mLight = r.i16();
    std::vector<HueRange> ranges;
    for (int i = 0; i < 6; ++i) {
        HueRange h{};
        h.a = r.i16();
        h.b = r.i16();
        h.c = r.i16();
        h.d = r.i16();
        h.hue = r.i16();
        h.sat = r.i16();
        h.light = r.i16();
        ranges.push_back(h);
    }
    // Colorize ignores both the master settings and the ranges.
    if (colorize) {
        const double hue = std::fmod(cHue + 360, 360), sat = std::clamp(cSat, 0.0, 100.0) / 100;
        const double light = std::clamp(cLight, -100.0, 100.0) / 100;
        // The colour's HSL lightness, moved towards white or black by the lightness, with the
        // hue and saturation given (psd-tools-adjustments_huesaturation_colorize_rgb.psd:
        // 255, 227, 224 at hue 31, saturation 100, lightness -47 gives 255, 132, 0).
        return colourFunction([=](const float* in, float* out) {
            float h, s, l;
            rgbToHsl(in, h, s, l);
            // Example: lightness -0.47 keeps 53% of l; +0.5 moves l half way to 1.
            l = float(light >= 0 ? l + (1 - l) * light : l * (1 + light));
            hslToRgb(float(hue), float(sat), l, out);
        });
    }
    ReadAdjustment a = colourFunction([=](const float* in, float* out) {
        float h, s, l;
        rgbToHsl(in, h, s, l);
        double dh = mHue, ds = mSat, dl = mLight;
        // A grey pixel has hue 0, which would fall in a red range, so greys take the master
        // settings alone.
        if (s > 0) {
            for (const HueRange& g : ranges) {
                const double w = g.weight(h);
                dh += w * g.hue;
                ds += w * g.sat;
                dl += w * g.light;
            }
        }
        // In HSL: the hue turned, the saturation divided by 1 - amount when raised (at 100 any
        // colour that is not grey comes out whole: 201, 205, 203 goes to 137, 1, 255 in
        // psd-tools-adjustments_huesaturation_rgb.psd) and scaled when lowered, the lightness
        // moved towards white or black.
        const double sat = std::clamp(ds, -100.0, 100.0) / 100;
        double ns = s;
        // A saturation of exactly +100 is its own case because s / (1 - 1) would divide by zero.
        // Example otherwise: +50 takes s 0.4 to 0.8, and -50 takes it to 0.2.
        if (sat >= 1)
            ns = s > 0 ? 1 : 0;
        else
            ns = sat >= 0 ? s / (1 - sat) : s * (1 + sat);
        const double light = std::clamp(dl, -100.0, 100.0) / 100;
        const double nl = light >= 0 ? l + (1 - l) * light : l * (1 + light);
        // The hue is passed unwrapped because hslToRgb wraps it. The new saturation is clamped,
        // since s / (1 - sat) can pass 1.
        hslToRgb(float(h + dh), clamp01(float(ns)), float(nl), out);
    });
    // Settings for single colour ranges are added to the master's by how far a hue lies in
    // each range; Photoshop's own way differs (psd-tools-adjustments_huesaturation_rgb.psd).
    if (std::any_of(ranges.begin(), ranges.end(),
                    [](const HueRange& g) { return g.hue != 0 || g.sat != 0 || g.light != 0; }))
        a.approximated = "its settings for single colour ranges are approximated";
    return a;
}

ReadAdjustment posterize(ByteReader& r, int n, bool eightBit) {
    const int levels = r.u16();
    if (levels < 2 || levels > 255) r.fail("posterize levels " + std::to_string(levels));
    // Level k of 256 falls into step floor(k n / 256), shown as that step's share of 255 cut
    // to a whole level (psd-tools-adjustments_posterize_rgb.psd: 7 steps break at 37, 74, 110,
    // 147, 183 and 220, and give 0, 42, 85, 127, ...).
    Curve c = [levels](float x) {
        // The step is capped at levels - 1, and the 1e-4 keeps a value exactly on a break from
        // rounding below it. Example with 2 levels: 127 gives step 0 (black), and 128 gives step 1
        // (white).
        const float step = std::min(
            float(levels - 1), std::floor(clamp01(x) * 255.0f * float(levels) / 256.0f + 1e-4f));
        return std::floor(step * 255.0f / float(levels - 1) + 1e-4f) / 255.0f;
    };
    return {
        std::make_shared<ChannelCurves>(std::vector<Curve>(std::size_t(n)), c, eightBit), {}, {}};
}

ReadAdjustment invert(int n, bool eightBit) {
    // One master curve on every channel; in 8-bit documents the tables make this exactly 255 - k.
    Curve c = [](float x) { return 1.0f - x; };
    return {
        std::make_shared<ChannelCurves>(std::vector<Curve>(std::size_t(n)), c, eightBit), {}, {}};
}

ReadAdjustment colourBalance(ByteReader& r) {
    // Each shift is applied to the channel of the same index, in hundredths added to the value.
    std::array<std::array<double, 3>, 3> shifts{};  // shadows, midtones, highlights
    for (auto& s : shifts)
        for (double& v : s) {
            v = r.i16();
            if (v < -100 || v > 100) r.fail("a colour balance value of " + std::to_string(v));
        }
    const bool preserve = r.u8() != 0;
    return colourFunction([shifts, preserve](const float* in, float* out) {
        // This is HSL lightness. With preserve set, it is restored to the output at the end.
        const float l = (std::max({in[0], in[1], in[2]}) + std::min({in[0], in[1], in[2]})) / 2;
        // How much each tonal range a value belongs to: shadows fade out above a third, the
        // highlights in above two thirds, the midtones between.
        const auto ramp = [](double v) { return std::clamp(v, 0.0, 1.0); };
        // Example: l 0.5 gives ws 0, wm 0.7, wh 0, so a midtone shift of +100 adds 0.7. l 0 gives
        // ws 0.7 and no other weight.
        const double ws = ramp((l - 0.333) / -0.25 + 0.5) * 0.7;
        const double wm =
            ramp((l - 0.333) / 0.25 + 0.5) * ramp((l + 0.333 - 1) / -0.25 + 0.5) * 0.7;
        const double wh = ramp((l + 0.333 - 1) / 0.25 + 0.5) * 0.7;
        for (int c = 0; c < 3; ++c)
            out[c] = clamp01(
                float(in[c] + (ws * shifts[0][std::size_t(c)] + wm * shifts[1][std::size_t(c)] +
                               wh * shifts[2][std::size_t(c)]) /
                                  100.0));
        if (preserve) {
            float h, s, ol;
            rgbToHsl(out, h, s, ol);
            hslToRgb(h, s, l, out);
        }
    });
}

ReadAdjustment photoFilter(ByteReader& r, const psd::Header& header) {
    const std::uint16_t version = r.u16();
    std::vector<float> colour;
    // Version 3 returns a reason, not an adjustment, before anything else is read.
    if (version == 3)  // the colour as XYZ, whose scale no fixture shows
        return {nullptr, "its colour in the XYZ form is not read", {}};
    if (version == 2) {
        psd::Header rgb = header;
        rgb.mode = psd::ColorMode::RGB;
        rgb.depth = 8;
        // The filter colour is read as 8-bit RGB of three components, whatever the document.
        colour = colourStructure(r, rgb, 3);
    } else {
        r.fail("photo filter version " + std::to_string(version));
    }
    // The stored density is clamped into 0..100 per cent.
    const double density = std::clamp<double>(r.u32(), 0, 100) / 100.0;
    const bool preserve = r.u8() != 0;
    return colourFunction([colour, density, preserve](const float* in, float* out) {
        for (int c = 0; c < 3; ++c)
            out[c] = float(in[c] + density * (in[c] * colour[std::size_t(c)] - in[c]));
        if (preserve) setLum(out, lum(in));
    });
}

ReadAdjustment channelMixer(ByteReader& r) {
    const std::uint16_t version = r.u16();
    if (version != 1 && version != 2) r.fail("channel mixer version " + std::to_string(version));
    // The layout is three rows of five signed per-cent values, taken as factors.
    const bool mono = r.u16() != 0;
    std::array<std::array<double, 5>, 3> rows{};
    for (auto& row : rows)
        for (double& v : row) v = r.i16() / 100.0;
    return colourFunction([rows, mono](const float* in, float* out) {
        for (int c = 0; c < 3; ++c) {
            // With the mono flag, row 0 serves all three channels, so the output is grey. Example:
            // row 40, 40, 20 on (1, 0.5, 0) gives 0.6 in each channel.
            const auto& k = rows[mono ? 0 : std::size_t(c)];
            out[c] = clamp01(float(k[0] * in[0] + k[1] * in[1] + k[2] * in[2] + k[4]));
        }
    });
}

ReadAdjustment selectiveColour(ByteReader& r) {
    r.skip(2);
    // The reader skips two bytes, then reads the flag that selects the absolute method; otherwise
    // the change is scaled by 1 - value.
    const bool absolute = r.u16() != 0;
    // Records: an unused one, then reds, yellows, greens, cyans, blues, magentas, whites,
    // neutrals, blacks; each cyan, magenta, yellow, black in -100..100.
    std::array<std::array<double, 4>, 10> adj{};
    for (auto& a : adj)
        for (double& v : a) v = std::clamp<double>(r.i16(), -100, 100) / 100.0;
    return colourFunction([adj, absolute](const float* in, float* out) {
        const float hi = std::max({in[0], in[1], in[2]}), lo = std::min({in[0], in[1], in[2]});
        const float mid = in[0] + in[1] + in[2] - hi - lo;
        std::array<float, 10> w{};
        // The primary colour a pixel leans to takes max - mid, the secondary mid - min.
        const int primary = hi == in[0] ? 1 : hi == in[1] ? 3 : 5;
        const int secondary = lo == in[2] ? 2 : lo == in[0] ? 4 : 6;
        if (hi > lo) {
            w[std::size_t(primary)] = hi - mid;
            w[std::size_t(secondary)] = mid - lo;
        }
        if (lo > 0.5f) w[7] = (lo - 0.5f) * 2;
        if (hi < 0.5f) w[9] = (0.5f - hi) * 2;
        w[8] = std::max(0.0f, 1 - (std::fabs(hi - 0.5f) + std::fabs(lo - 0.5f)));
        for (int c = 0; c < 3; ++c) {
            float v = in[c];
            for (std::size_t k = 1; k < 10; ++k) {
                if (w[k] <= 0) continue;
                const double a = adj[k][std::size_t(c)], black = adj[k][3];
                // Components 0..2 are cyan, magenta and yellow, acting on R, G and B. Example:
                // cyan +50 with black 0 gives d = -0.5, lowering red.
                double d = (-1 - black) * a - black;
                if (!absolute) d *= 1.0 - in[c];
                v += float(w[k] * d);
            }
            out[c] = clamp01(v);
        }
    });
}

ReadAdjustment gradientMap(ByteReader& r, const psd::Header& header) {
    const std::uint16_t version = r.u16();
    if (version != 1) r.fail("gradient map version " + std::to_string(version));
    Gradient g;
    g.reverse = r.u8() != 0;
    // The dither byte is skipped and the name is skipped as two bytes per unit of its stored
    // length.
    r.skip(1);  // dither: the map is drawn without
    const std::uint32_t nameLength = r.u32();
    r.skip(std::uint64_t(nameLength) * 2);
    const std::uint16_t stops = r.u16();
    if (stops < 1) r.fail("a gradient of no colours");
    for (int i = 0; i < stops; ++i) {
        GradientStop s;
        // Locations are in 4096ths and midpoints in hundredths. The two bytes skipped after each
        // colour are not read.
        s.location = r.u32() / 4096.0;
        s.midpoint = r.u32() / 100.0;
        s.colour = colourStructure(r, header, 3);
        r.skip(2);
        g.colours.push_back(std::move(s));
    }
    // The transparency stops are read only to keep the reader in step, since they are cleared
    // below.
    const std::uint16_t alphas = r.u16();
    for (int i = 0; i < alphas; ++i) {
        GradientStop s;
        s.location = r.u32() / 4096.0;
        s.midpoint = r.u32() / 100.0;
        s.opacity = r.u16() / 255.0f;
        g.transparency.push_back(s);
    }
    const auto byLocation = [](const GradientStop& a, const GradientStop& b) {
        return a.location < b.location;
    };
    // A stable sort keeps stops at the same location in their file order.
    std::stable_sort(g.colours.begin(), g.colours.end(), byLocation);
    // The map's colours, not its transparency: an adjustment leaves transparency alone.
    g.transparency.clear();
    return colourFunction(
        [g](const float* in, float* out) { g.sample(double(clamp01(lum(in))), out); });
}

ReadAdjustment blackAndWhite(const Descriptor& d, const psd::Header& header) {
    // Red, yellow, green, cyan, blue, magenta, in per cent (-200..300).
    const std::array<double, 6> k{number(d, "Rd  ", 40) / 100, number(d, "Yllw", 60) / 100,
                                  number(d, "Grn ", 40) / 100, number(d, "Cyn ", 60) / 100,
                                  number(d, "Bl  ", 20) / 100, number(d, "Mgnt", 80) / 100};
    std::vector<float> tint;
    if (flag(d, "useTint", false)) {
        if (const Descriptor* c = object(d, "tintColor"))
            tint = documentColour(readColour(*c), psd::ColorMode::RGB, header.depth, 3);
    }
    return colourFunction([k, tint](const float* in, float* out) {
        const float hi = std::max({in[0], in[1], in[2]}), lo = std::min({in[0], in[1], in[2]});
        const float mid = in[0] + in[1] + in[2] - hi - lo;
        // The colour is white x min, the secondary x (mid - min), the primary x (max - mid).
        const int primary = hi == in[0] ? 0 : hi == in[1] ? 2 : 4;
        const int secondary = lo == in[2] ? 1 : lo == in[0] ? 3 : 5;
        // Example: (1, 0.5, 0) has primary red (0.4) and secondary yellow (0.6), so grey = 0 + 0.5
        // * 0.6 + 0.5 * 0.4 = 0.5.
        const float grey = clamp01(float(lo + (mid - lo) * k[std::size_t(secondary)] +
                                         (hi - mid) * k[std::size_t(primary)]));
        if (tint.empty()) {
            out[0] = out[1] = out[2] = grey;
            return;
        }
        std::copy(tint.begin(), tint.end(), out);
        // The tint keeps its hue and takes the grey as its luminosity, clipped by setLum.
        setLum(out, grey);
    });
}

ReadAdjustment vibrance(const Descriptor& d) {
    const double vib = std::clamp(number(d, "vibrance", 0), -100.0, 100.0) / 100;
    const double sat = std::clamp(number(d, "Strt", 0), -100.0, 100.0) / 100;
    return colourFunction([vib, sat](const float* in, float* out) {
        const float l = lum(in);
        const float hi = std::max({in[0], in[1], in[2]}), lo = std::min({in[0], in[1], in[2]});
        // This is HSV saturation, 0 for black or grey.
        const double s = hi > 0 ? (hi - lo) / hi : 0;
        // Vibrance moves the colours that are little saturated the most.
        const double factor = (1 + sat) * (1 + vib * (1 - s));
        for (int c = 0; c < 3; ++c) out[c] = float(l + (in[c] - l) * factor);
        // Scaling about l can leave 0..1, so setLum clips back while keeping the luminosity.
        setLum(out, l);
    });
}

const std::map<std::string, const char*>& names() {
    // Built once on first call. Both "CgEd" and "brit" name Brightness/Contrast. "hue " is named,
    // but readKind has no branch for it and ends at the old-form reason.
    static const std::map<std::string, const char*> n{{"levl", "Levels"},
                                                      {"curv", "Curves"},
                                                      {"blnc", "Color Balance"},
                                                      {"brit", "Brightness/Contrast"},
                                                      {"CgEd", "Brightness/Contrast"},
                                                      {"hue2", "Hue/Saturation"},
                                                      {"hue ", "Hue/Saturation"},
                                                      {"selc", "Selective Color"},
                                                      {"mixr", "Channel Mixer"},
                                                      {"grdm", "Gradient Map"},
                                                      {"nvrt", "Invert"},
                                                      {"thrs", "Threshold"},
                                                      {"post", "Posterize"},
                                                      {"phfl", "Photo Filter"},
                                                      {"expA", "Exposure"},
                                                      {"blwh", "Black & White"},
                                                      {"vibA", "Vibrance"},
                                                      {"clrL", "Color Lookup"}};
    return n;
}

}  // namespace

std::string adjustmentKey(const psd::LayerRecord& rec) {
    // 'CgEd' goes with 'brit' and beside other kinds; the other key names the kind.
    std::string found;
    // The first known key other than "CgEd" wins at once; "CgEd" is returned only when no other
    // known key is present. Example: blocks "CgEd", "brit" give "brit". No known key gives an
    // empty string.
    for (const psd::TaggedBlock& b : rec.blocks) {
        const std::string k = b.key.str();
        if (!names().count(k)) continue;
        if (k != "CgEd") return k;
        found = k;
    }
    return found;
}

std::string adjustmentName(const std::string& key) {
    auto it = names().find(key);
    // Unknown keys give an empty name.
    return it == names().end() ? std::string() : it->second;
}

namespace {

ReadAdjustment readKind(ByteSource& source, const psd::LayerRecord& rec, const std::string& key,
                        const psd::Header& header) {
    // n counts the colour channels only; each pixel's alpha follows them.
    const int n = colourChannelsOf(header.mode, header.channels);
    const bool rgb = header.mode == psd::ColorMode::RGB;
    const bool grey =
        header.mode == psd::ColorMode::Grayscale || header.mode == psd::ColorMode::Duotone;
    const psd::TaggedBlock* block = nullptr;
    for (const psd::TaggedBlock& b : rec.blocks)
        if (b.key.str() == key && !block) block = &b;
    if (!block) return {nullptr, "its adjustment cannot be found", {}};
    ByteReader r(source, block->dataOffset, block->dataEnd());
    const auto rgbOnly = [&]() -> ReadAdjustment {
        return {nullptr, "it is drawn in RGB documents only", {}};
    };
    const bool eightBit = header.depth == 8;
    // The per-channel kinds work in any mode, on n channels.
    if (key == "levl") return levels(r, n, eightBit);
    if (key == "curv") return curves(r, n, eightBit);
    if (key == "nvrt") return invert(n, eightBit);
    if (key == "post") return posterize(r, n, eightBit);
    if (key == "thrs") return rgb || grey ? threshold(r, header.mode) : rgbOnly();
    if (key == "clrL") return {nullptr, "its lookup table is not read", {}};
    // Every kind below needs an RGB or grey document, and those after the !rgb test below need
    // RGB.
    if (!rgb && !grey) return rgbOnly();
    if (key == "expA") return exposure(r, n, header.depth == 32, eightBit);
    if (key == "brit" || key == "CgEd") {
        double brightness = 0, contrast = 0;
        bool legacy = true;
        // A "CgEd" descriptor is preferred even when the key is "brit". There, legacy defaults to
        // false, while the binary "brit" values alone count as legacy.
        if (const psd::TaggedBlock* cg = rec.find("CgEd")) {
            const Descriptor d = blockDescriptor(source, *cg, 0);
            brightness = number(d, "Brgh", 0);
            contrast = number(d, "Cntr", 0);
            legacy = flag(d, "useLegacy", false);
        } else {
            brightness = r.i16();
            contrast = r.i16();
        }
        brightness = std::clamp(brightness, -150.0, 150.0);
        ReadAdjustment a{std::make_shared<ChannelCurves>(
                             std::vector<Curve>(std::size_t(n)),
                             brightnessContrast(brightness, contrast, legacy), eightBit),
                         {},
                         {}};
        if (!legacy && (brightness != 0 || contrast != 0))
            a.approximated = "its current (not legacy) brightness and contrast are approximated";
        return a;
    }
    if (!rgb) return rgbOnly();
    if (key == "hue2") return hueSaturation(r);
    if (key == "blnc") return colourBalance(r);
    if (key == "phfl") return photoFilter(r, header);
    if (key == "mixr") return channelMixer(r);
    if (key == "selc") return selectiveColour(r);
    if (key == "grdm") return gradientMap(r, header);
    // These two kinds are read from the block as descriptors rather than through r.
    if (key == "blwh") return blackAndWhite(blockDescriptor(source, *block, 0), header);
    if (key == "vibA") return vibrance(blockDescriptor(source, *block, 0));
    return {nullptr, "its old form ('" + key + "') is not read", {}};
}

}  // namespace

ReadAdjustment readAdjustment(ByteSource& source, const psd::LayerRecord& rec,
                              const psd::Header& header) {
    const std::string key = adjustmentKey(rec);
    // The note below is added only when no reader gave one, so at most one note is kept.
    ReadAdjustment a = readKind(source, rec, key, header);
    // The rules are those of 8- and 16-bit documents, on values of 0..1; a 32-bit document's
    // values are linear (exposure alone is defined on those).
    if (a.adjustment && header.depth == 32 && key != "expA" && a.approximated.empty())
        a.approximated = "in a 32-bit document it is applied to the linear values as to 0..1 ones";
    return a;
}

void applyAdjustment(const Adjustment& a, BlendMode mode, ColourModel model, Image& canvas,
                     float weight, const Plane* coverage) {
    // A zero or negative weight leaves the canvas untouched.
    if (weight <= 0.0f) return;
    const int n = canvas.channels();
    const Rect& R = canvas.rect();
    std::vector<float> adjusted(static_cast<std::size_t>(n)), blended(static_cast<std::size_t>(n));
    for (std::int32_t y = R.top; y < R.bottom; ++y) {
        float* p = canvas.row(y);
        for (std::int32_t x = R.left; x < R.right; ++x, p += canvas.stride()) {
            // Each pixel holds n colour values followed by its alpha at p[n]. Fully transparent
            // pixels are skipped, and alpha is never changed.
            if (p[n] <= 0.0f) continue;
            const float w = weight * (coverage ? coverage->value(x, y) : 1.0f);
            if (w <= 0.0f) continue;
            a.apply(p, adjusted.data());
            const float* s = adjusted.data();
            if (mode != BlendMode::Normal) {
                // For any mode but Normal, the adjusted colour is blended over the pixel before
                // mixing.
                blendColour(mode, model, n, p, adjusted.data(), blended.data());
                s = blended.data();
            }
            // The mix is capped at a weight of 1. Example: w 0.5, pixel 0.2, adjusted 0.6 gives
            // 0.4.
            for (int c = 0; c < n; ++c) p[c] += std::min(1.0f, w) * (s[c] - p[c]);
        }
    }
}

}  // namespace typhalor::composite
