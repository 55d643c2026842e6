// A production-sized run: N generated documents of MIN to MAX MB, each with one pixel layer, a
// merged image showing the layers, a thumbnail and six text layers (text.psd's, with the stroke
// and drop shadow of masks.psd's header), then in turns on the same disk, each step into an empty
// folder with no dirty data pending and timed up to the end of a `sync` after it:
//   cp + sync       - `cp -r` of the documents;
//   copy -jN        - `typhalor-cli change` with no option: every document opened, read back
//                     and saved byte for byte, which is the run's reading and writing alone;
//   keep-pixels -jN - font, size and colour of every text layer, their pixels kept;
//   drawn -jN       - the same with the text layers drawn anew and the merged image redrawn
//                     (what `change` does by default).
// Each round runs every step once, in this order; the table gives each step's median over the
// rounds, its processor time (user + system, the child's), its peak memory, and the median of
// the ratios to cp + sync taken within each round, which the machine's drift affects least.
// With TYPHALOR_BASELINE_CLI set to another build of typhalor-cli, its steps run too, in the
// same rounds, for a before-and-after in one run.
// Run: bench/cli_bench WORK_DIR [COUNT=400] [MIN_MB=0.1] [MAX_MB=0.4] [ROUNDS=3] [keep]
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_documents.h"

namespace {

namespace fs = std::filesystem;
using namespace typhalor;

void freshFolder(const fs::path& p) {
    fs::remove_all(p);
    fs::create_directories(p);
    ::sync();
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Step {
    std::string name;
    std::vector<std::string> argv;
    std::vector<bench::Measure> runs;
    std::vector<double> ratios;  // to cp + sync of the same round
};

Step changeStep(const std::string& name, const std::string& cli, const std::string& options,
                unsigned jobs, const fs::path& in, const fs::path& out) {
    return {name,
            {"sh", "-c",
             "\"$0\" change --quiet -j " + std::to_string(jobs) + " " + options +
                 " --out \"$2\" \"$1\" && sync",
             cli, in.string(), out.string()},
            {},
            {}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: cli_bench WORK_DIR [COUNT] [MIN_MB] [MAX_MB] [ROUNDS] [keep]\n");
        return 2;
    }
    const fs::path work = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 400;
    const double minMb = argc > 3 ? std::atof(argv[3]) : 0.1;
    const double maxMb = argc > 4 ? std::atof(argv[4]) : 0.4;
    const int rounds = std::max(1, argc > 5 ? std::atoi(argv[5]) : 3);
    const bool keep = argc > 6 && std::string(argv[6]) == "keep";
    const fs::path in = work / "in", out = work / "out";
    const std::string cli = std::string(TYPHALOR_PROGRAM_DIR) + "/typhalor-cli";
    const char* baseline = std::getenv("TYPHALOR_BASELINE_CLI");
    // What users' documents hold: a thumbnail, and text with a stroke and a drop shadow over a
    // merged image that shows the layers; TYPHALOR_BENCH_PLAIN=1 makes the bare documents of
    // earlier figures (no thumbnail, text layers without pixels or effects).
    bench::DocumentKind kind;
    kind.thumbnail = kind.effects = !std::getenv("TYPHALOR_BENCH_PLAIN");

    // Sizes spread evenly from MIN to MAX: one pixel layer, a merged image, a thumbnail and six
    // text layers, the side chosen for the size.
    fs::create_directories(in);
    std::uintmax_t total = 0;
    for (int i = 0; i < count; ++i) {
        const double mb = count > 1 ? minMb + (maxMb - minMb) * i / (count - 1) : minMb;
        const auto side = static_cast<std::uint32_t>(std::sqrt(mb * 1048576.0 / 7.0));
        const fs::path path = in / ("doc" + std::to_string(i) + ".psd");
        if (!fs::exists(path)) bench::generateDocument(path, side, 1, 6, kind);
        total += fs::file_size(path);
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("%d documents, %.1f MB in all; -j%u; %d rounds; load average at the start %s\n",
                count, total / 1048576.0, cores, rounds, loadAverage().c_str());

    const std::string edit = "--font LiberationSans-Bold --size 24 --color '#c80a0a'";
    const std::string j = "-j" + std::to_string(cores);
    std::vector<Step> steps;
    steps.push_back({"cp + sync",
                     {"sh", "-c", "cp -r \"$0\"/. \"$1\"/ && sync", in.string(), out.string()},
                     {},
                     {}});
    const auto addChangeSteps = [&](const std::string& program, const std::string& suffix) {
        steps.push_back(changeStep("copy " + j + suffix, program, "", cores, in, out));
        steps.push_back(changeStep("keep-pixels " + j + suffix, program, edit + " --keep-pixels",
                                   cores, in, out));
        steps.push_back(changeStep("drawn " + j + suffix, program, edit, cores, in, out));
    };
    if (baseline) addChangeSteps(baseline, " (baseline)");
    addChangeSteps(cli, "");

    for (int round = 0; round < rounds; ++round) {
        for (Step& step : steps) {
            freshFolder(out);
            step.runs.push_back(bench::runProgram(step.argv));
            step.ratios.push_back(step.runs.back().seconds / steps.front().runs.back().seconds);
            std::printf("round %d, %s: %.3f s (processor %.3f s)\n", round + 1, step.name.c_str(),
                        step.runs.back().seconds, step.runs.back().cpuSeconds);
        }
    }
    std::printf("load average at the end %s\n", loadAverage().c_str());

    std::printf(
        "\n| step | time (median) | ratio to cp + sync (median of the rounds') | ratios of the "
        "rounds | processor time | peak RSS |\n|---|---|---|---|---|---|\n");
    for (const Step& step : steps) {
        std::vector<double> seconds, cpu, ratios = step.ratios;
        long rss = 0;
        for (const bench::Measure& m : step.runs) {
            seconds.push_back(m.seconds);
            cpu.push_back(m.cpuSeconds);
            rss = std::max(rss, m.maxRssKb);
        }
        std::string each;
        for (const double r : step.ratios) {
            char text[16];
            std::snprintf(text, sizeof text, "%s%.2f", each.empty() ? "" : ", ", r);
            each += text;
        }
        std::printf("| %s | %.3f s | %.2f | %s | %.3f s | %.1f MB |\n", step.name.c_str(),
                    bench::median(seconds), bench::median(ratios), each.c_str(), bench::median(cpu),
                    rss / 1024.0);
    }
    fs::remove_all(out);
    if (!keep) fs::remove_all(in);
    return 0;
}
