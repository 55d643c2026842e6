#pragma once

#include <optional>
#include <string>
#include <vector>

namespace typhalor::cli {

extern const char* const ChangeUsage;

// The change command's options as given.
struct ChangeOptions {
    std::optional<std::string> font;
    std::optional<double> size;
    std::optional<int> red, green, blue;
    std::string out;
    std::vector<std::string> inputs;
    std::vector<std::string> filesFrom;
    std::vector<std::string> fontDirs;
    bool keepTree = false;
    bool json = false;
    bool quiet = false;
    bool strictFonts = false;
    bool keepStyle = false;
    bool keepPixels = false;  // leave the text layers' pixels as they were
    unsigned jobs = 0;        // 0: one per core
    bool any() const { return font || size || red; }
};

// Returns an error message, or empty when the arguments are good.
std::string parseChangeOptions(const std::vector<std::string>& args, ChangeOptions& o);

// Appends the paths of a list file, one a line ("-": standard input); blank lines are skipped
// and a CR before the line end is dropped, so lists written on Windows read the same. Returns
// an error message naming the list when it cannot be read to its end (a folder, a read error
// part-way), or empty.
std::string readList(const std::string& name, std::vector<std::string>& into);

}  // namespace typhalor::cli
