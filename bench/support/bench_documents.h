#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "psd/merged_rewrite.h"
#include "psd/text_raster.h"

namespace typhalor::bench {

// What users' documents have beyond the bare layers.
struct DocumentKind {
    // A thumbnail (resource 1036, a JPEG of Photoshop's size), which a drawn change renews.
    bool thumbnail = false;
    // Text layers with their pixels (text.psd's, as Photoshop drew them) and the stroke and drop
    // shadow of masks.psd's header ('lfx2' copied), over a merged image that is our own drawing
    // of the layers, so that a drawn change mends it as it mends Photoshop's.
    bool effects = false;
};

// Writes a PSD document of side x side pixels: `pixelLayers` full-canvas raw RGBA layers, a
// raw merged image and `textLayers` text layers whose type tool data is taken from the
// text.psd fixture. The file streams out in chunks, so documents of any size are cheap to make
// (a document with effects is drawn once in memory for its merged image: small ones only).
void generateDocument(const std::filesystem::path& path, std::uint32_t side, int pixelLayers,
                      int textLayers, DocumentKind kind = {});

// The size generateDocument gives for these parameters, within a few kilobytes.
std::uint64_t approximateDocumentSize(std::uint32_t side, int pixelLayers);

// Gives every text layer of a document a new font, size and colour through the built-in
// editor's automation objects, with the program's own layer walk, and saves it as `to`.
// With a rasterizer the changed layers are drawn anew, in `font`; with a rewriter too, the
// merged image and the thumbnail are drawn again where they changed.
void changeAllText(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::shared_ptr<psd::TextRasterizer> rasterizer = nullptr,
                   const std::string& font = "TimesNewRomanPSMT",
                   std::shared_ptr<psd::MergedImageRewriter> rewriter = nullptr);

// Reads `from` and writes it to `to` in 1 MiB chunks, then fsync: the physical limit for
// producing a changed copy, which the editor's benchmarks compare with.
void durableCopy(const std::filesystem::path& from, const std::filesystem::path& to);

// The middle value of a few timings.
double median(std::vector<double> values);

// Runs f in a child process; its wall time and peak resident memory.
struct Measure {
    double seconds;
    long maxRssKb;
    double cpuSeconds = 0;  // user + system time of the child: far less noisy under load
};
Measure inChild(const std::function<void()>& f);
// Runs a program with arguments in a child process (no shell); exits on failure.
Measure runProgram(const std::vector<std::string>& argv);

}  // namespace typhalor::bench
