#include "composite/colour.h"

#include <algorithm>
#include <cmath>

#include "core/byte_reader.h"
#include "psd/colour_math.h"

namespace typhalor::composite {
namespace {

double number(const psd::Descriptor& d, const char* key, double fallback = 0.0) {
    const psd::DescriptorValue* v = d.find(key);
    if (!v) return fallback;
    if (v->kind == "long") return double(v->integer);
    return v->number;
}

double clamp01(double v) {
    return std::min(1.0, std::max(0.0, v));
}

void hsbToRgb(double h, double s, double b, double rgb[3]) {
    h = std::fmod(std::fmod(h, 360.0) + 360.0, 360.0) / 60.0;
    const int i = int(h) % 6;
    const double f = h - std::floor(h);
    const double p = b * (1 - s), q = b * (1 - s * f), t = b * (1 - s * (1 - f));
    const double table[6][3] = {{b, t, p}, {q, b, p}, {p, b, t}, {p, q, b}, {t, p, b}, {b, p, q}};
    for (int k = 0; k < 3; ++k) rgb[k] = table[i][k];
}

// sRGB <-> XYZ (D65) <-> Lab (D50, Bradford), the profile pair Photoshop's defaults use.
double srgbDecode(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double srgbEncode(double v) {
    v = clamp01(v);
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

}  // namespace

DescribedColour readColour(const psd::Descriptor& d) {
    DescribedColour c;
    const std::string& cls = d.classId.text;
    if (cls == "RGBC") {
        c.space = DescribedColour::Space::Rgb;
        if (d.find("redFloat")) {
            c.v[0] = number(d, "redFloat");
            c.v[1] = number(d, "greenFloat");
            c.v[2] = number(d, "blueFloat");
        } else {
            c.v[0] = number(d, "Rd  ") / 255.0;
            c.v[1] = number(d, "Grn ") / 255.0;
            c.v[2] = number(d, "Bl  ") / 255.0;
        }
    } else if (cls == "Grsc") {
        c.space = DescribedColour::Space::Grey;
        c.v[0] = number(d, "Gry ") / 100.0;
    } else if (cls == "CMYC") {
        c.space = DescribedColour::Space::Cmyk;
        c.v[0] = number(d, "Cyn ") / 100.0;
        c.v[1] = number(d, "Mgnt") / 100.0;
        c.v[2] = number(d, "Ylw ") / 100.0;
        c.v[3] = number(d, "Blck") / 100.0;
    } else if (cls == "HSBC") {
        c.space = DescribedColour::Space::Hsb;
        c.v[0] = number(d, "H   ");
        c.v[1] = number(d, "Strt") / 100.0;
        c.v[2] = number(d, "Brgh") / 100.0;
    } else if (cls == "LbCl") {
        c.space = DescribedColour::Space::Lab;
        c.v[0] = number(d, "Lmnc");
        c.v[1] = number(d, "A   ");
        c.v[2] = number(d, "B   ");
    } else {
        throw FormatError("a colour of class '" + cls + "'");
    }
    return c;
}

void labToRgb(double L, double a, double b, double rgb[3]) {
    const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    auto inv = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * 36.0 / 841 * (t - 4.0 / 29); };
    // D50 white
    const double X = 0.9642 * inv(fx), Y = inv(fy), Z = 0.8249 * inv(fz);
    // Bradford D50 -> D65, then XYZ -> linear sRGB
    const double x = 0.9555766 * X - 0.0230393 * Y + 0.0631636 * Z;
    const double y = -0.0282895 * X + 1.0099416 * Y + 0.0210077 * Z;
    const double z = 0.0122982 * X - 0.0204830 * Y + 1.3299098 * Z;
    const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    const double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
    const double bl = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
    rgb[0] = srgbEncode(r);
    rgb[1] = srgbEncode(g);
    rgb[2] = srgbEncode(bl);
}

void rgbToLab(const double rgb[3], double lab[3]) {
    const double r = srgbDecode(rgb[0]), g = srgbDecode(rgb[1]), b = srgbDecode(rgb[2]);
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    // Bradford D65 -> D50
    const double X = 1.0478112 * x + 0.0228866 * y - 0.0501270 * z;
    const double Y = 0.0295424 * x + 0.9904844 * y - 0.0170491 * z;
    const double Z = -0.0092345 * x + 0.0150436 * y + 0.7521316 * z;
    auto f = [](double t) {
        return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
    };
    const double fx = f(X / 0.9642), fy = f(Y), fz = f(Z / 0.8249);
    lab[0] = 116 * fy - 16;
    lab[1] = 500 * (fx - fy);
    lab[2] = 200 * (fy - fz);
}

float linearToSrgb(float v) {
    return float(srgbEncode(v));
}

float srgbToLinear(float v) {
    return float(srgbDecode(std::min(1.0f, std::max(0.0f, v))));
}

ColourModel colourModelOf(psd::ColorMode mode) {
    switch (mode) {
        case psd::ColorMode::CMYK:
            return ColourModel::Cmyk;
        case psd::ColorMode::Lab:
            return ColourModel::Lab;
        case psd::ColorMode::RGB:
            return ColourModel::Rgb;
        default:
            return ColourModel::Grey;
    }
}

int colourChannelsOf(psd::ColorMode mode, int storedChannels) {
    switch (mode) {
        case psd::ColorMode::RGB:
        case psd::ColorMode::Lab:
            return 3;
        case psd::ColorMode::CMYK:
            return 4;
        case psd::ColorMode::Grayscale:
        case psd::ColorMode::Duotone:
        case psd::ColorMode::Bitmap:
        case psd::ColorMode::Indexed:
            return 1;
        default:
            return std::max(1, storedChannels);
    }
}

std::vector<float> documentColour(const DescribedColour& c, psd::ColorMode mode,
                                  std::uint16_t depth, int channels) {
    // First as sRGB and as ink, whichever the colour was given in.
    double rgb[3] = {0, 0, 0};
    double cmyk[4] = {0, 0, 0, 0};
    bool haveCmyk = false;
    switch (c.space) {
        case DescribedColour::Space::Rgb:
            for (int i = 0; i < 3; ++i) rgb[i] = clamp01(c.v[i]);
            break;
        case DescribedColour::Space::Grey:
            rgb[0] = rgb[1] = rgb[2] = 1 - clamp01(c.v[0]);
            break;
        case DescribedColour::Space::Cmyk:
            for (int i = 0; i < 4; ++i) cmyk[i] = clamp01(c.v[i]);
            haveCmyk = true;
            for (int i = 0; i < 3; ++i) rgb[i] = (1 - cmyk[i]) * (1 - cmyk[3]);
            break;
        case DescribedColour::Space::Hsb:
            hsbToRgb(c.v[0], clamp01(c.v[1]), clamp01(c.v[2]), rgb);
            break;
        case DescribedColour::Space::Lab:
            labToRgb(c.v[0], c.v[1], c.v[2], rgb);
            break;
    }
    std::vector<float> out(std::size_t(channels), 0.0f);
    switch (mode) {
        case psd::ColorMode::RGB:
            for (int i = 0; i < 3 && i < channels; ++i) out[std::size_t(i)] = float(rgb[i]);
            break;
        case psd::ColorMode::CMYK: {
            if (!haveCmyk) {
                const auto ink = psd::cmykInkOf(rgb[0], rgb[1], rgb[2]);
                std::copy(ink.begin(), ink.end(), cmyk);
            }
            for (int i = 0; i < 4 && i < channels; ++i) out[std::size_t(i)] = float(1 - cmyk[i]);
            break;
        }
        case psd::ColorMode::Lab: {
            double lab[3];
            rgbToLab(rgb, lab);
            if (channels > 0) out[0] = float(lab[0] / 100);
            if (channels > 1) out[1] = float((lab[1] + 128) / 255);
            if (channels > 2) out[2] = float((lab[2] + 128) / 255);
            break;
        }
        default: {
            const double grey = c.space == DescribedColour::Space::Grey
                                    ? 1 - clamp01(c.v[0])
                                    : psd::greyOf(rgb[0], rgb[1], rgb[2]);
            for (auto& v : out) v = float(grey);
            break;
        }
    }
    // 32-bit documents store a colour's 0..255 components as they are, divided by 255, and
    // not linearised (measured: pen-text.psd's fill 199, 28, 28 is 0.7804, 0.1102 in its
    // merged image).
    (void)depth;
    return out;
}

}  // namespace typhalor::composite
