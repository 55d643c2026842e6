/*
 * Downsamples the merged composite image to a width_ by height_ RGBA8 image by box-averaging a
 * grid_ by grid_ lattice of point samples for each output pixel. rows() either converts whole
 * source lines through toRgba8 in floats or, for 8-bit RGB, grayscale and CMYK, takes
 * rowsInBytes(), which builds an interleaved byte line in rgb_ from the per-channel rows in
 * planes_. Both read the same source rows and columns, and overlay images replace source pixels on
 * the rows they span before averaging. rowsCovering() maps a source rectangle to the output rows
 * those reads affect.
 */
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
    // The grid has enough samples per axis to reach about every source pixel when shrinking. For
    // example, 2000 source columns into 500 give a scale of 0.25 and a grid of 4, so each output
    // pixel averages 16 samples; enlarging gives a grid of 1.
    const double scale = double(width) / file.header.width;
    grid_ = std::clamp(int(std::ceil(1.0 / scale)), 1, maxGrid);
    row_.resize(std::size_t(merged_.channelFormat().rowBytes()));
    const psd::ColorMode mode = file.header.mode;
    // The byte path is taken only when each colour channel is an 8-bit sample of a mode
    // readRgbLine interleaves itself; other depths and modes go through toRgba8.
    bytes_ = file.header.depth == 8 && ((mode == psd::ColorMode::RGB && n_ == 3) ||
                                        (mode == psd::ColorMode::Grayscale && n_ == 1) ||
                                        (mode == psd::ColorMode::CMYK && n_ == 4));
    if (bytes_) {
        // planes_ holds one row buffer per colour channel and rgb_ one interleaved RGB row of the
        // full source width.
        planes_.assign(std::size_t(n_), std::vector<std::uint8_t>(row_.size()));
        rgb_.resize(std::size_t(file.header.width) * 3);
    }
}

void Sampler::rows(std::int32_t top, std::int32_t bottom, Rgba8& out,
                   const std::vector<const Image*>& overlays) {
    if (bytes_) return rowsInBytes(top, bottom, out, overlays);
    const auto W = std::int32_t(file_.header.width), H = std::int32_t(file_.header.height);
    Image line(Rect{0, 0, 1, W}, n_);
    std::vector<double> sum(std::size_t(width_) * 3);
    for (std::int32_t py = top; py < bottom; ++py) {
        std::fill(sum.begin(), sum.end(), 0.0);
        for (int k = 0; k < grid_; ++k) {
            // Sample k of row py sits at the centre of its sub-row, (py + (k + 0.5) / grid_) * H /
            // height_, clamped to the last source row.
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
        // Output row py starts at py * width_ * 4, so out must already hold height_ rows of width_
        // RGBA pixels.
        std::uint8_t* o = out.pixels.data() + std::size_t(py) * std::size_t(width_) * 4;
        for (std::int32_t px = 0; px < width_; ++px, o += 4) {
            for (int c = 0; c < 3; ++c)
                o[c] = std::uint8_t(
                    std::lround(sum[std::size_t(px) * 3 + std::size_t(c)] / (grid_ * grid_)));
            o[3] = 255;
        }
    }
}

void Sampler::rowsInBytes(std::int32_t top, std::int32_t bottom, Rgba8& out,
                          const std::vector<const Image*>& overlays) {
    // The same samples as the general path takes, each a whole level there too (an 8-bit
    // sample converts to itself, CMYK's product rounds the same: it never lies half-way), so
    // the sums and their rounding match it exactly.
    const auto W = std::int32_t(file_.header.width), H = std::int32_t(file_.header.height);
    // Source columns are worked out once for every output pixel and sub-column, in the order the
    // summing loop walks them.
    std::vector<std::int32_t> xs(std::size_t(width_) * std::size_t(grid_));
    for (std::int32_t px = 0; px < width_; ++px)
        for (int j = 0; j < grid_; ++j)
            xs[std::size_t(px) * std::size_t(grid_) + std::size_t(j)] =
                std::min(W - 1, std::int32_t((px + (j + 0.5) / grid_) * W / width_));
    std::vector<std::uint32_t> sum(std::size_t(width_) * 3);
    const auto cells = std::uint32_t(grid_ * grid_);
    for (std::int32_t py = top; py < bottom; ++py) {
        std::fill(sum.begin(), sum.end(), 0u);
        for (int k = 0; k < grid_; ++k) {
            const auto y = std::min(H - 1, std::int32_t((py + (k + 0.5) / grid_) * H / height_));
            readRgbLine(y, overlays);
            const std::int32_t* x = xs.data();
            std::uint32_t* s = sum.data();
            for (std::int32_t px = 0; px < width_; ++px, s += 3)
                for (int j = 0; j < grid_; ++j, ++x) {
                    const std::uint8_t* p = rgb_.data() + std::size_t(*x) * 3;
                    s[0] += p[0];
                    s[1] += p[1];
                    s[2] += p[2];
                }
        }
        // Rounded half up, as lround rounds these non-negative means.
        std::uint8_t* o = out.pixels.data() + std::size_t(py) * std::size_t(width_) * 4;
        // (2 * sum + cells) / (2 * cells) is floor(sum / cells + 0.5): with 4 cells, a sum of 5
        // gives 1 and a sum of 6 gives 2.
        for (std::int32_t px = 0; px < width_; ++px, o += 4) {
            for (int c = 0; c < 3; ++c)
                o[c] = std::uint8_t((2 * sum[std::size_t(px) * 3 + std::size_t(c)] + cells) /
                                    (2 * cells));
            o[3] = 255;
        }
    }
}

void Sampler::readRgbLine(std::int32_t y, const std::vector<const Image*>& overlays) {
    const std::size_t W = file_.header.width;
    // Channel c is read as its own row, so planes_ must hold n_ buffers, which the constructor
    // gives on the byte path.
    for (int c = 0; c < n_; ++c)
        merged_.readRow(std::uint16_t(c), std::uint32_t(y), planes_[std::size_t(c)]);
    std::uint8_t* o = rgb_.data();
    switch (file_.header.mode) {
        case psd::ColorMode::RGB: {
            const std::uint8_t *r = planes_[0].data(), *g = planes_[1].data(),
                               *b = planes_[2].data();
            for (std::size_t x = 0; x < W; ++x, o += 3) {
                o[0] = r[x];
                o[1] = g[x];
                o[2] = b[x];
            }
            break;
        }
        case psd::ColorMode::CMYK: {
            // Stored inverted (255 is no ink): each of R, G, B is its channel times K.
            const std::uint8_t* k = planes_[3].data();
            // For example, a channel at 255 with K at 128 gives (32640 + 127) / 255 = 128.
            for (std::size_t x = 0; x < W; ++x, o += 3)
                for (std::size_t c = 0; c < 3; ++c)
                    o[c] = std::uint8_t((unsigned(planes_[c][x]) * k[x] + 127) / 255);
            break;
        }
        default: {
            const std::uint8_t* v = planes_[0].data();
            for (std::size_t x = 0; x < W; ++x, o += 3) o[0] = o[1] = o[2] = v[x];
            break;
        }
    }
    // Overlays are applied in order, so a later one overwrites an earlier one where they overlap,
    // and each row goes through toRgba8 like the general path.
    for (const Image* overlay : overlays) {
        const Rect& r = overlay->rect();
        if (y < r.top || y >= r.bottom || r.empty()) continue;
        Image part(Rect{y, r.left, y + 1, r.right}, n_);
        std::copy(overlay->row(y), overlay->row(y) + r.width() * overlay->stride(), part.row(y));
        const Rgba8 rgb = toRgba8(part, source_, file_);
        for (std::int32_t x = 0; x < rgb.width; ++x)
            std::copy_n(rgb.pixels.data() + std::size_t(x) * 4, 3,
                        rgb_.data() + std::size_t(r.left + x) * 3);
    }
}

std::pair<std::int32_t, std::int32_t> Sampler::rowsCovering(const Rect& r) const {
    // The output rows are widened by one row on each side and clamped to the image. With 400
    // source rows into 100, source rows 10 to 50 give output rows 1 to 14.
    const double s = double(height_) / file_.header.height;
    return {std::max(0, std::int32_t(std::floor(r.top * s)) - 1),
            std::min(height_, std::int32_t(std::ceil(r.bottom * s)) + 1)};
}

void Sampler::readLine(std::int32_t y, Image& line, const std::vector<const Image*>& overlays) {
    const Rect row{y, 0, y + 1, std::int32_t(file_.header.width)};
    for (int c = 0; c < n_; ++c)
        readMergedChannel(merged_, c, row, file_.header.depth, line.row(0) + c, 0,
                          std::size_t(line.stride()), row_);
    // The slot after the n_ colour values of each pixel is set to 1, so every source pixel is
    // treated as opaque.
    float* a = line.data().data() + n_;
    for (std::uint32_t x = 0; x < file_.header.width; ++x, a += line.stride()) *a = 1.0f;
    // Overlay pixels replace only the n_ colour values, leaving the alpha at 1.
    for (const Image* overlay : overlays) {
        const Rect& r = overlay->rect();
        if (y < r.top || y >= r.bottom) continue;
        for (std::int32_t x = r.left; x < r.right; ++x)
            std::copy(overlay->at(x, y), overlay->at(x, y) + n_, line.at(x, 0));
    }
}

}  // namespace typhalor::composite
