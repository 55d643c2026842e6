// Generates a document of several hundred MB (full-canvas raw pixel layers plus a dozen text
// layers whose type tool data is taken from a real fixture at run time), then compares:
//   copy  - reading the file and writing it to a new file in the same folder, flushed;
//   edit  - the built-in editor through its automation objects: Open, set font, size and
//           colour of every text layer, saveas into the same folder (checked, atomic,
//           flushed), Close;
//   draw  - the same with the text layers drawn anew (Liberation Serif, the renderer reading
//           the installed fonts as the command line does).
// Each runs in a child process so that its peak resident memory is its own. Then the save's
// two checks are timed apart: the read of the planned document and the read-back.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_documents.h"
#include "psd/document.h"
#include "render/text_renderer.h"

namespace {

using namespace typhalor;

using bench::changeAllText;
using bench::inChild;
using bench::Measure;
using bench::median;

constexpr int Rounds = 5;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 400;
    // Pixel layers of side x side x 4 channels; the merged image adds 3 planes more.
    const std::uint32_t side = 4096;
    const int pixelLayers =
        std::max(1, static_cast<int>((megabytes * 1048576.0) / (4.0 * side * side)) - 1);
    const std::filesystem::path source = dir / "typhalor-bench-source.psd";
    const std::filesystem::path copy = dir / "typhalor-bench-copy.psd";
    const std::filesystem::path edited = dir / "typhalor-bench-edited.psd";
    bench::generateDocument(source, side, pixelLayers, 12);
    const double size = static_cast<double>(std::filesystem::file_size(source));

    std::vector<double> copies, edits, draws, copyCpu, editCpu, drawCpu;
    long copyRss = 0, editRss = 0, drawRss = 0;
    const std::filesystem::path drawn = dir / "typhalor-bench-drawn.psd";
    // Each operation writes a new file and starts with no dirty data pending, so that
    // neither pays for freeing the previous round's output or for the other's write-back.
    auto fresh = [](const std::filesystem::path& target) {
        std::filesystem::remove(target);
        ::sync();
    };
    for (int round = 0; round < Rounds; ++round) {
        fresh(copy);
        const Measure c = inChild([&] { bench::durableCopy(source, copy); });
        fresh(edited);
        const Measure e = inChild([&] { changeAllText(source, edited); });
        fresh(drawn);
        const Measure d = inChild([&] {
            changeAllText(source, drawn, render::installedFontsRenderer(), "LiberationSerif");
        });
        copies.push_back(c.seconds);
        edits.push_back(e.seconds);
        draws.push_back(d.seconds);
        copyCpu.push_back(c.cpuSeconds);
        editCpu.push_back(e.cpuSeconds);
        drawCpu.push_back(d.cpuSeconds);
        copyRss = std::max(copyRss, c.maxRssKb);
        editRss = std::max(editRss, e.maxRssKb);
        drawRss = std::max(drawRss, d.maxRssKb);
        std::printf(
            "round %d: copy %.3f s (cpu %.3f), change and save %.3f s (cpu %.3f), with drawing "
            "%.3f s (cpu %.3f)\n",
            round + 1, c.seconds, c.cpuSeconds, e.seconds, e.cpuSeconds, d.seconds, d.cpuSeconds);
    }
    const double copyTime = median(copies), editTime = median(edits), drawTime = median(draws);
    std::printf(
        "\n| document | copy (median of %d) | change all text + save (median) | ratio | peak RSS "
        "copy | peak RSS editor | editor RSS / file |\n",
        Rounds);
    std::printf("|---|---|---|---|---|---|---|\n");
    std::printf(
        "| %.0f MB, %d pixel layers + 12 text layers | %.3f s | %.3f s | %.2f | %.1f MB | %.1f MB "
        "| %.2f %% |\n",
        size / 1048576, pixelLayers, copyTime, editTime, editTime / copyTime, copyRss / 1024.0,
        editRss / 1024.0, 100.0 * editRss * 1024 / size);
    std::printf(
        "| the same, text layers drawn anew | %.3f s | %.3f s | %.2f | %.1f MB | %.1f MB | "
        "%.2f %% |\n",
        copyTime, drawTime, drawTime / copyTime, copyRss / 1024.0, drawRss / 1024.0,
        100.0 * drawRss * 1024 / size);
    // What the save's own checks cost, apart: reading the document as the save will leave it
    // (the source with the changes, read in place) before writing, and reading the written
    // file back (from the page cache, as right after the write).
    {
        const auto doc = psd::Document::open(source.string());
        for (std::size_t i = 0; i < doc->file().records.size(); ++i) {
            if (!doc->isText(i)) continue;
            psd::TextEdit e;
            e.fontPostScriptName = "TimesNewRomanPSMT";
            e.sizePoints = 24;
            e.color = psd::Rgb8{200, 10, 10};
            doc->edit(i, e);
        }
        std::vector<double> plans, readBacks;
        for (int round = 0; round < Rounds; ++round) {
            auto start = std::chrono::steady_clock::now();
            FileSource src(source.string());
            psd::SplicedSource planned(src, doc->changes());
            psd::readPsd(planned);
            plans.push_back(secondsSince(start));
            start = std::chrono::steady_clock::now();
            FileSource written(edited.string());
            doc->checkSaved(written);
            readBacks.push_back(secondsSince(start));
        }
        std::printf("save checks (median of %d): plan read %.2f ms, read-back %.2f ms\n", Rounds,
                    1000 * median(plans), 1000 * median(readBacks));
    }
    // The edited copy must read back: 12 text layers with the new font.
    const auto check = psd::Document::open(edited.string());
    int changed = 0;
    for (std::size_t i = 0; i < check->file().records.size(); ++i)
        if (check->isText(i) && check->text(i).runs.at(0).fontPostScriptName == "TimesNewRomanPSMT")
            ++changed;
    std::printf(
        "processor time (user + system, median): copy %.3f s, change and save %.3f s, "
        "with drawing %.3f s\n",
        median(copyCpu), median(editCpu), median(drawCpu));
    std::printf("text layers changed in the saved file: %d of 12\n", changed);
    // The drawn copy: every text layer's pixels drawn by the editor.
    const auto drawnDoc = psd::Document::open(drawn.string());
    int drawnLayers = 0;
    for (std::size_t i = 0; i < drawnDoc->file().records.size(); ++i)
        if (drawnDoc->isText(i) && drawnDoc->pixelsSource(i) == psd::TextPixelsSource::Typhalor)
            ++drawnLayers;
    std::printf("text layers drawn in the saved file: %d of 12\n", drawnLayers);
    for (const std::string& w : drawnDoc->warnings()) std::printf("warning: %s\n", w.c_str());
    if (!(argc > 3 && std::string(argv[3]) == "keep")) std::filesystem::remove(source);
    std::filesystem::remove(copy), std::filesystem::remove(edited), std::filesystem::remove(drawn);
    return changed == 12 && drawnLayers == 12 ? 0 : 1;
}
