#include "composite/png.h"

#include <csetjmp>
#include <cstring>
#include <exception>
#include <utility>

#include "core/byte_reader.h"
#include "core/runtime_error.h"

#ifndef TYPHALOR_NO_PNG
#include <png.h>
#endif

namespace typhalor::composite {

#ifndef TYPHALOR_NO_PNG

namespace {

void onError(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    *text = message;
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

}  // namespace

struct PngWriter::State {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ByteSink* sink = nullptr;
    std::string error;
    // What the sink raised: kept here while libpng's own error path (png_error, a longjmp)
    // takes the write back out of libpng's C frames, which no exception may cross, and raised
    // again once the write is back in its entry point.
    std::exception_ptr sinkError;
    std::int32_t width = 0, height = 0, rows = 0;
    bool opaque = false;
    std::vector<std::uint8_t> row;
    ~State() {
        if (png) png_destroy_write_struct(&png, &info);
    }
};

namespace {

void toSink(png_structp p, png_bytep data, png_size_t n) {
    auto* s = static_cast<PngWriter::State*>(png_get_io_ptr(p));
    try {
        s->sink->write(data, n);
    } catch (...) {
        s->sinkError = std::current_exception();
        png_error(p, "the output could not be written");
    }
}

}  // namespace

// libpng reports errors by longjmp; each entry point sets its own jump target and turns the
// jump into an exception once it is back in its own frame: the sink's own error where the
// sink failed, else libpng's. No C++ object with a destructor is created between setjmp and
// the calls that may jump.
#define TYPHALOR_PNG_GUARD(s)                                                        \
    if (setjmp(png_jmpbuf((s).png))) {                                               \
        if ((s).sinkError) std::rethrow_exception(std::exchange((s).sinkError, {})); \
        throw RuntimeError(err::InternalError, "PNG encoding failed: " + (s).error); \
    }

PngWriter::PngWriter(ByteSink& sink, std::int32_t width, std::int32_t height, bool opaque)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.width = width;
    s.height = height;
    s.opaque = opaque;
    s.sink = &sink;
    s.row.resize(std::size_t(width) * 4);
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.error, onError, onWarning);
    s.info = s.png ? png_create_info_struct(s.png) : nullptr;
    if (!s.png || !s.info) throw RuntimeError(err::OutOfMemory, "Out of memory writing a PNG");
    TYPHALOR_PNG_GUARD(s)
    png_set_write_fn(s.png, &s, toSink, nullptr);
    png_set_IHDR(s.png, s.info, png_uint_32(width), png_uint_32(height), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(s.png, s.info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_compression_level(s.png, 6);
    png_write_info(s.png, s.info);
}

PngWriter::~PngWriter() = default;

void PngWriter::write(const Rgba8& rows) {
    State& s = *state_;
    if (rows.width != s.width || s.rows + rows.height > s.height)
        throw RuntimeError(err::InvalidProcedureCall, "PNG rows of the wrong size");
    const std::size_t stride = std::size_t(s.width) * 4;
    TYPHALOR_PNG_GUARD(s)
    for (std::int32_t y = 0; y < rows.height; ++y) {
        const std::uint8_t* src = rows.pixels.data() + std::size_t(y) * stride;
        if (s.opaque) {
            for (std::int32_t x = 0; x < s.width; ++x)
                std::memcpy(&s.row[std::size_t(x) * 3], src + std::size_t(x) * 4, 3);
        } else {
            std::memcpy(s.row.data(), src, stride);
        }
        png_write_row(s.png, s.row.data());
    }
    s.rows += rows.height;
}

void PngWriter::finish() {
    State& s = *state_;
    if (s.rows != s.height)
        throw RuntimeError(err::InvalidProcedureCall, "PNG finished before its last row");
    TYPHALOR_PNG_GUARD(s)
    png_write_end(s.png, s.info);
}

std::vector<std::uint8_t> encodePng(const Rgba8& image, bool opaque) {
    MemorySink sink;
    PngWriter w(sink, image.width, image.height, opaque);
    w.write(image);
    w.finish();
    return sink.data();
}

Rgba8 decodePng(const std::vector<std::uint8_t>& data) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size()))
        throw FormatError(std::string("not a PNG: ") + img.message);
    img.format = PNG_FORMAT_RGBA;
    Rgba8 out;
    out.width = std::int32_t(img.width);
    out.height = std::int32_t(img.height);
    out.pixels.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&img);
        throw FormatError(std::string("PNG data is damaged: ") + img.message);
    }
    return out;
}

#else

struct PngWriter::State {};

PngWriter::PngWriter(ByteSink&, std::int32_t, std::int32_t, bool) {
    throw RuntimeError(err::InvalidProcedureCall,
                       "PNG output is not available in this build (built without libpng)");
}
PngWriter::~PngWriter() = default;
void PngWriter::write(const Rgba8&) {}
void PngWriter::finish() {}

std::vector<std::uint8_t> encodePng(const Rgba8&, bool) {
    throw RuntimeError(err::InvalidProcedureCall,
                       "PNG output is not available in this build (built without libpng)");
}

Rgba8 decodePng(const std::vector<std::uint8_t>&) {
    throw RuntimeError(err::InvalidProcedureCall,
                       "PNG input is not available in this build (built without libpng)");
}

#endif

}  // namespace typhalor::composite
