// Scanning a generated tree of 100,000 files in 10,000 folders, against find on the same
// tree.
//
//   folder_scan_bench [ROOT]   (default: a new folder under the temp folder, removed after)
//
// Our side is what dropping the tree's top folder on the job list does: the breadth-first
// sub-folder scan, then the file listing ("*.*") of every folder. find lists every file
// path. Prints the median of several runs of each and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench_tree.h"
#include "fs/add_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

using typhalor::bench::generateTree;
using typhalor::bench::median;

}  // namespace

int main(int argc, char** argv) {
    const bool own = argc < 2;
    const stdfs::path root =
        own ? stdfs::temp_directory_path() / "typhalor-scan-bench" : stdfs::path(argv[1]);
    if (own) {
        stdfs::remove_all(root);
        generateTree(root);
    }
    const auto timeIt = [](auto&& f) {
        const auto start = Clock::now();
        f();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };

    std::size_t folders = 0, files = 0;
    const auto scan = [&] {
        typhalor::fs::FolderCollection collection{root.string() + "/"};
        bool recurse = true;
        typhalor::fs::GetSubDirectories2016(collection, recurse, {});
        folders = collection.size();
        files = 0;
        for (std::string item : collection) {
            item.pop_back();
            files += static_cast<std::size_t>(typhalor::fs::ListFiles(item, "*.*").upperBound());
        }
    };
    const std::string find = "find '" + root.string() + "' -type f > /dev/null";

    scan();  // warm the caches for both
    if (std::system(find.c_str()) != 0) return 1;
    std::vector<double> ours, theirs;
    for (int round = 0; round < 5; ++round) {
        ours.push_back(timeIt(scan));
        theirs.push_back(timeIt([&] { (void)std::system(find.c_str()); }));
    }
    if (own) stdfs::remove_all(root);
    const double a = median(ours), b = median(theirs);
    std::cout << folders << " folders, " << files << " files\n"
              << "GetSubDirectories2016 + ListFiles: " << a << " ms (median of 5)\n"
              << "find -type f:                      " << b << " ms (median of 5)\n"
              << "scan / find: " << a / b << "x (target <= 2x)\n";
    return a / b <= 2 ? 0 : 3;
}
