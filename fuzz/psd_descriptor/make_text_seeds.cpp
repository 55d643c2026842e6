// Writes fuzzing seeds taken from the fixtures' text layers: whole TySh payloads and their text
// descriptors for the descriptor target, their EngineData for the EngineData target. Run at
// build time, so no document bytes live in the repository.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "psd/descriptor.h"
#include "tysh_extract.h"

namespace fs = std::filesystem;
using namespace typhalor;

namespace {

// Replaces any file already at `path` with the bytes.
void save(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FIXTURES_DIR SEEDS_DIR\n", argv[0]);
        return 2;
    }
    const fs::path fixtures = argv[1], seeds = argv[2];
    fs::create_directories(seeds / "descriptor");
    fs::create_directories(seeds / "engine_data");
    std::error_code ec;
    // A missing fixtures folder is not a failure: the empty seed folders already exist and the
    // build goes on.
    if (!fs::is_directory(fixtures, ec)) {
        std::fprintf(stderr, "no fixtures in %s; the seed folders stay empty\n", argv[1]);
        return 0;
    }
    int count = 0;
    for (const auto& entry : fs::directory_iterator(fixtures)) {
        const auto ext = entry.path().extension();
        if (ext != ".psd" && ext != ".psb") continue;
        // A fixture that fails to read is reported and skipped, and the other fixtures are still
        // processed.
        try {
            const auto doc = testing::extractTextLayers(entry.path());
            int n = 0;
            for (const auto& layer : doc.textLayers) {
                // Each seed is named after its fixture and the layer's index, for example
                // "text.psd_0".
                const std::string stem =
                    entry.path().filename().string() + "_" + std::to_string(n++);
                const auto& p = layer.payload;
                save(seeds / "descriptor" / (stem + ".tysh"), p.data(), p.size());
                // The offset skips 56 bytes: the version, six 8-byte transform values, the text
                // version and the descriptor version.
                constexpr std::size_t start = 2 + 48 + 2 + 4;  // the text descriptor
                MemorySource source(p);
                ByteReader in(source);
                in.seek(start);
                // Reading leaves the position at the descriptor's end, so `in.position() - start`
                // is its length in bytes.
                const psd::Descriptor text = psd::readDescriptor(in);
                save(seeds / "descriptor" / (stem + ".desc"), p.data() + start,
                     static_cast<std::size_t>(in.position()) - start);
                // A text descriptor without an EngineData item yields no EngineData seed.
                if (const auto* ed = text.find("EngineData"))
                    save(seeds / "engine_data" / (stem + ".txt"), ed->data.data(), ed->data.size());
                ++count;
            }
        } catch (const RuntimeError& e) {
            std::fprintf(stderr, "%s: %s\n", entry.path().string().c_str(), e.what());
        }
    }
    // The count is of text layers, not of fixture files.
    std::printf("%d text layers written as seeds\n", count);
    return 0;
}
