#pragma once

#include <memory>
#include <string>
#include <vector>

#include "composite/screen.h"
#include "core/byte_sink.h"

namespace typhalor::composite {

// Writes a PNG (libpng) a band of rows at a time, so that a large document never has to be
// held whole: 8-bit RGBA, or RGB when `opaque`.
class PngWriter {
public:
    PngWriter(ByteSink& sink, std::int32_t width, std::int32_t height, bool opaque);
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // The next rows, `width` pixels each.
    void write(const Rgba8& rows);
    // After the last row.
    void finish();

    struct State;  // libpng's, defined where it is used

private:
    std::unique_ptr<State> state_;
};

std::vector<std::uint8_t> encodePng(const Rgba8& image, bool opaque);
// Decodes a PNG into 8-bit RGBA (tests and comparisons). Raises FormatError for data that is
// no PNG.
Rgba8 decodePng(const std::vector<std::uint8_t>& png);

}  // namespace typhalor::composite
