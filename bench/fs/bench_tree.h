#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// What the folder benchmarks share: the tree they walk and how they sum up their rounds.
namespace typhalor::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// 100 folders below the root, 99 below each of them: 10,000 folders, 10 files in each.
inline void generateTree(const std::filesystem::path& root) {
    for (int a = 0; a < 100; ++a) {
        const auto top = root / ("folder" + std::to_string(a));
        std::vector<std::filesystem::path> folders{top};
        for (int b = 0; b < 99; ++b) folders.push_back(top / ("sub" + std::to_string(b)));
        for (const auto& f : folders) {
            std::filesystem::create_directories(f);
            for (int i = 0; i < 10; ++i)
                std::ofstream(f / ("document" + std::to_string(i) + ".psd")) << "x";
        }
    }
}

}  // namespace typhalor::bench
