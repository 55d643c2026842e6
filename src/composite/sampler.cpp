#include "composite/sampler.h"

#include <algorithm>
#include <cmath>

#include "composite/colour.h"
#include "composite/merged_image.h"

namespace typhalor::composite {

Sampler::Sampler(ByteSource& source, const psd::PsdFile& file, std::int32_t width,
                 std::int32_t height, int maxGrid)
    : source_(source),
      file_(file),
      merged_(source, file),
      width_(width),
      height_(height),
      n_(colourChannelsOf(file.header.mode, file.header.channels)) {
    const double scale = double(width) / file.header.width;
    grid_ = std::clamp(int(std::ceil(1.0 / scale)), 1, maxGrid);
    row_.resize(std::size_t(merged_.channelFormat().rowBytes()));
}

void Sampler::rows(std::int32_t top, std::int32_t bottom, Rgba8& out,
                   const std::vector<const Image*>& overlays) {
    const auto W = std::int32_t(file_.header.width), H = std::int32_t(file_.header.height);
    Image line(Rect{0, 0, 1, W}, n_);
    std::vector<double> sum(std::size_t(width_) * 3);
    for (std::int32_t py = top; py < bottom; ++py) {
        std::fill(sum.begin(), sum.end(), 0.0);
        for (int k = 0; k < grid_; ++k) {
            const auto y = std::min(H - 1, std::int32_t((py + (k + 0.5) / grid_) * H / height_));
            readLine(y, line, overlays);
            const Rgba8 rgb = toRgba8(line, source_, file_);
            for (std::int32_t px = 0; px < width_; ++px)
                for (int j = 0; j < grid_; ++j) {
                    const auto x =
                        std::min(W - 1, std::int32_t((px + (j + 0.5) / grid_) * W / width_));
                    for (int c = 0; c < 3; ++c)
                        sum[std::size_t(px) * 3 + std::size_t(c)] +=
                            rgb.pixels[std::size_t(x) * 4 + std::size_t(c)];
                }
        }
        std::uint8_t* o = out.pixels.data() + std::size_t(py) * std::size_t(width_) * 4;
        for (std::int32_t px = 0; px < width_; ++px, o += 4) {
            for (int c = 0; c < 3; ++c)
                o[c] = std::uint8_t(
                    std::lround(sum[std::size_t(px) * 3 + std::size_t(c)] / (grid_ * grid_)));
            o[3] = 255;
        }
    }
}

std::pair<std::int32_t, std::int32_t> Sampler::rowsCovering(const Rect& r) const {
    const double s = double(height_) / file_.header.height;
    return {std::max(0, std::int32_t(std::floor(r.top * s)) - 1),
            std::min(height_, std::int32_t(std::ceil(r.bottom * s)) + 1)};
}

void Sampler::readLine(std::int32_t y, Image& line, const std::vector<const Image*>& overlays) {
    const Rect row{y, 0, y + 1, std::int32_t(file_.header.width)};
    for (int c = 0; c < n_; ++c)
        readMergedChannel(merged_, c, row, file_.header.depth, line.row(0) + c, 0,
                          std::size_t(line.stride()), row_);
    float* a = line.data().data() + n_;
    for (std::uint32_t x = 0; x < file_.header.width; ++x, a += line.stride()) *a = 1.0f;
    for (const Image* overlay : overlays) {
        const Rect& r = overlay->rect();
        if (y < r.top || y >= r.bottom) continue;
        for (std::int32_t x = r.left; x < r.right; ++x)
            std::copy(overlay->at(x, y), overlay->at(x, y) + n_, line.at(x, 0));
    }
}

}  // namespace typhalor::composite
