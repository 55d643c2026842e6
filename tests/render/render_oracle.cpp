// Draws every text layer of the fixtures and compares it with the pixels Photoshop stored:
// prints a Markdown table (per layer: fonts, faces drawn instead, ink box differences, ink
// overlap, ink amount and width against Photoshop's) and, with --png DIR, one picture per layer:
// Photoshop's ink in red, ours in green, both in yellow, four times enlarged.
//
// Usage: render_oracle [--croscore] [--png DIR] FIXTURES_DIR
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "oracle.h"

using namespace typhalor;

namespace {

// Writes 8-bit RGB rows; a failure leaves no picture, which the report does not depend on.
void savePng(const std::string& path, png_uint_32 w, png_uint_32 h,
             const std::vector<png_byte>& rgb) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < h; ++y)
        png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * w * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Photoshop's alpha in red, ours in green, four times enlarged.
void writePng(const std::string& path, const testing::AlphaPlane& stored,
              const testing::AlphaPlane& drawn) {
    psd::Rect all = stored.rect;
    if (!drawn.rect.empty())
        all = {std::min(all.top, drawn.rect.top), std::min(all.left, drawn.rect.left),
               std::max(all.bottom, drawn.rect.bottom), std::max(all.right, drawn.rect.right)};
    constexpr int Zoom = 4, Margin = 2;
    const auto w = static_cast<png_uint_32>((all.width() + 2 * Margin) * Zoom);
    const auto h = static_cast<png_uint_32>((all.height() + 2 * Margin) * Zoom);
    std::vector<png_byte> rgb(static_cast<std::size_t>(w) * h * 3, 0);
    for (png_uint_32 y = 0; y < h; ++y)
        for (png_uint_32 x = 0; x < w; ++x) {
            const std::int64_t dx = all.left - Margin + x / Zoom, dy = all.top - Margin + y / Zoom;
            const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
            rgb[i] = stored.at(dx, dy);
            rgb[i + 1] = drawn.at(dx, dy);
        }
    savePng(path, w, h, rgb);
}

}  // namespace

int main(int argc, char** argv) {
    auto faces = render::SubstituteFaces::Liberation;
    std::string pngDir, fixtures;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--croscore")
            faces = render::SubstituteFaces::Croscore;
        else if (a == "--png" && i + 1 < argc)
            pngDir = argv[++i];
        else
            fixtures = a;
    }
    if (fixtures.empty()) {
        std::fprintf(stderr, "usage: %s [--croscore] [--png DIR] FIXTURES_DIR\n", argv[0]);
        return 2;
    }
    const auto rows = testing::compareWithPhotoshop(fixtures, faces);
    std::printf(
        "| file | layer | font | drawn with | anti-alias | ink box diff (l, t, r, b) | "
        "overlap | ink | width |\n|---|---|---|---|---|---|---|---|---|\n");
    std::vector<double> overlaps;
    int n = 0;
    for (const auto& r : rows) {
        std::string name = r.layer;
        std::replace(name.begin(), name.end(), '|', '/');
        if (r.drawnOk()) {
            std::printf("| %s | %s | %s | %s | %s | %+d, %+d, %+d, %+d | %.3f | %+.1f %% | %+d |\n",
                        r.file.c_str(), name.c_str(), r.fonts.c_str(),
                        r.substitute.empty() ? "(itself)" : r.substitute.c_str(),
                        r.antiAlias.c_str(), r.diff[0], r.diff[1], r.diff[2], r.diff[3], r.overlap,
                        100 * r.inkDifference(), r.widthDifference());
            overlaps.push_back(r.overlap);
        } else {
            std::printf("| %s | %s | %s | - | %s | not drawn: %s | - | - | - |\n", r.file.c_str(),
                        name.c_str(), r.fonts.c_str(), r.antiAlias.c_str(), r.refusal.c_str());
        }
        if (!pngDir.empty())
            writePng(pngDir + "/" + std::to_string(n) + "-" + r.file + ".png", r.stored, r.drawn);
        ++n;
    }
    if (!overlaps.empty()) {
        std::sort(overlaps.begin(), overlaps.end());
        const std::size_t m = overlaps.size();
        const double median = m % 2 ? overlaps[m / 2] : (overlaps[m / 2 - 1] + overlaps[m / 2]) / 2;
        std::printf("\nDrawn: %zu layers; overlap min %.3f, median %.3f, max %.3f\n", m,
                    overlaps.front(), median, overlaps.back());
    }
    return 0;
}
