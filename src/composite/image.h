#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

#include "psd/layer_pixels.h"
#include "psd/samples.h"

// Pixels as the compositor works on them.
namespace typhalor::composite {

using psd::Rect;

// The samples of files, read and written as the PSD library does.
using psd::putStoredSample;
using psd::putStoredSamples;
using psd::storedSample;
using psd::storedSamples;

Rect intersect(const Rect& a, const Rect& b);
Rect unite(const Rect& a, const Rect& b);
Rect inflate(const Rect& r, std::int32_t by);

// An allocator whose elements made without a value are left unset (floats not zeroed): for
// images whose every sample is written before it is read.
template <class T>
struct UnsetAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// An image in the document's colour space: `channels` colour values and an alpha for each
// pixel, as floats, the colour not premultiplied. Samples of 8 and 16 bits are mapped to 0..1;
// 32-bit documents keep their linear values, which may exceed 1. CMYK values are as the file
// stores them (1 = no ink), so that the blend modes darken and lighten as they do in RGB.
class Image {
public:
    using Samples = std::vector<float, UnsetAllocator<float>>;

    Image() = default;
    Image(const Rect& rect, int channels);  // every pixel transparent black
    // An image whose samples are left unset: the caller writes every one before any is read.
    static Image unset(const Rect& rect, int channels);

    const Rect& rect() const { return rect_; }
    int channels() const { return channels_; }  // colour channels; alpha comes after them
    int stride() const { return channels_ + 1; }
    std::int64_t width() const { return rect_.width(); }
    std::int64_t height() const { return rect_.height(); }
    bool empty() const { return rect_.empty(); }

    // The pixel at document coordinates (x, y), which must lie inside rect().
    float* at(std::int32_t x, std::int32_t y) {
        return data_.data() +
               ((std::size_t(y - rect_.top) * std::size_t(width())) + std::size_t(x - rect_.left)) *
                   std::size_t(stride());
    }
    const float* at(std::int32_t x, std::int32_t y) const {
        return const_cast<Image*>(this)->at(x, y);
    }
    // Row y (document coordinates), width() pixels.
    float* row(std::int32_t y) { return at(rect_.left, y); }
    const float* row(std::int32_t y) const { return at(rect_.left, y); }
    Samples& data() { return data_; }
    const Samples& data() const { return data_; }

    // Every pixel's colour and alpha.
    void fill(std::span<const float> colour, float alpha);

private:
    Rect rect_;
    int channels_ = 0;
    Samples data_;
};

// A coverage plane (alpha, mask, shape), 0..1 per pixel, zero outside its rect unless
// `outside` says otherwise (a mask's default colour).
class Plane {
public:
    Plane() = default;
    Plane(const Rect& rect, float outside = 0.0f, float initial = 0.0f);

    const Rect& rect() const { return rect_; }
    float outside() const { return outside_; }
    float value(std::int32_t x, std::int32_t y) const {
        if (x < rect_.left || x >= rect_.right || y < rect_.top || y >= rect_.bottom)
            return outside_;
        return data_[std::size_t(y - rect_.top) * std::size_t(rect_.width()) +
                     std::size_t(x - rect_.left)];
    }
    float* row(std::int32_t y) {
        return data_.data() + std::size_t(y - rect_.top) * std::size_t(rect_.width());
    }
    const float* row(std::int32_t y) const { return const_cast<Plane*>(this)->row(y); }
    std::vector<float>& data() { return data_; }
    const std::vector<float>& data() const { return data_; }

private:
    Rect rect_;
    float outside_ = 0.0f;
    std::vector<float> data_;
};

}  // namespace typhalor::composite
