/*
 * Provides rectangle arithmetic and the storage behind Image and Plane. intersect, unite and
 * inflate turn empty inputs and results into the default Rect or pass them through unchanged. The
 * constructors size their float buffers through pixelsOf, which rejects areas over 2^31 pixels
 * with an OutOfMemory RuntimeError. An Image stores channels + 1 interleaved floats per pixel with
 * alpha last; a Plane stores one float per pixel.
 */
#include "composite/image.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

#include "core/runtime_error.h"

namespace typhalor::composite {

Rect intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
           std::min(a.right, b.right)};
    // Disjoint rectangles give the default empty Rect rather than an inverted one.
    if (r.empty()) return {};
    return r;
}

Rect unite(const Rect& a, const Rect& b) {
    // An empty rectangle adds nothing, wherever it lies.
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.top, b.top), std::min(a.left, b.left), std::max(a.bottom, b.bottom),
            std::max(a.right, b.right)};
}

Rect inflate(const Rect& r, std::int32_t by) {
    if (r.empty()) return r;
    // Rectangles come from files: saturate rather than overflow.
    const auto sat = [](std::int64_t v) {
        // Edges clamped to half the int32 range keep any width or height between them within
        // int32.
        return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
    };
    return {sat(std::int64_t{r.top} - by), sat(std::int64_t{r.left} - by),
            sat(std::int64_t{r.bottom} + by), sat(std::int64_t{r.right} + by)};
}

namespace {

// Images are bounded by what the compositor is asked for (a region of the document, a layer's
// rectangle with its effects); a larger request is a fault of the caller, not of the file.
constexpr std::int64_t MaxPixels = std::int64_t{1} << 31;

std::size_t pixelsOf(const Rect& r) {
    if (r.empty()) return 0;
    // The size is checked before allocating, so an oversized request fails with a message that
    // names its dimensions.
    if (r.width() * r.height() > MaxPixels)
        throw RuntimeError(err::OutOfMemory, "Out of memory: an image of " +
                                                 std::to_string(r.width()) + " x " +
                                                 std::to_string(r.height()) + " pixels");
    return std::size_t(r.width()) * std::size_t(r.height());
}

}  // namespace

Image::Image(const Rect& rect, int channels)
    : rect_(rect.empty() ? Rect{} : rect),
      channels_(channels),
      data_(pixelsOf(rect) * std::size_t(channels + 1), 0.0f) {}

Image Image::unset(const Rect& rect, int channels) {
    Image img;
    img.rect_ = rect.empty() ? Rect{} : rect;
    img.channels_ = channels;
    // With UnsetAllocator, resize leaves the floats unwritten, unlike the constructor's zero fill.
    img.data_.resize(pixelsOf(rect) * std::size_t(channels + 1));
    return img;
}

void Image::fill(std::span<const float> colour, float alpha) {
    const int s = stride();
    for (std::size_t i = 0; i < data_.size(); i += std::size_t(s)) {
        // colour must hold at least channels() values.
        for (int c = 0; c < channels_; ++c) data_[i + std::size_t(c)] = colour[std::size_t(c)];
        data_[i + std::size_t(channels_)] = alpha;
    }
}

Plane::Plane(const Rect& rect, float outside, float initial)
    : rect_(rect.empty() ? Rect{} : rect), outside_(outside), data_(pixelsOf(rect), initial) {}

}  // namespace typhalor::composite
