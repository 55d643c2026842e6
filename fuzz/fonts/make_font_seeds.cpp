// Writes small seeds for the font reader fuzzer: each given font cut down to its offset
// table, a directory of the tables the reader looks at, and those tables. The mutations
// then land on bytes the reader actually reads.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "core/byte_writer.h"

namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

int main(int argc, char** argv) {
    // At least one font or folder must follow the output folder.
    if (argc < 3) {
        std::cerr << "usage: make_font_seeds OUT_DIR FONT_OR_DIR...\n";
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    std::vector<std::filesystem::path> fonts;
    for (int i = 2; i < argc; ++i) {
        std::error_code ec;
        // A folder is scanned one level deep and keeps only files whose extension is exactly
        // ".ttf"; any path that does not exist is skipped, and `ec` keeps filesystem errors from
        // throwing.
        if (std::filesystem::is_directory(argv[i], ec)) {
            for (const auto& e : std::filesystem::directory_iterator(argv[i], ec))
                if (e.path().extension() == ".ttf") fonts.push_back(e.path());
        } else if (std::filesystem::exists(argv[i], ec)) {
            fonts.push_back(argv[i]);
        }
    }
    int written = 0;
    for (const auto& path : fonts) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> font{std::istreambuf_iterator<char>(in), {}};
        // Files shorter than the 12-byte offset table are skipped; bytes 4 and 5 hold the
        // big-endian table count.
        if (font.size() < 12) continue;
        const std::size_t numTables = (std::size_t{font[4]} << 8) | font[5];
        // The whole directory, 16 bytes per entry, must fit before any tag is read.
        if (font.size() < 12 + 16 * numTables) continue;
        struct Entry {
            std::size_t dirAt;
            std::uint32_t offset, length;
        };
        std::vector<Entry> keep;
        for (std::size_t i = 0; i < numTables; ++i) {
            const std::size_t at = 12 + 16 * i;
            const std::string tag(font.begin() + static_cast<std::ptrdiff_t>(at),
                                  font.begin() + static_cast<std::ptrdiff_t>(at + 4));
            if (tag != "head" && tag != "name" && tag != "OS/2") continue;
            const std::uint32_t offset = be32(font, at + 8), length = be32(font, at + 12);
            // The check subtracts rather than adding `offset + length`, so a huge length cannot
            // wrap around and slip past it.
            if (offset > font.size() || length > font.size() - offset) continue;
            keep.push_back({at, offset, length});
        }
        // The seed keeps the first 12 bytes of the source font, with only its table count
        // replaced; bytes 6 to 11 keep the source font's values.
        std::vector<std::uint8_t> seed(font.begin(), font.begin() + 12);
        seed[4] = 0;
        seed[5] = static_cast<std::uint8_t>(keep.size());
        // The directory is sized before any table is appended, so the first table starts where it
        // ends: with two kept tables, at 12 + 32 = 44.
        seed.resize(12 + 16 * keep.size());
        for (std::size_t k = 0; k < keep.size(); ++k) {
            const std::size_t at = 12 + 16 * k;
            std::copy_n(font.begin() + static_cast<std::ptrdiff_t>(keep[k].dirAt), 16,
                        seed.begin() + static_cast<std::ptrdiff_t>(at));
            // The entry's offset becomes the current seed size, which is where the table is about
            // to be appended; its length and checksum stay as in the source, and the zero padding
            // after it keeps the next offset on a multiple of 4.
            typhalor::ByteWriter(seed).patch(at + 8, seed.size(), 4);  // the table's offset
            seed.insert(seed.end(), font.begin() + keep[k].offset,
                        font.begin() + keep[k].offset + keep[k].length);
            while (seed.size() % 4) seed.push_back(0);
        }
        // Each seed takes the source file's name, so fonts with the same name from different
        // folders overwrite one another.
        std::ofstream(out / path.filename(), std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.data()),
                   static_cast<std::streamsize>(seed.size()));
        ++written;
    }
    std::cout << written << " seeds in " << out << "\n";
    return 0;
}
