// Building the font list over a font collection, against fc-scan on the same files.
//
//   font_list_bench [DIR...]   (default: the DejaVu, Liberation and Noto folders)
//
// Prints the median of several runs of each and their ratio. The font list reads the table
// directory and three small tables of each file; fc-scan opens every face with FreeType.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fonts/font_list.h"

namespace {

using Clock = std::chrono::steady_clock;

class CountingBox : public typhalor::fonts::FontBox {
public:
    void AddItem(const std::string&) override { ++count; }
    int count = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> dirs(argv + 1, argv + argc);
    if (dirs.empty())
        dirs = {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation",
                "/usr/share/fonts/truetype/noto"};

    // The same files for both: every .ttf below the folders.
    std::vector<std::string> files;
    for (const auto& d : dirs) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(d, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const auto name = it->path().filename().string();
            if (it->is_regular_file() && name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".ttf") == 0 && name[0] != '~')
                files.push_back(it->path().string());
        }
    }
    if (files.empty()) {
        std::cerr << "no .ttf files below the given folders\n";
        return 1;
    }
    std::uintmax_t bytes = 0;
    for (const auto& f : files) bytes += std::filesystem::file_size(f);

    const std::string list =
        (std::filesystem::temp_directory_path() / "typhalor-fc-scan-files").string();
    {
        std::ofstream out(list);
        for (const auto& f : files) out << quoted(f) << '\n';
    }
    const std::string fcScan =
        "xargs fc-scan --format '%{fullname}\\n' < " + quoted(list) + " > /dev/null";

    const auto timeIt = [](auto&& f) {
        const auto start = Clock::now();
        f();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };

    // Warm the page cache for both.
    int listed = 0;
    typhalor::fonts::BasicFontSystem system(0x0409);
    typhalor::fonts::FontListEnvironment env;
    env.fontSystem = &system;
    const auto fill = [&] {
        CountingBox box;
        typhalor::fonts::FillFontList(box, dirs, env);
        listed = box.count;
    };
    fill();
    if (std::system(fcScan.c_str()) != 0) {
        std::cerr << "fc-scan failed (is fontconfig installed?)\n";
        return 1;
    }

    std::vector<double> ours, theirs;
    for (int round = 0; round < 5; ++round) {
        ours.push_back(timeIt(fill));
        theirs.push_back(timeIt([&] { (void)std::system(fcScan.c_str()); }));
    }
    std::filesystem::remove(list);
    const double a = median(ours), b = median(theirs);
    std::cout << files.size() << " .ttf files (" << bytes / (1024 * 1024) << " MB), " << listed
              << " listed\n"
              << "FillFontList: " << a << " ms (median of 5)\n"
              << "fc-scan:      " << b << " ms (median of 5)\n"
              << "fc-scan / FillFontList: " << b / a << "x (target >= 5x)\n";
    return b / a >= 5 ? 0 : 3;
}
