#include "composite/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "core/runtime_error.h"

namespace typhalor::composite {
namespace {

// The library reports a failure by calling error_exit, which must not return: it jumps back
// to encodeJpeg with the message (no exception may cross the C library's frames).
// The encoder's state that the jump back must find: kept in memory the library writes through,
// never in the function's own variables.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
    unsigned char* out = nullptr;  // the encoded bytes (the library's malloc)
    unsigned long size = 0;
};

void failed(j_common_ptr info) {
    auto* e = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, e->message);
    std::longjmp(e->back, 1);
}

void quiet(j_common_ptr, int) {}

}  // namespace

std::vector<std::uint8_t> encodeJpeg(const std::vector<std::uint8_t>& rgb, int width, int height,
                                     int quality) {
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        rgb.size() != std::size_t(width) * std::size_t(height) * 3)
        throw RuntimeError(err::InvalidProcedureCall, "a JPEG of the wrong size");
    jpeg_compress_struct info{};
    ErrorManager error{};
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = failed;
    error.base.emit_message = quiet;
    if (setjmp(error.back)) {
        jpeg_destroy_compress(&info);
        std::free(error.out);
        throw RuntimeError(err::InvalidProcedureCall,
                           std::string("the thumbnail could not be encoded: ") + error.message);
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &error.out, &error.size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    // Full-resolution colour, as before: the thumbnail's text edges keep their colour.
    for (int c = 0; c < 3; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t(info.next_scanline) *
                                                             std::size_t(width) * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> result(error.out, error.out + error.size);
    jpeg_destroy_compress(&info);
    std::free(error.out);
    return result;
}

}  // namespace typhalor::composite
