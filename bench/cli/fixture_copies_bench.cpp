// Real documents through one typhalor-cli process: COPIES copies of the text.psd and masks.psd
// fixtures (a 400 x 400 document with one text layer; a 640 x 1394 page of six text layers
// among shapes with strokes, shadows and masks), each changed in one run with -j1, drawn (as
// `change` runs by default) and with --keep-pixels. Each step runs ROUNDS times into an empty
// folder; the table gives the medians of the wall and processor time per document. With
// TYPHALOR_BASELINE_CLI set to another build of typhalor-cli, its steps run too, in the same
// rounds.
// Run: bench/fixture_copies_bench WORK_DIR [COPIES=50] [ROUNDS=5]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_documents.h"

namespace {

namespace fs = std::filesystem;
using namespace typhalor;

struct Step {
    std::string name;
    std::vector<std::string> argv;
    std::vector<bench::Measure> runs;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fixture_copies_bench WORK_DIR [COPIES] [ROUNDS]\n");
        return 2;
    }
    const fs::path work = argv[1];
    const int copies = std::max(1, argc > 2 ? std::atoi(argv[2]) : 50);
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
    const std::string cli = std::string(TYPHALOR_PROGRAM_DIR) + "/typhalor-cli";
    const char* baseline = std::getenv("TYPHALOR_BASELINE_CLI");
    const fs::path out = work / "out";
    const std::string edit = "--font LiberationSans-Bold --size 24 --color '#c80a0a'";

    std::vector<Step> steps;
    for (const char* name : {"text.psd", "masks.psd"}) {
        const fs::path in = work / name;
        fs::create_directories(in);
        for (int i = 0; i < copies; ++i)
            fs::copy_file(fs::path(TYPHALOR_FIXTURES_DIR) / name,
                          in / ("copy" + std::to_string(i) + ".psd"),
                          fs::copy_options::overwrite_existing);
        const auto add = [&](const std::string& program, const std::string& suffix) {
            for (const bool keep : {false, true})
                steps.push_back(
                    {std::string(name) + (keep ? ", keep-pixels" : ", drawn") + suffix,
                     {"sh", "-c",
                      "\"$0\" change --quiet -j 1 " + edit + (keep ? " --keep-pixels" : "") +
                          " --out \"$2\" \"$1\" 2>/dev/null",
                      program, in.string(), out.string()},
                     {}});
        };
        if (baseline) add(baseline, " (baseline)");
        add(cli, "");
    }
    for (int round = 0; round < rounds; ++round)
        for (Step& step : steps) {
            fs::remove_all(out);
            fs::create_directories(out);
            step.runs.push_back(bench::runProgram(step.argv));
        }
    std::printf(
        "%d copies each, %d rounds\n\n| step | wall per document (median) | processor per "
        "document (median) |\n|---|---|---|\n",
        copies, rounds);
    for (const Step& step : steps) {
        std::vector<double> wall, cpu;
        for (const bench::Measure& m : step.runs) {
            wall.push_back(m.seconds * 1000 / copies);
            cpu.push_back(m.cpuSeconds * 1000 / copies);
        }
        std::printf("| %s | %.2f ms | %.2f ms |\n", step.name.c_str(), bench::median(wall),
                    bench::median(cpu));
    }
    fs::remove_all(work);
    return 0;
}
