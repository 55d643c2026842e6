// Generates the editor benchmark's document (full-canvas raw pixel layers, twelve text layers,
// a raw merged image) and compares, each in a child process after a sync:
//   copy    - reading the file and writing it to a new file in the same folder, flushed;
//   draw    - the editor's change of every text layer with the layers drawn anew by the text
//             renderer (Liberation Serif), saved atomically and flushed;
//   change  - the same with the merged image and the thumbnail drawn again where the text
//             changed (the full change as typhalor-cli makes it);
//   render  - typhalor-cli render to a PNG, against psd-tools' composite() of the same file
//             saved as a PNG (python3).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_documents.h"
#include "composite/merged_update.h"
#include "psd/document.h"
#include "render/text_renderer.h"

namespace {

using namespace typhalor;

constexpr int Rounds = 5;

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 255;
    const std::uint32_t side = 4096;
    const int pixelLayers = std::max(1, int(megabytes * 1048576.0 / (4.0 * side * side) + 0.5) - 1);
    const std::filesystem::path source = dir / "typhalor-composite-bench.psd";
    const std::filesystem::path copy = dir / "typhalor-composite-copy.psd";
    const std::filesystem::path changed = dir / "typhalor-composite-changed.psd";
    const std::filesystem::path drawn = dir / "typhalor-composite-drawn.psd";
    const std::filesystem::path ours = dir / "typhalor-composite-ours.png";
    const std::filesystem::path theirs = dir / "typhalor-composite-psd-tools.png";
    bench::generateDocument(source, side, pixelLayers, 12);
    const double size = double(std::filesystem::file_size(source));
    const auto fresh = [](const std::filesystem::path& target) {
        std::filesystem::remove(target);
        ::sync();
    };

    const auto renderer = render::installedFontsRenderer();
    const auto rewriter = std::make_shared<composite::CompositeMergedRewriter>();
    std::vector<double> copies, draws, changes, drawCpu, changeCpu;
    long copyRss = 0, drawRss = 0, changeRss = 0;
    for (int round = 0; round < Rounds; ++round) {
        fresh(copy);
        const bench::Measure c = bench::inChild([&] { bench::durableCopy(source, copy); });
        fresh(drawn);
        const bench::Measure d = bench::inChild(
            [&] { bench::changeAllText(source, drawn, renderer, "LiberationSerif"); });
        fresh(changed);
        const bench::Measure e = bench::inChild(
            [&] { bench::changeAllText(source, changed, renderer, "LiberationSerif", rewriter); });
        copies.push_back(c.seconds);
        draws.push_back(d.seconds);
        changes.push_back(e.seconds);
        drawCpu.push_back(d.cpuSeconds);
        changeCpu.push_back(e.cpuSeconds);
        copyRss = std::max(copyRss, c.maxRssKb);
        drawRss = std::max(drawRss, d.maxRssKb);
        changeRss = std::max(changeRss, e.maxRssKb);
        std::printf(
            "round %d: copy %.3f s, draw + save %.3f s, draw + merged image + save %.3f s\n",
            round + 1, c.seconds, d.seconds, e.seconds);
    }
    std::printf(
        "\n| document | durable copy (median of %d) | change, text drawn (median) | change, text "
        "and merged image drawn (median) | ratio to copy | peak RSS copy / drawn / merged |\n"
        "|---|---|---|---|---|---|\n",
        Rounds);
    std::printf(
        "| %.0f MB, %d pixel layers + 12 text layers | %.3f s | %.3f s | %.3f s | %.2f | "
        "%.1f / %.1f / %.1f MB |\n",
        size / 1048576, pixelLayers, bench::median(copies), bench::median(draws),
        bench::median(changes), bench::median(changes) / bench::median(copies), copyRss / 1024.0,
        drawRss / 1024.0, changeRss / 1024.0);
    std::printf("processor time (median): drawn %.3f s, with the merged image %.3f s\n",
                bench::median(drawCpu), bench::median(changeCpu));

    // The saved file's merged image shows the new text: the first row the text changed holds
    // the new colour somewhere.
    {
        FileSource back(changed.string()), old(source.string());
        const psd::PsdFile f = psd::readPsd(back), o = psd::readPsd(old);
        psd::MergedImage m(back, f), n(old, o);
        std::vector<std::uint8_t> a(std::size_t(m.channelFormat().rowBytes())), b(a.size());
        int rows = 0;
        for (std::uint32_t y = 0; y < f.header.height; ++y) {
            m.readRow(0, y, a);
            n.readRow(0, y, b);
            rows += a != b;
        }
        std::printf("merged image rows changed: %d of %u\n", rows, f.header.height);
    }

    // psd-tools cannot read the generated document's stand-in 'Txt2' block; the editor's
    // output, which drops that block, it reads.
    const std::filesystem::path readable = dir / "typhalor-composite-readable.psd";
    bench::changeAllText(source, readable);
    std::vector<double> renders, peers;
    long renderRss = 0, peerRss = 0;
    for (int round = 0; round < 3; ++round) {
        fresh(ours);
        const bench::Measure r =
            bench::runProgram({TYPHALOR_CLI, "render", readable.string(), "-o", ours.string()});
        fresh(theirs);
        const bench::Measure p =
            bench::runProgram({"/usr/bin/python3", "-c",
                               "import sys; from psd_tools import PSDImage; "
                               "PSDImage.open(sys.argv[1]).composite(force=True).save(sys.argv[2])",
                               readable.string(), theirs.string()});
        renders.push_back(r.seconds);
        peers.push_back(p.seconds);
        renderRss = std::max(renderRss, r.maxRssKb);
        peerRss = std::max(peerRss, p.maxRssKb);
        std::printf("round %d: render %.3f s, psd-tools %.3f s\n", round + 1, r.seconds, p.seconds);
    }
    std::printf(
        "\n| document | typhalor-cli render (median of 3) | psd-tools composite() + save "
        "(median) | ratio | peak RSS render | peak RSS psd-tools |\n|---|---|---|---|---|---|\n");
    std::printf("| %.0f MB | %.2f s | %.2f s | %.2f | %.0f MB | %.0f MB |\n", size / 1048576,
                bench::median(renders), bench::median(peers),
                bench::median(renders) / bench::median(peers), renderRss / 1024.0,
                peerRss / 1024.0);
    if (!(argc > 3 && std::string(argv[3]) == "keep")) std::filesystem::remove(source);
    for (const auto& p : {copy, changed, drawn, ours, theirs, readable}) std::filesystem::remove(p);
    return 0;
}
