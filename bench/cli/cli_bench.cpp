// A production-sized run: N generated documents of MIN to MAX MB, each with text layers, then
// in one run and on the same disk:
//   cp     - `cp` of the documents into an empty folder, then `sync`;
//   -j1    - `typhalor-cli change` of every text layer, one document at a time, then `sync`;
//   -jN    - the same with one document per core.
// Each step starts with no dirty data pending and writes into an empty folder. Peak memory is
// the process's own (the largest of cp's and of typhalor-cli's processes).
// Run: bench/cli_bench WORK_DIR [COUNT=1000] [MIN_MB=1] [MAX_MB=20]
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: cli_bench WORK_DIR [COUNT] [MIN_MB] [MAX_MB]\n");
        return 2;
    }
    const fs::path work = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    const double minMb = argc > 3 ? std::atof(argv[3]) : 1;
    const double maxMb = argc > 4 ? std::atof(argv[4]) : 20;
    const fs::path in = work / "in", out = work / "out";
    const std::string cli = std::string(TYPHALOR_PROGRAM_DIR) + "/typhalor-cli";

    // Sizes spread evenly from MIN to MAX: one pixel layer, a merged image and six text
    // layers, the side chosen for the size.
    fs::create_directories(in);
    std::uintmax_t total = 0;
    std::vector<std::string> listed;
    for (int i = 0; i < count; ++i) {
        const double mb = count > 1 ? minMb + (maxMb - minMb) * i / (count - 1) : minMb;
        const auto side = static_cast<std::uint32_t>(std::sqrt(mb * 1048576.0 / 7.0));
        const fs::path path = in / ("doc" + std::to_string(i) + ".psd");
        if (!fs::exists(path)) bench::generateDocument(path, side, 1, 6);
        total += fs::file_size(path);
    }
    std::printf("%d documents, %.1f MB in all\n", count, total / 1048576.0);

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    struct Step {
        std::string name;
        std::vector<std::string> argv;
    };
    const std::vector<Step> steps = {
        {"cp + sync", {"sh", "-c", "cp \"$0\"/*.psd \"$1\"/ && sync", in.string(), out.string()}},
        {"change -j1 + sync",
         {"sh", "-c",
          "\"$0\" change --quiet -j 1 --font LiberationSans-Bold --size 24 --color '#c80a0a' "
          "--out \"$2\" \"$1\" && sync",
          cli, in.string(), out.string()}},
        {"change -j" + std::to_string(cores) + " + sync",
         {"sh", "-c",
          "\"$0\" change --quiet -j " + std::to_string(cores) +
              " --font LiberationSans-Bold --size 24 --color '#c80a0a' --out \"$2\" \"$1\" && sync",
          cli, in.string(), out.string()}},
    };
    std::vector<bench::Measure> results;
    for (const Step& step : steps) {
        freshFolder(out);
        results.push_back(bench::runProgram(step.argv));
        std::printf("%s: %.2f s, peak RSS %.1f MB\n", step.name.c_str(), results.back().seconds,
                    results.back().maxRssKb / 1024.0);
    }
    std::printf("\n| step | time | ratio to cp + sync | peak RSS |\n|---|---|---|---|\n");
    for (std::size_t i = 0; i < steps.size(); ++i)
        std::printf("| %s | %.2f s | %.2f | %.1f MB |\n", steps[i].name.c_str(), results[i].seconds,
                    results[i].seconds / results[0].seconds, results[i].maxRssKb / 1024.0);
    fs::remove_all(out);
    if (!(argc > 5 && std::string(argv[5]) == "keep")) fs::remove_all(in);
    return 0;
}
