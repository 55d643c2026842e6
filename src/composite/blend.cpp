#include "composite/blend.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace typhalor::composite {
namespace {

struct Name {
    BlendMode mode;
    const char* key;     // layer record key
    const char* enumId;  // descriptor enum value
    const char* name;
};

constexpr std::array<Name, 28> names{{
    {BlendMode::PassThrough, "pass", "passThrough", "Pass Through"},
    {BlendMode::Normal, "norm", "Nrml", "Normal"},
    {BlendMode::Dissolve, "diss", "Dslv", "Dissolve"},
    {BlendMode::Darken, "dark", "Drkn", "Darken"},
    {BlendMode::Multiply, "mul ", "Mltp", "Multiply"},
    {BlendMode::ColorBurn, "idiv", "CBrn", "Color Burn"},
    {BlendMode::LinearBurn, "lbrn", "linearBurn", "Linear Burn"},
    {BlendMode::DarkerColor, "dkCl", "darkerColor", "Darker Color"},
    {BlendMode::Lighten, "lite", "Lghn", "Lighten"},
    {BlendMode::Screen, "scrn", "Scrn", "Screen"},
    {BlendMode::ColorDodge, "div ", "CDdg", "Color Dodge"},
    {BlendMode::LinearDodge, "lddg", "linearDodge", "Linear Dodge (Add)"},
    {BlendMode::LighterColor, "lgCl", "lighterColor", "Lighter Color"},
    {BlendMode::Overlay, "over", "Ovrl", "Overlay"},
    {BlendMode::SoftLight, "sLit", "SftL", "Soft Light"},
    {BlendMode::HardLight, "hLit", "HrdL", "Hard Light"},
    {BlendMode::VividLight, "vLit", "vividLight", "Vivid Light"},
    {BlendMode::LinearLight, "lLit", "linearLight", "Linear Light"},
    {BlendMode::PinLight, "pLit", "pinLight", "Pin Light"},
    {BlendMode::HardMix, "hMix", "hardMix", "Hard Mix"},
    {BlendMode::Difference, "diff", "Dfrn", "Difference"},
    {BlendMode::Exclusion, "smud", "Xclu", "Exclusion"},
    {BlendMode::Subtract, "fsub", "blendSubtraction", "Subtract"},
    {BlendMode::Divide, "fdiv", "blendDivide", "Divide"},
    {BlendMode::Hue, "hue ", "H   ", "Hue"},
    {BlendMode::Saturation, "sat ", "Strt", "Saturation"},
    {BlendMode::Color, "colr", "Clr ", "Color"},
    {BlendMode::Luminosity, "lum ", "Lmns", "Luminosity"},
}};

float clamp01(float v) {
    return std::min(1.0f, std::max(0.0f, v));
}

float colourBurn(float b, float s) {
    if (b >= 1.0f) return 1.0f;
    if (s <= 0.0f) return 0.0f;
    return 1.0f - std::min(1.0f, (1.0f - b) / s);
}

float colourDodge(float b, float s) {
    if (b <= 0.0f) return 0.0f;
    if (s >= 1.0f) return 1.0f;
    return std::min(1.0f, b / (1.0f - s));
}

float hardLight(float b, float s) {
    return s <= 0.5f ? b * 2.0f * s : 1.0f - (1.0f - b) * (1.0f - (2.0f * s - 1.0f));
}

// Photoshop's own soft light (not the W3C variant, which replaces sqrt near black).
float softLight(float b, float s) {
    if (s <= 0.5f) return b - (1.0f - 2.0f * s) * b * (1.0f - b);
    return b + (2.0f * s - 1.0f) * (std::sqrt(std::max(0.0f, b)) - b);
}

float separable(BlendMode mode, float b, float s) {
    switch (mode) {
        case BlendMode::Darken:
            return std::min(b, s);
        case BlendMode::Multiply:
            return b * s;
        case BlendMode::ColorBurn:
            return colourBurn(b, s);
        case BlendMode::LinearBurn:
            return std::max(0.0f, b + s - 1.0f);
        case BlendMode::Lighten:
            return std::max(b, s);
        case BlendMode::Screen:
            return b + s - b * s;
        case BlendMode::ColorDodge:
            return colourDodge(b, s);
        case BlendMode::LinearDodge:
            return std::min(1.0f, b + s);
        case BlendMode::Overlay:
            return hardLight(s, b);
        case BlendMode::SoftLight:
            return softLight(b, s);
        case BlendMode::HardLight:
            return hardLight(b, s);
        case BlendMode::VividLight:
            // Unlike plain Color Burn and Dodge, the source's extremes win over the backdrop's:
            // black burns white to black, white dodges black to white (measured on Photoshop's
            // merged images, where the textbook reading leaves them).
            if (s <= 0.0f) return 0.0f;
            if (s >= 1.0f) return 1.0f;
            return s <= 0.5f ? 1.0f - std::min(1.0f, (1.0f - b) / (2.0f * s))
                             : std::min(1.0f, b / (2.0f - 2.0f * s));
        case BlendMode::LinearLight:
            return clamp01(b + 2.0f * s - 1.0f);
        case BlendMode::PinLight:
            return s <= 0.5f ? std::min(b, 2.0f * s) : std::max(b, 2.0f * s - 1.0f);
        case BlendMode::HardMix: {
            // On b + s = 1 exactly, white only where the backdrop is above half. Complementary
            // 8- and 16-bit values sum to 1 within float rounding.
            const float t = b + s - 1.0f;
            if (std::fabs(t) <= 1e-6f) return b > 0.5f ? 1.0f : 0.0f;
            return t > 0.0f ? 1.0f : 0.0f;
        }
        case BlendMode::Difference:
            return std::fabs(b - s);
        case BlendMode::Exclusion:
            return b + s - 2.0f * b * s;
        case BlendMode::Subtract:
            return std::max(0.0f, b - s);
        case BlendMode::Divide:
            if (s <= 0.0f) return b <= 0.0f ? 0.0f : 1.0f;
            return std::min(1.0f, b / s);
        default:
            return s;
    }
}

// The non-separable operations on an RGB triple (the W3C compositing definitions, which
// describe Photoshop's modes).
struct Rgb {
    float r, g, b;
};

float lum(const Rgb& c) {
    return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b;
}

Rgb clipColour(Rgb c) {
    const float l = lum(c);
    const float n = std::min({c.r, c.g, c.b});
    const float x = std::max({c.r, c.g, c.b});
    if (n < 0.0f && l - n > 0.0f) {
        c.r = l + (c.r - l) * l / (l - n);
        c.g = l + (c.g - l) * l / (l - n);
        c.b = l + (c.b - l) * l / (l - n);
    }
    if (x > 1.0f && x - l > 0.0f) {
        c.r = l + (c.r - l) * (1.0f - l) / (x - l);
        c.g = l + (c.g - l) * (1.0f - l) / (x - l);
        c.b = l + (c.b - l) * (1.0f - l) / (x - l);
    }
    return c;
}

Rgb setLum(Rgb c, float l) {
    const float d = l - lum(c);
    return clipColour({c.r + d, c.g + d, c.b + d});
}

float sat(const Rgb& c) {
    return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
}

Rgb setSat(Rgb c, float s) {
    float* v[3] = {&c.r, &c.g, &c.b};
    std::sort(v, v + 3, [](float* a, float* b) { return *a < *b; });
    float& mn = *v[0];
    float& mid = *v[1];
    float& mx = *v[2];
    if (mx > mn) {
        mid = (mid - mn) * s / (mx - mn);
        mx = s;
    } else {
        mid = mx = 0.0f;
    }
    mn = 0.0f;
    return c;
}

Rgb nonSeparable(BlendMode mode, const Rgb& b, const Rgb& s) {
    switch (mode) {
        case BlendMode::Hue:
            return setLum(setSat(s, sat(b)), lum(b));
        case BlendMode::Saturation:
            return setLum(setSat(b, sat(s)), lum(b));
        case BlendMode::Color:
            return setLum(s, lum(b));
        default:  // Luminosity
            return setLum(b, lum(s));
    }
}

bool isNonSeparable(BlendMode m) {
    return m == BlendMode::Hue || m == BlendMode::Saturation || m == BlendMode::Color ||
           m == BlendMode::Luminosity;
}

// Lab: luminosity is L, the colour is (a, b) around the neutral 0.5 (128 of 255).
void labNonSeparable(BlendMode mode, const float* b, const float* s, float* out) {
    const float ba = b[1] - 0.5f, bb = b[2] - 0.5f, sa = s[1] - 0.5f, sb = s[2] - 0.5f;
    const float bc = std::hypot(ba, bb), sc = std::hypot(sa, sb);
    switch (mode) {
        case BlendMode::Luminosity:
            out[0] = s[0];
            out[1] = b[1];
            out[2] = b[2];
            return;
        case BlendMode::Color:
            out[0] = b[0];
            out[1] = s[1];
            out[2] = s[2];
            return;
        case BlendMode::Hue: {
            const float k = sc > 0.0f ? bc / sc : 0.0f;
            out[0] = b[0];
            out[1] = 0.5f + sa * k;
            out[2] = 0.5f + sb * k;
            return;
        }
        default: {  // Saturation
            const float k = bc > 0.0f ? sc / bc : 0.0f;
            out[0] = b[0];
            out[1] = 0.5f + ba * k;
            out[2] = 0.5f + bb * k;
            return;
        }
    }
}

// How light a colour is for Darker and Lighter Color: its luminosity. CMYK is held as its
// stored, inverted values, so that K darkens every ink: the luminosity of C, M and Y times K.
// Lab compares L; colour models without a luminosity, the total of their channels.
float lightness(ColourModel model, int n, const float* c) {
    if ((model == ColourModel::Rgb || model == ColourModel::Cmyk) && n >= 3) {
        const float k = model == ColourModel::Cmyk && n >= 4 ? c[3] : 1.0f;
        return lum({c[0] * k, c[1] * k, c[2] * k});
    }
    if (model == ColourModel::Lab || model == ColourModel::Grey || n == 1) return c[0];
    float t = 0.0f;
    for (int i = 0; i < n; ++i) t += c[i];
    return t;
}

// One channel of those eight at fill f < 1: the source faded by f towards the colour the mode
// leaves the backdrop alone with (white for the burns, black for the dodges and Difference, grey
// for the lights). Hard Mix, whose threshold has no such colour, is softened instead: a burn
// by 1 - f (s = 0) turning linearly into a dodge by f (s = 1), which hardens into the threshold
// as f nears 1.
float fadedBlend(BlendMode mode, float b, float s, float f) {
    switch (mode) {
        case BlendMode::ColorBurn:
        case BlendMode::LinearBurn:
            return separable(mode, b, 1.0f - f * (1.0f - s));
        case BlendMode::LinearLight:
        case BlendMode::VividLight:
            return separable(mode, b, 0.5f + f * (s - 0.5f));
        case BlendMode::HardMix:
            return clamp01((b - f * (1.0f - s)) / (1.0f - f));
        default:  // the dodges and Difference
            return separable(mode, b, f * s);
    }
}

// A fixed pattern of thresholds for Dissolve: a pixel of the source shows fully where its
// alpha exceeds the threshold and not at all elsewhere. Photoshop's own pattern is not known;
// this one has the same density.
float dissolveThreshold(std::int32_t x, std::int32_t y) {
    std::uint32_t h = std::uint32_t(x) * 0x9E3779B1u ^ std::uint32_t(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return float(h & 0xFFFFFF) / float(0x1000000);
}

}  // namespace

bool fillInBlend(BlendMode m) {
    switch (m) {
        case BlendMode::ColorBurn:
        case BlendMode::LinearBurn:
        case BlendMode::ColorDodge:
        case BlendMode::LinearDodge:
        case BlendMode::LinearLight:
        case BlendMode::VividLight:
        case BlendMode::HardMix:
        case BlendMode::Difference:
            return true;
        default:
            return false;
    }
}

std::optional<BlendMode> blendModeFromKey(std::string_view key) {
    for (const Name& n : names)
        if (key == n.key) return n.mode;
    return std::nullopt;
}

namespace {

// Newer files spell a mode as a word made from its name: "normal", "colorBurn", "linearDodge"
// for "Linear Dodge (Add)".
bool isWordFor(std::string_view value, std::string_view name) {
    std::size_t i = 0;
    for (const char c : name) {
        if (c == '(') break;
        if (c == ' ') continue;
        const char want = i == 0 && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        if (i >= value.size() || value[i] != want) return false;
        ++i;
    }
    return i == value.size();
}

}  // namespace

std::optional<BlendMode> blendModeFromEnum(std::string_view value) {
    for (const Name& n : names)
        if (value == n.enumId || isWordFor(value, n.name)) return n.mode;
    return std::nullopt;
}

const char* blendModeName(BlendMode mode) {
    for (const Name& n : names)
        if (n.mode == mode) return n.name;
    return "?";
}

void blendColour(BlendMode mode, ColourModel model, int n, const float* b, const float* s,
                 float* out) {
    if (mode == BlendMode::DarkerColor || mode == BlendMode::LighterColor) {
        // Equal lightness keeps the backdrop.
        const float ls = lightness(model, n, s), lb = lightness(model, n, b);
        const bool sourceWins = mode == BlendMode::DarkerColor ? ls < lb : ls > lb;
        std::copy(sourceWins ? s : b, (sourceWins ? s : b) + n, out);
        return;
    }
    if (!isNonSeparable(mode)) {
        for (int i = 0; i < n; ++i) out[i] = separable(mode, b[i], s[i]);
        return;
    }
    switch (model) {
        case ColourModel::Grey:
            // No hue or saturation: only Luminosity takes anything from the source.
            for (int i = 0; i < n; ++i) out[i] = mode == BlendMode::Luminosity ? s[i] : b[i];
            return;
        case ColourModel::Lab:
            if (n >= 3) {
                labNonSeparable(mode, b, s, out);
                for (int i = 3; i < n; ++i) out[i] = b[i];
                return;
            }
            break;
        case ColourModel::Rgb:
        case ColourModel::Cmyk:
            if (n >= 3) {
                const Rgb r = nonSeparable(mode, {b[0], b[1], b[2]}, {s[0], s[1], s[2]});
                out[0] = r.r;
                out[1] = r.g;
                out[2] = r.b;
                for (int i = 3; i < n; ++i) out[i] = mode == BlendMode::Luminosity ? s[i] : b[i];
                return;
            }
            break;
    }
    for (int i = 0; i < n; ++i) out[i] = b[i];
}

namespace {
// The row loop for N colour channels (0: any number, given as n). Grey, RGB and CMYK get a
// loop of their own, whose channel loops the compiler unrolls: text layers put every pixel of
// their box through here.
template <int N>
void compositeRowOf(BlendMode mode, ColourModel model, int channels, float* dst, const float* src,
                    std::int64_t count, float opacity, const float* coverage, std::int32_t x0,
                    std::int32_t y, const TextMixing* text, float fill) {
    const int n = N > 0 ? N : channels;
    const int stride = n + 1;
    const bool textGamma = text && !text->plain();
    const CurveTable* decode = textGamma ? &text->decode() : nullptr;
    const CurveTable* encode = textGamma ? &text->encode() : nullptr;
    float blended[64];
    float s[64];
    float b[64];
    float lastSource[64], lastDecoded[64] = {};
    std::fill_n(lastSource, n, std::numeric_limits<float>::quiet_NaN());  // equal to nothing
    for (std::int64_t i = 0; i < count; ++i, dst += stride, src += stride) {
        float as = src[n] * opacity * (coverage ? coverage[i] : 1.0f);
        if (mode == BlendMode::Dissolve)
            as = as > dissolveThreshold(x0 + std::int32_t(i), y) ? 1.0f : 0.0f;
        if (as <= 0.0f) continue;
        const float ab = dst[n];
        if (as >= 1.0f && fill >= 1.0f &&
            (mode == BlendMode::Normal || mode == BlendMode::Dissolve ||
             mode == BlendMode::PassThrough || ab <= 0.0f)) {
            // An opaque source in a plain mode covers the backdrop.
            std::copy(src, src + n, dst);
            dst[n] = 1.0f;
            continue;
        }
        const bool plain = mode == BlendMode::Normal || mode == BlendMode::Dissolve ||
                           mode == BlendMode::PassThrough || ab <= 0.0f;
        // The source's share of the result. A fill taken into the blend (fill < 1 only reaches
        // here for the eight modes that do) still fades the part over nothing, as in any mode;
        // where the backdrop is, the faded blend holds the backdrop's share itself.
        const float k = fill < 1.0f ? fill * (1.0f - ab) + ab : 1.0f;
        const float weight = as * k;
        if (plain) {
            std::copy(src, src + n, s);
        } else {
            if (fill < 1.0f) {
                for (int c = 0; c < n; ++c) blended[c] = fadedBlend(mode, dst[c], src[c], fill);
                for (int c = 0; c < n; ++c)
                    s[c] = (fill * (1.0f - ab) * src[c] + ab * blended[c]) / k;
            } else {
                blendColour(mode, model, n, dst, src, blended);
                for (int c = 0; c < n; ++c) s[c] = (1.0f - ab) * src[c] + ab * blended[c];
            }
        }
        const float ao = weight + ab * (1.0f - as);
        if (ao <= 0.0f) continue;  // a fill of 0 over nothing
        std::copy(dst, dst + n, b);
        // Partly covered pixels of text are mixed through the text curve.
        const bool curve = textGamma && as < 1.0f;
        if (curve)
            for (int c = 0; c < n; ++c) {
                // A layer's text is mostly of one colour: its curve value is kept.
                if (s[c] != lastSource[c]) {
                    lastSource[c] = s[c];
                    lastDecoded[c] = (*decode)(s[c]);
                }
                s[c] = lastDecoded[c];
                b[c] = (*decode)(b[c]);
            }
        // Over an opaque backdrop the result is opaque: nothing to divide by.
        if (ao == 1.0f)
            for (int c = 0; c < n; ++c) dst[c] = weight * s[c] + (1.0f - as) * ab * b[c];
        else
            for (int c = 0; c < n; ++c) dst[c] = (weight * s[c] + (1.0f - as) * ab * b[c]) / ao;
        if (curve)
            for (int c = 0; c < n; ++c) dst[c] = (*encode)(dst[c]);
        dst[n] = ao;
    }
}
}  // namespace

void compositeRow(BlendMode mode, ColourModel model, int n, float* dst, const float* src,
                  std::int64_t count, float opacity, const float* coverage, std::int32_t x0,
                  std::int32_t y, const TextMixing* text, float fill) {
    // Other modes fade their result with the fill as with opacity.
    if (!fillInBlend(mode) || !(fill < 1.0f)) {
        opacity *= std::max(0.0f, fill);
        fill = 1.0f;
    }
    const auto row = n == 1   ? compositeRowOf<1>
                     : n == 3 ? compositeRowOf<3>
                     : n == 4 ? compositeRowOf<4>
                              : compositeRowOf<0>;
    row(mode, model, n, dst, src, count, opacity, coverage, x0, y, text, fill);
}

}  // namespace typhalor::composite
