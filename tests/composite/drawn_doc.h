#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "composite/compositor.h"
#include "doc_builder.h"
#include "psd/psd_file.h"

// A built test document read back and drawn by the compositor, for the compositor's tests.
namespace typhalor::testing {

struct Drawn {
    std::string bytes;
    std::unique_ptr<MemorySource> source;
    psd::PsdFile file;
    std::unique_ptr<composite::Compositor> compositor;
    composite::Image image;  // the whole document, once drawn
};

// The document read and its compositor made, nothing drawn yet.
inline std::unique_ptr<Drawn> load(const TestDoc& doc) {
    auto d = std::make_unique<Drawn>();
    d->bytes = doc.build();
    d->source = std::make_unique<MemorySource>(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(d->bytes.data()), d->bytes.size()));
    d->file = psd::readPsd(*d->source);
    d->compositor = std::make_unique<composite::Compositor>(*d->source, d->file);
    return d;
}

// The whole document drawn.
inline std::unique_ptr<Drawn> draw(const TestDoc& doc) {
    auto d = load(doc);
    d->image = d->compositor->composite(d->compositor->documentRect());
    return d;
}

// RGBA of a pixel in 0..255.
using Px = std::array<int, 4>;
inline Px px(const composite::Image& img, int x, int y) {
    const float* p = img.at(x, y);
    return {int(std::lround(p[0] * 255)), int(std::lround(p[1] * 255)),
            int(std::lround(p[2] * 255)), int(std::lround(p[3] * 255))};
}

}  // namespace typhalor::testing
