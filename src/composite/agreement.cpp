#include "composite/agreement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "composite/colour.h"
#include "composite/compositor.h"
#include "composite/merged_image.h"
#include "core/runtime_error.h"

namespace typhalor::composite {
namespace {

float level(float v, std::uint16_t depth) {
    if (depth == 32) v = linearToSrgb(v);
    return std::clamp(v, 0.0f, 1.0f) * 255.0f;
}

}  // namespace

Agreement compare(const Image& a, const Image& b, bool withAlpha, std::uint16_t depth,
                  int farLevels) {
    Agreement out;
    if (a.rect() != b.rect() || a.channels() != b.channels())
        throw RuntimeError(err::InvalidProcedureCall, "images of different shapes compared");
    const int n = a.channels() + (withAlpha ? 1 : 0);
    double sum = 0;
    std::int64_t within = 0, far = 0, values = 0;
    for (std::size_t i = 0; i < a.data().size(); i += std::size_t(a.stride())) {
        bool ok = true, isFar = false;
        for (int c = 0; c < n; ++c) {
            const float la = std::round(level(a.data()[i + std::size_t(c)], depth));
            const float lb = std::round(level(b.data()[i + std::size_t(c)], depth));
            const float d = std::fabs(la - lb);
            sum += double(d) * d;
            ++values;
            out.maxDifference = std::max(out.maxDifference, int(d));
            if (d > 1) ok = false;
            if (d > float(farLevels)) isFar = true;
        }
        within += ok;
        far += isFar;
        ++out.pixels;
    }
    const double mse = values ? sum / double(values) : 0;
    out.psnr =
        mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : std::numeric_limits<double>::infinity();
    out.withinOneLevel = out.pixels ? double(within) / double(out.pixels) : 1.0;
    out.farOff = out.pixels ? double(far) / double(out.pixels) : 0.0;
    return out;
}

Agreement agreeWithMergedImage(Compositor& comp, ByteSource& source, const psd::PsdFile& file,
                               const Rect& region, int farLevels) {
    Image ours = comp.composite(region);
    matteOnWhite(ours);
    const Image stored = readMergedImage(source, file, false, region);
    return compare(ours, stored, mergedHasAlpha(file, comp.pixels().mergedAlpha), file.header.depth,
                   farLevels);
}

}  // namespace typhalor::composite
