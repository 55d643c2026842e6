// Generates the editor benchmark's document (full-canvas raw pixel layers, twelve text layers,
// a raw merged image) and compares, each in a child process after a sync:
//   copy    - reading the file and writing it to a new file in the same folder, flushed;
//   change  - every text layer's text edited (font, size, colour), each given new pixels as a
//             renderer would draw them (a 700 x 90 block of coverage; the renderer's own few
//             milliseconds a layer are not in this figure), the merged image drawn again in the
//             region they cover and the thumbnail with it, and the whole saved atomically and
//             flushed;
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
#include "psd/channel_codec.h"
#include "psd/document.h"
#include "psd/save.h"

namespace {

namespace fs = std::filesystem;
using namespace typhalor;

// The change with the merged image kept in step: the editor's splices and the rewriter's.
std::size_t changeAndRedraw(const fs::path& from, const fs::path& to) {
    auto doc = psd::Document::open(from.string());
    psd::TextEdit edit;
    edit.fontPostScriptName = "TimesNewRomanPSMT";
    edit.sizePoints = 24;
    edit.color = psd::Rgb8{200, 10, 10};
    std::vector<psd::RedrawnLayer> redrawn;
    const psd::PsdFile& file = doc->file();
    int n = 0;
    for (std::size_t i = 0; i < file.records.size(); ++i) {
        if (!doc->isText(i)) continue;
        doc->edit(i, edit);
        psd::RedrawnLayer l;
        l.record = i;
        l.rect = {200 + 300 * n, 300, 290 + 300 * n, 1000};
        ++n;
        const psd::PlaneFormat f{700, 90, 8, false};
        std::vector<std::uint8_t> coverage(f.planeBytes());
        for (std::size_t k = 0; k < coverage.size(); ++k)
            coverage[k] = std::uint8_t((k * 37 % 700) < 350 ? 255 : (k % 251));
        l.channels[-1] = psd::encodePlane(psd::Compression::Rle, f, coverage);
        for (std::int16_t c = 0; c < 3; ++c)
            l.channels[c] = psd::encodePlane(
                psd::Compression::Rle, f, std::vector<std::uint8_t>(f.planeBytes(), c ? 10 : 200));
        redrawn.push_back(std::move(l));
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<psd::Splice> splices = doc->changes();
    FileSource src(from.string());
    const auto t1 = std::chrono::steady_clock::now();
    composite::MergedUpdate u = composite::updateMergedImage(src, file, redrawn);
    const auto t2 = std::chrono::steady_clock::now();
    if (std::getenv("TYPHALOR_BENCH_PHASES"))
        std::fprintf(stderr, "changes %.3f s, merged update %.3f s (region %d x %d)\n",
                     std::chrono::duration<double>(t1 - t0).count(),
                     std::chrono::duration<double>(t2 - t1).count(), int(u.region.width()),
                     int(u.region.height()));
    if (!u.warnings.empty()) {
        std::fprintf(stderr, "%s\n", u.warnings.front().c_str());
        std::exit(1);
    }
    splices.insert(splices.end(), u.splices.begin(), u.splices.end());
    psd::AtomicFile out(to);
    psd::writeSpliced(src, std::move(splices), out);
    out.commit();
    return redrawn.size();
}

constexpr int Rounds = 5;

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 255;
    const std::uint32_t side = 4096;
    const int pixelLayers = std::max(1, int(megabytes * 1048576.0 / (4.0 * side * side) + 0.5) - 1);
    const fs::path source = dir / "typhalor-composite-bench.psd";
    const fs::path copy = dir / "typhalor-composite-copy.psd";
    const fs::path changed = dir / "typhalor-composite-changed.psd";
    const fs::path ours = dir / "typhalor-composite-ours.png";
    const fs::path theirs = dir / "typhalor-composite-psd-tools.png";
    bench::generateDocument(source, side, pixelLayers, 12);
    const double size = double(fs::file_size(source));
    if (argc > 3 && std::string(argv[3]) == "once") {
        // One change with its phases timed, for finding where the time goes.
        setenv("TYPHALOR_BENCH_PHASES", "1", 1);
        changeAndRedraw(source, changed);
        fs::remove(changed);
        fs::remove(source);
        return 0;
    }
    const auto fresh = [](const fs::path& target) {
        fs::remove(target);
        ::sync();
    };

    std::vector<double> copies, changes;
    long copyRss = 0, changeRss = 0;
    for (int round = 0; round < Rounds; ++round) {
        fresh(copy);
        const bench::Measure c = bench::inChild([&] { bench::durableCopy(source, copy); });
        fresh(changed);
        const bench::Measure e = bench::inChild([&] { changeAndRedraw(source, changed); });
        copies.push_back(c.seconds);
        changes.push_back(e.seconds);
        copyRss = std::max(copyRss, c.maxRssKb);
        changeRss = std::max(changeRss, e.maxRssKb);
        std::printf("round %d: copy %.3f s, change + merged image + save %.3f s\n", round + 1,
                    c.seconds, e.seconds);
    }
    std::printf(
        "\n| document | durable copy (median of %d) | change, merged image drawn again, "
        "save (median) | ratio | peak RSS copy | peak RSS change |\n|---|---|---|---|---|---|\n",
        Rounds);
    std::printf(
        "| %.0f MB, %d pixel layers + 12 text layers | %.3f s | %.3f s | %.2f | %.1f MB | "
        "%.1f MB |\n",
        size / 1048576, pixelLayers, bench::median(copies), bench::median(changes),
        bench::median(changes) / bench::median(copies), copyRss / 1024.0, changeRss / 1024.0);

    // The saved file reads back with a merged image that decodes.
    {
        FileSource back(changed.string());
        const psd::PsdFile f = psd::readPsd(back);
        psd::MergedImage m(back, f);
        std::vector<std::uint8_t> row(std::size_t(m.channelFormat().rowBytes()));
        m.readRow(0, 350, row);
        std::printf("merged image row 350, pixel 400: %d (the text's red is 200 where covered)\n",
                    row[400]);
    }

    // psd-tools cannot read the generated document's stand-in 'Txt2' block; the editor's
    // output, which drops that block, it reads.
    const fs::path readable = dir / "typhalor-composite-readable.psd";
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
    if (!(argc > 3 && std::string(argv[3]) == "keep")) fs::remove(source);
    for (const auto& p : {copy, changed, ours, theirs, readable}) fs::remove(p);
    return 0;
}
